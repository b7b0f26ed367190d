// A tool's command line read as getopt_long reads it: long options with
// "--name value" or "--name=value", unambiguous abbreviations of their names,
// short options, "--" ending the options; operands may come between options.
#pragma once

#include <cstddef>

struct OptionSpec {
  const char* name;  // the long name, without "--"
  char short_name;   // 0: none
  bool takes_value;
  int id;  // returned for it, above 0: the short name where it has one
};

inline constexpr int kOptionsDone = 0;
inline constexpr int kOptionUnknown = -1;       // not an option of specs, or ambiguous
inline constexpr int kOptionWithoutValue = -2;  // its value is missing
inline constexpr int kOptionWithValue = -3;     // "--name=value" for one that takes none

struct CommandLineOption {
  int id = kOptionsDone;
  const char* value = nullptr;  // the option's value, where it takes one
  const char* text = nullptr;   // a refused option: its name as given ("--jobs", "-x")
};

// Reads the next option of argv into *option; its id is kOptionsDone once
// there are none left. argv is permuted so that the operands come last.
void NextOption(int argc, char** argv, const OptionSpec* specs, size_t count,
                CommandLineOption* option);

// After kOptionsDone: the index of the first operand in argv.
int FirstOperand();
