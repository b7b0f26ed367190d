#include "backup/backup_sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "backup/record_layout.h"
#include "backup/record_writer.h"
#include "host/console.h"
#include "host/memory.h"
#include "printsys/profile.h"
#include "printsys/spooler.h"
#include "printsys/spooler_names.h"
#include "printsys/spooler_records.h"

namespace {

using FetchRecord = uint32_t (*)(const char* computer, const char* name, uint32_t level,
                                 void* buffer, uint32_t size, uint32_t* needed);

constexpr uint32_t kStatusMask = 0xFFFF;  // only the low 16 bits of a status count
constexpr uint32_t kQuotientNamedByDriver = 1;
// The prefix, the comma and the NUL of the printer-properties application name.
constexpr size_t kApplicationNameExtra = sizeof kPrinterPropertiesPrefix + 1;

bool StatusIs(uint32_t status, uint32_t expected) { return (status & kStatusMask) == expected; }

// Why the last spooler record could not be had, for the error's detail.
SpoolerRecordFailure spooler_failure;

int SpoolerRecordFails(SpoolerRecordFault fault, uint32_t status, uint64_t size) {
  spooler_failure = {fault, status, size};
  return 1;
}

// Writes a name record: the name's characters without a NUL. Callers make
// sure that the name fits a record.
void WriteName(uint16_t source, std::string_view name) {
  WriteToFile(source, static_cast<uint16_t>(name.size()), name.data());
}

// Writes the name record of name and the spooler record that fetch returns
// for it, its address words turned into offsets. Returns 0, or 1 when the
// record cannot be had or does not fit a backup record; nothing is written then.
int WriteSpoolerRecord(FetchRecord fetch, const char* name, uint32_t fixed_size,
                       std::span<const uint32_t> address_words) {
  size_t name_length = strlen(name);
  if (name_length > kMaxRecordData)
    return SpoolerRecordFails(SpoolerRecordFault::kNameTooLong, 0, name_length);

  uint32_t needed = 0;
  uint32_t status = fetch(nullptr, name, kSpoolerDetailLevel, nullptr, 0, &needed);
  if (!StatusIs(status, kSpoolerSuccess) && !StatusIs(status, kSpoolerBufferTooSmall))
    return SpoolerRecordFails(SpoolerRecordFault::kStatus, status, 0);
  if (needed > kMaxRecordData) return SpoolerRecordFails(SpoolerRecordFault::kTooLarge, 0, needed);
  if (needed == 0) return SpoolerRecordFails(SpoolerRecordFault::kEmpty, 0, 0);

  uint32_t capacity = needed;
  auto* record = static_cast<uint8_t*>(AllocateMemory(capacity));
  if (record == nullptr) return SpoolerRecordFails(SpoolerRecordFault::kNoMemory, 0, capacity);
  status = fetch(nullptr, name, kSpoolerDetailLevel, record, capacity, &needed);
  // A record that outgrew its buffer or cannot hold its address words is no
  // record to keep.
  if (!StatusIs(status, kSpoolerSuccess) || needed > capacity || needed < fixed_size) {
    ReleaseMemory(record);
    if (!StatusIs(status, kSpoolerSuccess))
      return SpoolerRecordFails(SpoolerRecordFault::kStatus, status, 0);
    return SpoolerRecordFails(SpoolerRecordFault::kChanged, 0, needed);
  }

  WriteName(kSourceSpooler, std::string_view(name, name_length));
  auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  TurnAddressesIntoOffsets(record, needed, base, address_words);
  WriteToFile(kSourceSpooler, static_cast<uint16_t>(needed), record);
  ReleaseMemory(record);
  return 0;
}

uint16_t SourceOf(int32_t selector) {
  return selector == PROFILE_USER ? kSourceUser : kSourceSystem;
}

// Reads the item application/key of selector, size bytes, into queuebuffer
// and writes it as a record of source; releases queuebuffer afterwards. An
// item too large for a record or a failed read raises read_error, a failed
// allocation (also of 0 bytes) error 5; names are those the error concerns.
void WriteProfileItem(int32_t selector, const char* application, const char* key, uint32_t size,
                      uint16_t source, uint16_t read_error, ErrorNames names, MemoryUse use) {
  __ERR(size > kMaxRecordData, read_error, ItemTooLarge(names, application, key, size));
  queuebuffer = static_cast<char*>(AllocateMemory(size));
  __ERR(queuebuffer == nullptr, kErrNoMemory, NoMemory(names, use, size, application, key));
  uint32_t stored = size;
  __ERR(!ReadProfileItem(selector, application, key, queuebuffer, &stored) || stored > size,
        read_error, ProfileReadFailed(names, application, key));
  WriteToFile(source, static_cast<uint16_t>(stored), queuebuffer);
  ReleaseMemory(queuebuffer);
  queuebuffer = nullptr;
}

// Fills jobname with the printer-properties application name.
void NamePrinterProperties(const std::string& printer, const std::string& driver,
                           uint32_t quotient) {
  size_t size = printer.size() + driver.size() + kApplicationNameExtra;
  jobname = static_cast<char*>(AllocateMemory(size));
  __ERR(jobname == nullptr, kErrNoMemory,
        NoMemory({.printer = printer.c_str(), .driver = driver.c_str()},
                 MemoryUse::kApplicationName, size));
  if (quotient == kQuotientNamedByDriver)
    std::snprintf(jobname, size, "%s", driver.c_str());
  else
    std::snprintf(jobname, size, "%s%s,%s", kPrinterPropertiesPrefix, printer.c_str(),
                  driver.c_str());
}

// Writes a key-name and a key-data record for every key of the application
// jobname in selector, in the order of its key list.
void WritePrinterProperties(int32_t selector, uint32_t list_size) {
  keynames = static_cast<char*>(AllocateMemory(list_size));
  __ERR(keynames == nullptr, kErrNoMemory,
        NoMemory({}, MemoryUse::kKeyList, list_size, jobname, nullptr));
  uint32_t stored = list_size;
  __ERR(!ReadProfileItem(selector, jobname, nullptr, keynames, &stored) || stored > list_size,
        kErrPrinterPropertiesKeys, ProfileReadFailed({}, jobname, nullptr));

  uint16_t source = SourceOf(selector);
  std::string_view list(keynames, stored);
  while (!list.empty()) {
    // The list ends at its first empty name, or where the stored bytes end.
    std::string key(list.substr(0, list.find('\0')));
    if (key.empty()) break;
    __ERR(key.size() > kMaxRecordData, kErrPrinterPropertiesKeys,
          KeyTooLong(jobname, key.c_str(), selector));
    list.remove_prefix(std::min(list.size(), key.size() + 1));

    WriteName(source, key);
    uint32_t size = 0;
    __ERR(!ReadProfileItemSize(selector, jobname, key.c_str(), &size), kErrPrinterPropertiesSize,
          ProfileReadFailed({}, jobname, key.c_str()));
    WriteProfileItem(selector, jobname, key.c_str(), size, source, kErrPrinterPropertiesData, {},
                     MemoryUse::kItem);
  }
}

}  // namespace

std::string PrinterPropertiesApplication(std::string_view printer, std::string_view driver,
                                         uint32_t quotient) {
  if (quotient == kQuotientNamedByDriver) return std::string(driver);
  std::string name = kPrinterPropertiesPrefix;
  name.append(printer).append(",").append(driver);
  return name;
}

int GetPrinterInfo(const char* printer) {
  return WriteSpoolerRecord(FetchDeviceRecord, printer, kDeviceRecordFixedSize,
                            kDeviceAddressWords);
}

int GetQueueInfo(const char* queue) {
  return WriteSpoolerRecord(FetchQueueRecord, queue, kQueueRecordFixedSize, kQueueAddressWords);
}

int32_t QueryProfileSize(const char* application, const char* key, uint32_t* size) {
  for (int32_t selector : {PROFILE_SYSTEM, PROFILE_USER}) {
    if (ReadProfileItemSize(selector, application, key, size) && *size != 0) return selector;
  }
  return 0;
}

void BackupPrinter(const std::string& printer, const std::string& queue, const std::string& driver,
                   uint32_t quotient) {
  // Each call first: the detail takes what the call noted.
  int failed = GetPrinterInfo(printer.c_str());
  __ERR(failed != 0, kErrPrinterData,
        SpoolerRecordFailed({.printer = printer.c_str()}, true, spooler_failure));
  failed = GetQueueInfo(queue.c_str());
  __ERR(failed != 0, kErrQueueInfo,
        SpoolerRecordFailed({.queue = queue.c_str()}, false, spooler_failure));
  // The driver name comes from a value read into buffer, so it fits a record.
  WriteName(kSourceSpooler, driver);

  uint32_t size = 0;
  int32_t selector = QueryProfileSize(qx_spooler_queue_dddata, queue.c_str(), &size);
  __ERR(selector == 0, kErrJobPropertiesSize,
        NoJobProperties(queue.c_str(), qx_spooler_queue_dddata));
  WriteProfileItem(selector, qx_spooler_queue_dddata, queue.c_str(), size, SourceOf(selector),
                   kErrJobPropertiesData, {.queue = queue.c_str()}, MemoryUse::kJobProperties);

  NamePrinterProperties(printer, driver, quotient);
  selector = QueryProfileSize(jobname, nullptr, &size);
  if (selector == 0) {
    ConsolePrint(Message(kMsgNoPrinterProperties));
    ConsolePrint("\n");
    return;
  }
  WritePrinterProperties(selector, size);
}
