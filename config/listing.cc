#include "config/listing.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "platform/console.h"
#include "platform/memory.h"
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

// Where a ','-separated list lies in the definition and how far its scan got.
// The entry start plus the remaining count is always the list's closing ';'.
struct EntryScan {
  size_t start;
  int16_t remaining;
};

// The string a read stored: up to its first NUL within the stored bytes.
std::string_view StoredString(const char* data, uint32_t stored) {
  std::string_view bytes(data, stored);
  return bytes.substr(0, bytes.find('\0'));
}

EntryScan StartScan(size_t field_start, size_t closing) {
  return EntryScan{field_start, static_cast<int16_t>(closing - field_start)};
}

// Sets entry to the next entry of the list that scan walks and moves past it;
// false once the entry that ends at the closing ';' has been taken. A ','
// ends an entry only inside the list: the field is split without touching
// the definition.
bool NextEntry(std::string_view definition, EntryScan& scan, std::string_view& entry) {
  if (scan.remaining < 0) return false;
  std::string_view rest = definition.substr(scan.start, static_cast<size_t>(scan.remaining));
  size_t length = rest.find(',');
  if (length == std::string_view::npos) length = rest.size();
  entry = rest.substr(0, length);
  scan.remaining = static_cast<int16_t>(scan.remaining - static_cast<int16_t>(length + 1));
  scan.start += length + 1;
  return true;
}

// Whether driver equals, whole and byte for byte, an entry of the driver list
// that runs from field_start to its closing ';'.
bool DriverListHolds(std::string_view definition, size_t field_start, size_t closing,
                     std::string_view driver) {
  EntryScan scan = StartScan(field_start, closing);
  std::string_view entry;
  while (NextEntry(definition, scan, entry))
    if (entry == driver) return true;
  return false;
}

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

// Prints the rows of one printer: its definition is read into buffer, and
// each non-empty queue of its queue list gets a row with its driver.
void ListPrinter(const char* printer) {
  uint32_t stored = kScratchSize;
  __ERR(!ReadProfileItem(PROFILE_BOTH, qx_spooler_printer, printer, buffer, &stored),
        kErrPrinterData);
  std::string_view definition = StoredString(buffer, stored);

  size_t drivers_start = definition.find(';');
  __ERR(drivers_start == std::string_view::npos, kErrNoDeviceDriver);
  ++drivers_start;
  size_t queues_start = definition.find(';', drivers_start);
  __ERR(queues_start == std::string_view::npos, kErrNoDeviceDriver);
  size_t drivers_end = queues_start++;
  size_t queues_end = definition.find(';', queues_start);
  __ERR(queues_end == std::string_view::npos, kErrIllegalDefinition);

  EntryScan queues = StartScan(queues_start, queues_end);
  std::string_view entry;
  while (NextEntry(definition, queues, entry)) {
    if (entry.empty()) continue;
    std::string queue(entry);

    char value[kDriverValueSize];
    uint32_t value_size = kDriverValueSize;
    __ERR(!ReadProfileItem(PROFILE_BOTH, qx_spooler_queue_dd, queue.c_str(), value, &value_size),
          kErrQueueDriverData);
    // The value's last character is not part of the driver name.
    size_t length = StoredString(value, value_size).size();
    if (length > 0) --length;
    value[length] = '\0';
    std::string_view driver(value, length);

    bool matched = DriverListHolds(definition, drivers_start, drivers_end, driver);
    ConsolePrint(kRowFormat, printer, queue.c_str(), matched ? value : kUnmatchedDriver);
  }
}

}  // namespace

void DisplayText() {
  PrintUsage();

  uint32_t size = 0;
  __ERR(!ReadProfileItemSize(PROFILE_BOTH, qx_spooler_printer, nullptr, &size), kErrQueueListSize);
  if (size == 0) {
    ConsolePrint(Message(kMsgNoPrinters));
    ConsolePrint("\n");
    return;
  }
  queuebuffer = static_cast<char*>(AllocateMemory(size));
  __ERR(queuebuffer == nullptr, kErrNoMemory);
  uint32_t stored = size;
  __ERR(!ReadProfileItem(PROFILE_BOTH, qx_spooler_printer, nullptr, queuebuffer, &stored),
        kErrQueueInfo);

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
