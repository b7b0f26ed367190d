#include "config/listing.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/printer_definition.h"
#include "platform/profile.h"

namespace {

constexpr uint32_t kDriverValueSize = 128;
constexpr char kRowFormat[] = "%-8s\t%-8s\t%s\n";
constexpr char kUnmatchedDriver[] = "---------";
constexpr char kHeadingLine[] =
    "\n\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\n\n";
static_assert(sizeof kHeadingLine - 1 == 19 + 3);
constexpr char kTableRule[] =
    "\n=================================================================\n";
static_assert(sizeof kTableRule - 1 == 65 + 2);

// The string a read stored: up to its first NUL within the stored bytes.
std::string_view StoredString(const char* data, uint32_t stored) {
  std::string_view bytes(data, stored);
  return bytes.substr(0, bytes.find('\0'));
}

// The entry scan counts what is left of a list in 16 bits and never lets a
// ',' behind the list's closing ';' end an entry. A definition read into
// buffer is too short for the count to run over, so walking the entries of
// the field alone is that scan.
static_assert(kScratchSize <= INT16_MAX);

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
  std::string queue(entry);
  char value[kDriverValueSize];
  uint32_t value_size = kDriverValueSize;
  __ERR(!ReadProfileItem(PROFILE_BOTH, qx_spooler_queue_dd, queue.c_str(), value, &value_size),
        kErrQueueDriverData,
        ProfileReadFailed({.printer = printer, .queue = queue.c_str()}, qx_spooler_queue_dd,
                          queue.c_str()));
  // The value's last character is not part of the driver name.
  size_t length = StoredString(value, value_size).size();
  if (length > 0) --length;
  value[length] = '\0';
  bool matched = DriverListHolds(drivers, std::string_view(value, length));
  ConsolePrint(kRowFormat, printer, queue.c_str(), matched ? value : kUnmatchedDriver);
}

// Prints the rows of one printer: its definition is read into buffer, and
// each non-empty queue of its queue list gets a row with its driver.
void ListPrinter(const char* printer) {
  uint32_t stored = kScratchSize;
  __ERR(!ReadProfileItem(PROFILE_BOTH, qx_spooler_printer, printer, buffer, &stored),
        kErrPrinterData, ProfileReadFailed({.printer = printer}, qx_spooler_printer, printer));
  PrinterDefinition definition = SplitPrinterDefinition(std::string_view(buffer, stored));
  // No ';' or one: no driver list. Two: the queue list is not closed.
  auto format =
      DefinitionFormat(printer, qx_spooler_printer, definition.semicolons, kDefinitionSemicolons);
  __ERR(definition.semicolons < 2, kErrNoDeviceDriver, format);
  __ERR(definition.semicolons < 3, kErrIllegalDefinition, format);

  std::string_view drivers = definition.Drivers();
  WalkEntries(definition.Queues(), EmptyEntries::kSkipped, [&](std::string_view queue) {
    ListQueue(printer, queue, drivers);
    return false;  // every queue gets its row
  });
}

}  // namespace

void DisplayText() {
  PrintUsage();

  uint32_t size = 0;
  __ERR(!ReadProfileItemSize(PROFILE_BOTH, qx_spooler_printer, nullptr, &size), kErrQueueListSize,
        ProfileReadFailed({}, qx_spooler_printer, nullptr));
  if (size == 0) {
    ConsolePrint(Message(kMsgNoPrinters));
    ConsolePrint("\n");
    return;
  }
  queuebuffer = static_cast<char*>(AllocateMemory(size));
  __ERR(queuebuffer == nullptr, kErrNoMemory, NoMemory({}, MemoryUse::kPrinterList, size));
  uint32_t stored = size;
  __ERR(!ReadProfileItem(PROFILE_BOTH, qx_spooler_printer, nullptr, queuebuffer, &stored),
        kErrQueueInfo, ProfileReadFailed({}, qx_spooler_printer, nullptr));

  std::string_view names(queuebuffer, stored);
  while (!names.empty()) {
    size_t end = names.find('\0');
    if (end == 0) break;
    // A last name without its NUL still gets one for the key.
    std::string printer(names.substr(0, end));
    ListPrinter(printer.c_str());
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }

  ReleaseMemory(queuebuffer);
  queuebuffer = nullptr;
}
