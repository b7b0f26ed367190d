// Reading a tool's options as getopt_long reads them: long options, their
// unambiguous abbreviations, --name=value, and short options.
#pragma once

#include <string>
#include <vector>

// A long option: its name (without "--"), whether it takes a value, and the
// code NextOption returns for it (for a short option too, its letter).
struct LongOption {
  const char* name;
  bool takes_value;
  int code;
};

inline constexpr int kOptionsEnd = -1;    // no option left
inline constexpr int kOptionWrong = '?';  // unknown, ambiguous, or a value missing

// The state of one pass over argv: where the operands begin once it ends.
struct OptionReader {
  int argc = 0;
  char** argv = nullptr;
  const char* short_options = "";  // as getopt takes them ("+" first: stop at an operand)
  const LongOption* options = nullptr;  // ended by an entry whose name is null
  int next = 1;                  // the first operand, after kOptionsEnd
  bool ended_by_marker = false;  // "--" ended the options
  const char* last_value = nullptr;  // the value of the option read last
  bool started = false;
};

// The next option's code, with *value its value (null for none); kOptionsEnd
// when none is left; kOptionWrong with *reason for a wrong one ("unknown
// option X", also for an ambiguous abbreviation; "X needs a value"; "X takes
// no value"). Reads the process's one argv: a second reader starts from the
// beginning again.
int NextOption(OptionReader* reader, const char** value, std::string* reason);

struct GivenOption {
  int code;
  std::string value;  // for an option that takes one
};

// Reads the whole command line at once: *options in their order, *operands
// after them. With in_order the first operand ends the options (later
// arguments are operands even when they start with '-'), else options may
// follow operands. false with *reason for a wrong command line.
bool ReadCommandLine(int argc, char** argv, const char* short_options,
                     const std::vector<LongOption>& long_options, bool in_order,
                     std::vector<GivenOption>* options, std::vector<std::string>* operands,
                     std::string* reason);
