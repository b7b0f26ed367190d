// vestril: backs up the definition of one printer, or lists every printer.
#include <string>

#include "base/catalogue.h"
#include "base/cleanup.h"
#include "base/messages.h"
#include "backup/backup_sequence.h"
#include "backup/record_writer.h"
#include "config/check_printer_queue.h"
#include "config/listing.h"
#include "platform/console.h"
#include "platform/version.h"

namespace {

constexpr char kBannerLine[] =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
static_assert(sizeof kBannerLine - 1 == 33);

constexpr int kBackupArgumentCount = 3;

// Any quotient but 1 names the printer-properties application by printer and
// driver; a version that cannot be read takes that form.
constexpr uint32_t kUnknownVersionQuotient = 0;

uint32_t VersionQuotient() {
  uint32_t major = 0;
  if (!GetSystemMajorVersion(&major)) return kUnknownVersionQuotient;
  return major / 10;
}

}  // namespace

int main(int argc, char** argv) {
  InitPgm();
  ConsolePrint("%s\n", kBannerLine);
  ConsolePrint(Message(kMsgBannerTitle));
  ConsolePrint("\n%s\n\n", kBannerLine);

  if (argc < kBackupArgumentCount) {
    DisplayText();
    TermPgm();
    return 0;
  }

  std::string printer = argv[1];
  std::string path = argv[2];
  std::string queue;
  std::string driver;
  if (size_t dot = printer.find('.'); dot != std::string::npos) {
    queue = printer.substr(dot + 1);
    printer.resize(dot);
  }

  CheckPrinterQueue(printer.c_str(), queue, driver);
  ConsolePrint(Message(kMsgBackupStart));
  ConsolePrint("\n\n");
  ConsolePrint(Message(kMsgBackupNames), printer.c_str(), queue.c_str(), driver.c_str());
  ConsolePrint("\n");

  uint32_t quotient = VersionQuotient();
  OpenBackupFile(path.c_str());
  BackupPrinter(printer, queue, driver, quotient);
  CloseBackupFile();

  ConsolePrint(Message(kMsgBackupDone), path.c_str());
  ConsolePrint("\n");
  TermPgm();
  return 0;
}
