#include "platform/command_line.h"

#include <getopt.h>

#include "platform/format.h"

namespace {

// The option named in a failure: the argument that held it.
std::string Offending(int argc, char** argv, int key) {
  const char* argument = optind > 0 && optind <= argc ? argv[optind - 1] : "";
  std::string shown(argument);
  if (!shown.starts_with("--") && key > 0 && key < 256) shown = std::string("-") + char(key);
  size_t equals = shown.find('=');
  if (shown.starts_with("--") && equals != std::string::npos) shown.resize(equals);
  return ShownName(shown);
}

}  // namespace

bool ReadCommandLine(int argc, char** argv, const char* short_options,
                     const std::vector<LongOption>& long_options, bool in_order,
                     std::vector<GivenOption>* options, std::vector<std::string>* operands,
                     std::string* reason) {
  std::vector<option> table;
  for (const LongOption& given : long_options)
    table.push_back({given.name, given.takes_value ? required_argument : no_argument, nullptr,
                     given.key});
  table.push_back({nullptr, 0, nullptr, 0});
  // '+' stops at the first operand; ':' tells a missing value from an
  // unknown option.
  std::string shorts = std::string(in_order ? "+" : "") + ":" + short_options;
  opterr = 0;
  optind = 0;  // a fresh scan, as glibc takes it
  for (;;) {
    int index = -1;
    int key = getopt_long(argc, argv, shorts.c_str(), table.data(), &index);
    if (key == -1) break;
    if (key == ':') {
      *reason = "option " + Offending(argc, argv, optopt) + " needs a value";
      return false;
    }
    if (key == '?') {
      bool known = optopt != 0;
      std::string shown = Offending(argc, argv, optopt);
      *reason = known && shown.starts_with("--") ? "option " + shown + " takes no value"
                                                 : "unknown option " + shown;
      return false;
    }
    options->push_back({key, optarg != nullptr ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) operands->emplace_back(argv[i]);
  return true;
}
