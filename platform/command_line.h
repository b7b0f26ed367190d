// A tool's command line read as getopt_long reads it: short options, long
// ones with "--opt=value", unambiguous abbreviations of long ones, "--" to
// end them. Prints nothing: a wrong command line comes back as one reason.
#pragma once

#include <string>
#include <vector>

struct LongOption {
  const char* name;
  bool takes_value;
  int key;  // what the option gives: its short letter, or a number above 255
};

struct GivenOption {
  int key;
  std::string value;  // for an option that takes one
};

// Reads argv[1..argc-1]. short_options as getopt takes them ("h", "o:");
// with in_order, the first operand ends the options (later arguments are
// operands even when they start with '-'; the caller may refuse them), else
// options may follow operands. Fills *options in their order and *operands;
// false with *reason ("unknown option --x", "option --x needs a value",
// "option --x takes no value") for a wrong command line. May reorder argv.
bool ReadCommandLine(int argc, char** argv, const char* short_options,
                     const std::vector<LongOption>& long_options, bool in_order,
                     std::vector<GivenOption>* options, std::vector<std::string>* operands,
                     std::string* reason);
