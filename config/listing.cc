/*
 * Prints the usage text and the table heading, then one row per queue. DisplayText sets two
 * callbacks on a PrinterWalk, and WalkPrinters calls back into this code while it reads the
 * printer list. Each queue ends in ListQueue, which reads the queue's own driver and checks it
 * against the printer's driver list. Output goes out as the walk proceeds, so an error leaves the
 * earlier rows on the console.
 */
#include "config/listing.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "config/printer_walk.h"
#include "host/console.h"
#include "text/format.h"
#include "printsys/printer_definition.h"
#include "printsys/profile.h"

namespace {

constexpr uint32_t kDriverValueSize = 128;
constexpr char kRowFormat[] = "%-8s\t%-8s\t%s\n";
constexpr char kUnmatchedDriver[] = "---------";
constexpr char kHeadingLine[] =
    "\n\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\n\n";
// sizeof counts the closing NUL, hence the - 1: 19 line characters and 3 newlines.
static_assert(sizeof kHeadingLine - 1 == 19 + 3);
constexpr char kTableRule[] =
    "\n=================================================================\n";
static_assert(sizeof kTableRule - 1 == 65 + 2);

// Ends with the column heading and rule of the table, so it has to run before the first row.
void PrintUsage() {
  ConsolePrint(Message(kMsgSyntax));
  ConsolePrint("\n\n");
  ConsolePrint(Message(kMsgPrinterNameHelp));
  ConsolePrint("\n");
  ConsolePrint(Message(kMsgQueueNameHelp));
  ConsolePrint("\n");
  ConsolePrint(Message(kMsgOutputFileHelp));
  ConsolePrint("\n\n");
  ConsolePrint(Message(kMsgListHelp));
  ConsolePrint("\n");
  ConsolePrint(Message(kMsgBackupHelp));
  ConsolePrint("\n");
  ConsolePrint(Message(kMsgBackupHelpWrites));
  ConsolePrint("\n");
  ConsolePrint(Message(kMsgBackupHelpDefault));
  ConsolePrint("\n\n");
  ConsolePrint(Message(kMsgCredit));
  ConsolePrint("\n");
  ConsolePrint("\n");
  ConsolePrint(Message(kMsgAvailablePrinters));
  ConsolePrint(kHeadingLine);
  ConsolePrint(Message(kMsgColumnHeading));
  ConsolePrint(kTableRule);
}

// Prints the row of one queue of printer: its driver when the driver list
// holds it, else a row of dashes.
void ListQueue(const char* printer, std::string_view entry, std::string_view drivers) {
  // The entry is a view into the definition with no NUL of its own, and the profile key needs one.
  std::string queue(entry);
  // A separate array, because entry and drivers still point into the shared scratch buffer.
  char value[kDriverValueSize];
  uint32_t value_size = kDriverValueSize;
  __ERR(!ReadProfileItem(PROFILE_BOTH, qx_spooler_queue_dd, queue.c_str(), value, &value_size),
        kErrQueueDriverData,
        ProfileReadFailed({.printer = printer, .queue = queue.c_str()}, qx_spooler_queue_dd,
                          queue.c_str()));
  // The value's last character is not part of the driver name.
  size_t length = UpToNul(std::string_view(value, value_size)).size();
  // The decrement also keeps the NUL inside the array: 128 bytes without a NUL give length 128,
  // then index 127. An empty value stays empty.
  if (length > 0) --length;
  value[length] = '\0';
  bool matched = DriverListHolds(drivers, std::string_view(value, length));
  ConsolePrint(kRowFormat, printer, queue.c_str(), matched ? value : kUnmatchedDriver);
}

// The listing stops at a printer whose definition it cannot use.
void StopAtPrinter(void*, const char*, uint16_t error, const ErrorDetail& detail) {
  RaiseError(error, detail);
}

void ListWalkedQueue(void*, const char* printer, std::string_view queue, std::string_view drivers) {
  ListQueue(printer, queue, drivers);
}

}  // namespace

void DisplayText() {
  PrintUsage();
  PrinterWalk walk;
  walk.printer_failed = StopAtPrinter;
  walk.queue = ListWalkedQueue;
  // False means the printer list is empty. Printers whose queue lists are empty print no row and
  // no message either.
  if (!WalkPrinters(walk)) {
    ConsolePrint(Message(kMsgNoPrinters));
    ConsolePrint("\n");
  }
}
