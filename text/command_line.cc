#include "text/command_line.h"

#include <getopt.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

std::vector<option> long_options;

}  // namespace

int NextOption(OptionReader* reader, const char** value, std::string* reason) {
  if (!reader->started) {
    reader->started = true;
    long_options.clear();
    for (const LongOption* at = reader->options; at != nullptr && at->name != nullptr; ++at)
      long_options.push_back({at->name, at->takes_value ? required_argument : no_argument,
                              nullptr, at->code});
    long_options.push_back({nullptr, 0, nullptr, 0});
    optind = 0;  // starts glibc's reading afresh
    opterr = 0;  // the tool says what is wrong, its own way
  }
  // A leading ':' after the '+' tells a missing value from an unknown option.
  std::string_view given_shorts = reader->short_options;
  bool stop_at_operand = given_shorts.starts_with('+');
  if (stop_at_operand) given_shorts.remove_prefix(1);
  std::string shorts = stop_at_operand ? "+:" : ":";
  shorts += given_shorts;
  int code = getopt_long(reader->argc, reader->argv, shorts.c_str(), long_options.data(), nullptr);
  reader->next = optind;
  *value = code == -1 ? nullptr : optarg;
  if (code == -1) {
    // A "--" that was an option's value ends nothing.
    const char* before = optind > 1 ? reader->argv[optind - 1] : nullptr;
    reader->ended_by_marker =
        before != nullptr && before != reader->last_value && std::strcmp(before, "--") == 0;
    return kOptionsEnd;
  }
  if (code == ':' || code == '?') {
    std::string given = reader->argv[optind - 1];
    bool long_form = given.starts_with("--");
    if (optopt != 0 && !long_form) given = std::string("-") + static_cast<char>(optopt);
    if (long_form) given = given.substr(0, given.find('='));
    // A known long option refused is one given a value it does not take.
    if (code == ':')
      *reason = given + " needs a value";
    else if (long_form && optopt != 0)
      *reason = given + " takes no value";
    else
      *reason = "unknown option " + given;
    return kOptionWrong;
  }
  reader->last_value = optarg;
  return code;
}

bool ReadCommandLine(int argc, char** argv, const char* short_options,
                     const std::vector<LongOption>& long_options, bool in_order,
                     std::vector<GivenOption>* options, std::vector<std::string>* operands,
                     std::string* reason) {
  std::vector<LongOption> table(long_options);
  table.push_back({nullptr, false, 0});
  std::string shorts = std::string(in_order ? "+" : "") + short_options;
  OptionReader reader{argc, argv, shorts.c_str(), table.data()};
  for (;;) {
    const char* value = nullptr;
    int code = NextOption(&reader, &value, reason);
    if (code == kOptionsEnd) break;
    if (code == kOptionWrong) return false;
    options->push_back({code, value != nullptr ? value : ""});
  }
  for (int i = reader.next; i < argc; ++i) operands->emplace_back(argv[i]);
  return true;
}
