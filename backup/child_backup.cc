#include "backup/child_backup.h"

#include "base/catalogue.h"
#include "base/cleanup.h"
#include "backup/run_backup.h"
#include "platform/process.h"

namespace {

struct BackupArguments {
  const char* printer_arg;
  const char* path;
};

// Runs in the child; every failure ends it through __ERR as in the program.
void BackupBody(void* context) {
  const auto* arguments = static_cast<const BackupArguments*>(context);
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
