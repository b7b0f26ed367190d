/*
 * Makes one backup from the printer argument and the output path. The names are split and checked
 * before the file is opened, so a pair that fails the check leaves path untouched.
 */
#include "backup/run_backup.h"

#include <cstdint>
#include <string>

#include "base/messages.h"
#include "backup/backup_sequence.h"
#include "backup/record_writer.h"
#include "config/check_printer_queue.h"
#include "host/console.h"
#include "printsys/version.h"

namespace {

// Any quotient but 1 names the printer-properties application by printer and
// driver; a version that cannot be read takes that form.
constexpr uint32_t kUnknownVersionQuotient = 0;

}  // namespace

uint32_t HostVersionQuotient() {
  uint32_t major = 0;
  if (!GetSystemMajorVersion(&major)) return kUnknownVersionQuotient;
  // Whole-number division: versions 10 to 19 give 1, 9 gives 0 and 20 gives 2.
  return major / 10;
}

void RunBackup(const char* printer_arg, const char* path) {
  std::string printer = printer_arg;
  std::string queue;
  std::string driver;
  // "A.b.c" gives printer A and queue b.c; without a dot the queue goes into the check empty.
  if (size_t dot = printer.find('.'); dot != std::string::npos) {
    queue = printer.substr(dot + 1);
    printer.resize(dot);
  }

  CheckPrinterQueue(printer.c_str(), queue, driver);
  ConsolePrint(Message(kMsgBackupStart));
  ConsolePrint("\n\n");
  ConsolePrint(Message(kMsgBackupNames), printer.c_str(), queue.c_str(), driver.c_str());
  ConsolePrint("\n");

  uint32_t quotient = HostVersionQuotient();
  OpenBackupFile(path);
  BackupPrinter(printer, queue, driver, quotient);
  CloseBackupFile();

  ConsolePrint(Message(kMsgBackupDone), path);
  ConsolePrint("\n");
}
