// What an error concerns, told on standard error after its error line as
// "vestril: <detail>": the names involved and what the host layer noted of
// the call that failed (the last profile read, the spooler's last answer,
// the backup file's last failure). Making a detail formats nothing; only a
// raised error describes it, so every check passes one to __ERR.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "printsys/profile_notes.h"

enum class DetailKind : uint8_t {
  kNone,
  kProfileRead,      // a profile read failed: the item (application, key or none)
  kItemTooLarge,     // an item read whole is larger than a backup record holds
  kKeyTooLong,       // a key name is longer than a backup record holds (selector)
  kDefinition,       // a printer definition holds count of the needed ';'
  kQueueNotListed,   // the queue is not an entry of list
  kDriverNotListed,  // the driver is not an entry of list; origin: its value's read
  kNoMemory,         // no buffer of size bytes for memory_use
  kNoJobProperties,  // no profile holds the queue's job properties with a byte
  kFile,             // a step of the backup file failed (file_step, record)
  kSpoolerRecord,    // a device or queue record could not be had (spooler_fault)
  kOutOfMemory,      // the language's own allocations found no memory
};

// The names an error concerns; null where it concerns none.
struct ErrorNames {
  const char* printer = nullptr;
  const char* queue = nullptr;
  const char* driver = nullptr;
  const char* key = nullptr;
};

enum class MemoryUse : uint8_t { kPrinterList, kJobProperties, kApplicationName, kKeyList, kItem };

enum class FileStep : uint8_t {
  kOpen,
  kWriteSource,
  kWriteLength,
  kWriteData,
  kWritePosition,
  kPositionPast4GiB,
  kClose,
};

// Why a device or queue record could not be had.
enum class SpoolerRecordFault : uint8_t {
  kStatus,       // a call answered a status of failure (status)
  kEmpty,        // the spooler gave a needed size of 0
  kTooLarge,     // the record (size bytes) does not fit a backup record
  kNoMemory,     // no buffer of size bytes
  kChanged,      // the second answer does not match the first
  kNameTooLong,  // the name does not fit a backup record
};

struct SpoolerRecordFailure {
  SpoolerRecordFault fault = SpoolerRecordFault::kStatus;
  uint32_t status = 0;
  uint64_t size = 0;
};

struct ErrorDetail {
  DetailKind kind = DetailKind::kNone;
  ErrorNames names;
  const char* application = nullptr;  // the profile item concerned
  const char* key = nullptr;          // its key; null for the application's key list
  std::string_view list;              // kQueueNotListed, kDriverNotListed
  const ProfileReadNote* origin = nullptr;
  uint64_t size = 0;
  uint32_t count = 0;    // kDefinition: the ';' found; kFile: the record, from 1
  uint32_t needed = 0;   // kDefinition: the ';' needed
  int32_t selector = 0;  // kKeyTooLong: the profile of the key list
  MemoryUse memory_use = MemoryUse::kItem;
  FileStep file_step = FileStep::kOpen;
  bool device = false;  // kSpoolerRecord: the device record, else the queue record
  SpoolerRecordFailure spooler;
};

// The makers below return what makes the detail, run by __ERR only when the
// error is raised: a check that passes builds nothing.
inline ErrorDetail MakeDetail(DetailKind kind, ErrorNames names = {},
                              const char* application = nullptr, const char* key = nullptr) {
  ErrorDetail detail;
  detail.kind = kind;
  detail.names = names;
  detail.application = application;
  detail.key = key;
  return detail;
}

inline auto ProfileReadFailed(ErrorNames names, const char* application, const char* key) {
  return [=]() -> ErrorDetail {
    return MakeDetail(DetailKind::kProfileRead, names, application, key);
  };
}

inline auto ItemTooLarge(ErrorNames names, const char* application, const char* key,
                         uint64_t size) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail = MakeDetail(DetailKind::kItemTooLarge, names, application, key);
    detail.size = size;
    return detail;
  };
}

inline auto KeyTooLong(const char* application, const char* key, int32_t selector) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail = MakeDetail(DetailKind::kKeyTooLong, {}, application, key);
    detail.selector = selector;
    return detail;
  };
}

inline auto DefinitionFormat(const char* printer, const char* application, size_t found,
                             size_t needed) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail =
        MakeDetail(DetailKind::kDefinition, {.printer = printer}, application, printer);
    detail.count = static_cast<uint32_t>(found);
    detail.needed = static_cast<uint32_t>(needed);
    return detail;
  };
}

inline auto QueueNotListed(const char* printer, const char* queue, const char* application,
                           std::string_view queues) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail = MakeDetail(DetailKind::kQueueNotListed,
                                    {.printer = printer, .queue = queue}, application, printer);
    detail.list = queues;
    return detail;
  };
}

inline auto DriverNotListed(const char* printer, const char* queue, const char* driver,
                            const char* application, std::string_view drivers,
                            const ProfileReadNote* driver_value_read) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail =
        MakeDetail(DetailKind::kDriverNotListed,
                   {.printer = printer, .queue = queue, .driver = driver}, application, printer);
    detail.list = drivers;
    detail.origin = driver_value_read;
    return detail;
  };
}

// No memory for a buffer of size bytes; size 0 is an empty item
// (application/key), which no backup can hold.
inline auto NoMemory(ErrorNames names, MemoryUse use, uint64_t size,
                     const char* application = nullptr, const char* key = nullptr) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail = MakeDetail(DetailKind::kNoMemory, names, application, key);
    detail.size = size;
    detail.memory_use = use;
    return detail;
  };
}

inline auto NoJobProperties(const char* queue, const char* application) {
  return [=]() -> ErrorDetail {
    return MakeDetail(DetailKind::kNoJobProperties, {.queue = queue}, application, queue);
  };
}

// record counts from 1; 0 for the open and the close.
inline auto FileFailed(FileStep step, uint32_t record = 0) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail = MakeDetail(DetailKind::kFile);
    detail.file_step = step;
    detail.count = record;
    return detail;
  };
}

inline auto SpoolerRecordFailed(ErrorNames names, bool device,
                                const SpoolerRecordFailure& failure) {
  return [=]() -> ErrorDetail {
    ErrorDetail detail = MakeDetail(DetailKind::kSpoolerRecord, names);
    detail.device = device;
    detail.spooler = failure;
    return detail;
  };
}

inline auto OutOfMemory() {
  return [] { return MakeDetail(DetailKind::kOutOfMemory); };
}

// The detail's text, without "vestril: " and the line end: names shown as
// standard error shows them, quoted, with \" and \\ for quotes and
// backslashes. Control bytes are left for the line's writer to escape.
std::string DescribeError(const ErrorDetail& detail);

// Writes "vestril: <detail>" on standard error; nothing for kNone. Never
// fails: without memory for the text, it writes what needs none.
void WriteErrorDetail(const ErrorDetail& detail);
