#include "platform/command_line.h"

#include <getopt.h>

#include <string>
#include <vector>

namespace {

// The option's name as a message names it ("--jobs", "-x").
thread_local std::string shown;

}  // namespace

void NextOption(int argc, char** argv, const OptionSpec* specs, size_t count,
                CommandLineOption* option) {
  std::vector<struct option> longs;
  std::string shorts = ":";  // a missing value is told apart from an unknown option
  for (size_t i = 0; i < count; ++i) {
    longs.push_back({specs[i].name, specs[i].takes_value ? required_argument : no_argument, nullptr,
                     specs[i].id});
    if (specs[i].short_name != 0) {
      shorts += specs[i].short_name;
      if (specs[i].takes_value) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  int previous = optind;
  int found = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
  *option = CommandLineOption();
  if (found == -1) return;
  if (found == '?' || found == ':') {
    // A long option's own argument, or a short option's letter.
    bool long_form = optind > previous && std::string(argv[optind - 1]).starts_with("--");
    option->id = found == ':'               ? kOptionWithoutValue
                 : long_form && optopt != 0 ? kOptionWithValue
                                            : kOptionUnknown;
    if (long_form) {
      shown = argv[optind - 1];
      shown = shown.substr(0, shown.find('='));
    } else {
      shown = std::string("-") + static_cast<char>(optopt);
    }
    option->text = shown.c_str();
    return;
  }
  option->id = found;
  option->value = optarg;
}

int FirstOperand() { return optind; }
