// vestril-diff: what changed between two backups, or between a backup and
// the live profiles. Reads only; writes no file.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "diff/run_diff.h"
#include "text/command_line.h"
#include "host/console.h"
#include "host/this_process.h"

namespace {

constexpr char kUsage[] = "Usage: vestril-diff [--json] FIRST [SECOND]\n";

enum OptionKey { kOptionHelp = 'h', kOptionJson = 256, kOptionVersion };

// Every exit passes here: output that did not arrive whole fails the run.
int Finish(int status) { return CloseToolConsole(kDiffProgram) != 0 ? kExitTrouble : status; }

int WrongCommandLine(std::string_view reason) {
  WriteDiagnosticLine({kDiffProgram, ": ", reason});
  return Finish(kExitTrouble);
}

// The whole run but the catch of a shortage.
int Diff(int argc, char** argv) {
  std::vector<GivenOption> given;
  std::vector<std::string> operands;
  std::string reason;
  static const std::vector<LongOption> kLongOptions = {{"json", false, kOptionJson},
                                                       {"help", false, kOptionHelp},
                                                       {"version", false, kOptionVersion}};
  if (!ReadCommandLine(argc, argv, "h", kLongOptions, false, &given, &operands, &reason))
    return WrongCommandLine(reason);
  DiffOptions options;
  for (const GivenOption& option : given) {
    if (option.code == kOptionHelp) {
      ConsoleWrite(kUsage);
      return Finish(kExitSame);
    }
    if (option.code == kOptionVersion) {
      ConsoleWrite(std::string(kDiffProgram) + " " + VESTRIL_VERSION + "\n");
      return Finish(kExitSame);
    }
    if (option.code == kOptionJson) options.json = true;
  }
  if (operands.empty()) return WrongCommandLine("no backup given");
  if (operands.size() > 2) return WrongCommandLine("at most two backups can be compared");
  if (operands.size() == 2 && operands[0] == "-" && operands[1] == "-")
    return WrongCommandLine("standard input can be read once only");
  options.first = operands[0];
  if (operands.size() == 2) options.second = operands[1];
  return Finish(RunDiff(options));
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreWriteSignals();
  // A shortage before any file is read, or at any later allocation.
  try {
    return Diff(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteDiagnosticLine({kDiffProgram, ": out of memory"});
    return Finish(kExitTrouble);
  }
}
