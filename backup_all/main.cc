// vestril-backup-all: backs up every printer and queue into one directory.
#include <charconv>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "backup_all/backup_all.h"
#include "text/command_line.h"
#include "host/console.h"
#include "host/standard_error.h"
#include "host/this_process.h"

namespace {

constexpr char kUsage[] = "Usage: vestril-backup-all [--jobs N] DIRECTORY\n";
// 1048576, which keeps the cast from uint64_t to int in range.
constexpr int kMostJobs = 1 << 20;

// A whole number from 1 up; 0 for anything else.
int ParseJobs(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "8x" stops short of the end and gives 0. Empty text stops exactly at its end, so only the
  // error code rejects it. A number too large still has all its digits consumed and passes on to
  // the cap.
  if (end != text.data() + text.size() || error == std::errc::invalid_argument) return 0;
  // More than can run: as many as can.
  if (error == std::errc::result_out_of_range || value > kMostJobs) return kMostJobs;
  // "0" parses cleanly and comes out as 0, which the caller refuses like any malformed text.
  return static_cast<int>(value);
}

// Every exit passes here: output that did not arrive whole fails the run.
int Finish(int status) { return FinishTool(kBackupAllProgram, status, kExitCannotRun); }

int WrongCommandLine(std::string_view reason) {
  WriteDiagnosticLine({kBackupAllProgram, ": ", reason});
  WriteStandardError(kUsage);
  return Finish(kExitCannotRun);
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreWriteSignals();
  int jobs = UsableCpuCount();
  // -h and --help share the code 'h'; the options with only a long form are numbered from 1000,
  // clear of every single-byte character.
  enum : int { kHelp = 'h', kJobs = 1000, kVersion };
  const std::vector<LongOption> kOptions = {
      {"help", false, kHelp}, {"jobs", true, kJobs}, {"version", false, kVersion}};
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  std::string reason;
  if (!ReadCommandLine(argc, argv, "h", kOptions, false, &options, &operands, &reason))
    return WrongCommandLine(reason);
  // Taken in order: a help or version option ends the run before the operands are checked, so
  // neither needs a directory, while a bad --jobs ahead of it fails first. The last --jobs wins.
  for (const GivenOption& option : options) {
    switch (option.code) {
      case kHelp: ConsolePrint("%s", kUsage); return Finish(kExitAllBackedUp);
      case kVersion:
        ConsolePrint("%s %s\n", kBackupAllProgram, VESTRIL_VERSION);
        return Finish(kExitAllBackedUp);
      case kJobs:
        jobs = ParseJobs(option.value);
        if (jobs == 0) return WrongCommandLine("--jobs takes a whole number from 1 up");
        break;
    }
  }
  if (operands.size() > 1) return WrongCommandLine("one directory only");
  if (operands.empty()) return WrongCommandLine("no directory given");
  const char* directory = operands[0].c_str();
  int status;
  // Running out of memory in the run becomes a message and status 2; uncaught, it would end the
  // process without passing through Finish.
  try {
    status = BackupAll(directory, jobs);
  } catch (const std::bad_alloc&) {
    WriteDiagnosticLine({kBackupAllProgram, ": out of memory"});
    status = kExitCannotRun;
  }
  return Finish(status);
}
