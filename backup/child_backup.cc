#include "backup/child_backup.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/run_backup.h"
#include "base/catalogue.h"
#include "base/cleanup.h"
#include "base/error.h"
#include "host/host_calls.h"
#include "host/process.h"

namespace {

struct BackupArguments {
  const char* printer_arg;
  const char* path;
};

// The child's hand-back, which the error number goes with.
void (*hand_back)(int status) = nullptr;

[[noreturn]] void EndWithErrorNumber(int status) {
  uint32_t number = raised_error;
  KeepChildRecord(std::string(reinterpret_cast<const char*>(&number), sizeof number));
  hand_back(status);
  std::abort();  // the hand-back never returns
}

// Runs in the child; every failure ends it through __ERR as in the program.
void BackupBody(void* context) {
  const auto* arguments = static_cast<const BackupArguments*>(context);
  hand_back = host_calls.end_process;
  host_calls.end_process = EndWithErrorNumber;
  raised_error = 0;
  InitPgm();
  RunBackup(arguments->printer_arg, arguments->path);
  TermPgm();
  EndProcess(0);
}

}  // namespace

bool StartBackupInChild(const char* printer_arg, const char* path, ChildRun* run,
                        ChildOutcome* outcome) {
  // The child gets its own copy of the arguments with the fork.
  BackupArguments arguments = {printer_arg, path};
  return StartChild(BackupBody, &arguments, run, outcome);
}

void BackupInChild(const char* printer_arg, const char* path, ChildOutcome* outcome) {
  ChildRun run;
  if (StartBackupInChild(printer_arg, path, &run, outcome)) CollectChild(&run, outcome);
}

int BackupErrorNumber(const ChildOutcome& outcome) {
  uint32_t number = 0;
  if (outcome.end == ChildEnd::kExited && outcome.record.size() == sizeof number)
    std::memcpy(&number, outcome.record.data(), sizeof number);
  return static_cast<int>(number);
}
