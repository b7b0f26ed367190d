// vestril: backs up the definition of one printer, or lists every printer.
#include "base/catalogue.h"
#include "base/cleanup.h"
#include "base/messages.h"
#include "backup/run_backup.h"
#include "config/listing.h"
#include "host/console.h"
#include "printsys/profile_lookups.h"

namespace {

constexpr char kBannerLine[] =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
static_assert(sizeof kBannerLine - 1 == 33);

constexpr int kBackupArgumentCount = 3;
constexpr int kListingNotWritten = 1;

}  // namespace

int main(int argc, char** argv) {
  InitPgm();
  ConsolePrint("%s\n", kBannerLine);
  ConsolePrint(Message(kMsgBannerTitle));
  ConsolePrint("\n%s\n\n", kBannerLine);
  // Without the system profile no printer is defined: an empty listing or a
  // missing printer says why, once, on standard error.
  NoteMissingSystemProfile();

  if (argc < kBackupArgumentCount) {
    DisplayText();
    // The listing is the product: one lost on a full disk must not pass
    // for success.
    bool written = ConsoleFlushProduct("vestril");
    TermPgm();
    return written ? 0 : kListingNotWritten;
  }

  RunBackup(argv[1], argv[2]);
  TermPgm();
  return 0;
}
