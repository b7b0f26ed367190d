// vestril-restore: puts backups back into the profiles as one change, each
// checked before and proven by the backup program's own code after.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "text/command_line.h"
#include "host/console.h"
#include "text/format.h"
#include "restore/run_restore.h"

namespace {

constexpr char kProgram[] = "vestril-restore";
constexpr std::string_view kStandardInputName = "-";
constexpr char kUsage[] =
    "Usage: vestril-restore [--dry-run] [--replace] [--as PRINTER[.QUEUE]] BACKUP...\n";

// Output lost after a restore does not undo it: the status stays.
// The report's write error is told; the status stays the restore's, which
// has changed the profiles or not by then.
int Finish(int status) { return FinishTool(kProgram, status, status); }

int WrongCommandLine(std::string_view reason) {
  Complain(reason);
  WriteDiagnosticLine({std::string_view(kUsage, sizeof kUsage - 2)});
  return Finish(kExitUsage);
}

bool IsName(std::string_view name) {
  return !name.empty() && name.find_first_of(";,") == std::string_view::npos;
}

// Sets the names --as gives; false with *reason for a wrong one.
bool TakeNewName(std::string_view name, RestoreOptions* options, std::string* reason) {
  if (options->renamed) {
    *reason = "--as given twice";
    return false;
  }
  options->renamed = true;
  size_t dot = name.find('.');
  options->printer = name.substr(0, dot);
  if (!IsName(options->printer)) {
    *reason = "--as: a printer name must not be empty or hold ';' or ','";
    return false;
  }
  if (dot != std::string_view::npos) {
    options->queue = name.substr(dot + 1);
    if (!IsName(options->queue)) {
      *reason = "--as: a queue name must not be empty or hold ';' or ','";
      return false;
    }
  }
  return true;
}

enum OptionCode { kOptionHelp = 'h', kOptionDryRun = 256, kOptionReplace, kOptionAs, kOptionVersion };

constexpr LongOption kOptions[] = {{"dry-run", false, kOptionDryRun},
                                   {"replace", false, kOptionReplace},
                                   {"as", true, kOptionAs},
                                   {"help", false, kOptionHelp},
                                   {"version", false, kOptionVersion},
                                   {nullptr, false, 0}};

// Parses the command line; false with *reason for a wrong one. *done is set
// for --help and --version, which print and end the run. Options come before
// the first backup file only.
bool ParseCommandLine(int argc, char** argv, RestoreOptions* options, std::string* reason,
                      bool* done) {
  OptionReader reader{argc, argv, "+h", kOptions};
  for (;;) {
    const char* value = nullptr;
    int code = NextOption(&reader, &value, reason);
    if (code == kOptionsEnd) break;
    switch (code) {
      case kOptionDryRun: options->dry_run = true; break;
      case kOptionReplace: options->replace = true; break;
      case kOptionAs:
        if (!TakeNewName(value, options, reason)) return false;
        break;
      case kOptionHelp:
        ConsolePrint("%s", kUsage);
        *done = true;
        return true;
      case kOptionVersion:
        ConsolePrint("%s %s\n", kProgram, VESTRIL_VERSION);
        *done = true;
        return true;
      default: *reason = ShownName(*reason); return false;
    }
  }
  bool standard_input = false;
  for (int i = reader.next; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!reader.ended_by_marker && argument.size() > 1 && argument[0] == '-') {
      *reason = "an option after the first backup file: " + ShownName(argument);
      return false;
    }
    if (argument == kStandardInputName) {
      if (standard_input) {
        *reason = "standard input (-) given twice";
        return false;
      }
      standard_input = true;
    }
    options->backups.emplace_back(argument);
  }
  if (options->backups.empty()) {
    *reason = "no backup file given";
    return false;
  }
  if (options->renamed && options->backups.size() != 1) {
    *reason = "--as takes exactly one backup file";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int status;
  try {
    RestoreOptions options;
    std::string reason;
    bool done = false;
    if (!ParseCommandLine(argc, argv, &options, &reason, &done)) return WrongCommandLine(reason);
    if (done) return Finish(kExitRestored);
    status = RunRestore(options);
  } catch (const std::bad_alloc&) {
    // Before the change is committed: nothing has changed.
    Complain("out of memory");
    status = kExitProfile;
  }
  return Finish(status);
}
