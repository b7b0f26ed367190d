// The print spooler: device and queue records at detail level 3, built from
// the system profile (their layout and encoding: spooler_records.h).
#pragma once

#include <cstdint>
#include <cstddef>
#include <string_view>

#include "printsys/queue_descriptor.h"
#include "printsys/spooler_records.h"

inline constexpr uint32_t kSpoolerSuccess = 0;
inline constexpr uint32_t kSpoolerBufferTooSmall = 2123;
// The spooler's own failures; none is 0 or 2123 in its low 16 bits.
inline constexpr uint32_t kSpoolerBadLevel = 124;
inline constexpr uint32_t kSpoolerOutOfMemory = 8;
inline constexpr uint32_t kSpoolerRemoteComputer = 2351;
inline constexpr uint32_t kSpoolerUnknownQueue = 2150;
inline constexpr uint32_t kSpoolerUnknownDevice = 2152;
inline constexpr uint32_t kSpoolerBadDescriptor = 2164;
inline constexpr uint32_t kSpoolerProfileUnusable = 2140;

inline constexpr uint32_t kSpoolerDetailLevel = 3;

// Fetch the record of a device (a printer) or a queue. computer must be null
// and level 3. With a buffer of at least the record's size (or none, size 0)
// the result is kSpoolerSuccess with the record in the buffer, or
// kSpoolerBufferTooSmall; *needed is set to the record's size whenever the name
// is known. Every other failure is one of the statuses above.
uint32_t FetchDeviceRecord(const char* computer, const char* name, uint32_t level, void* buffer,
                           uint32_t size, uint32_t* needed);
uint32_t FetchQueueRecord(const char* computer, const char* name, uint32_t level, void* buffer,
                          uint32_t size, uint32_t* needed);

// The spooler itself, behind the print-call table (print_calls.h).
uint32_t FetchDeviceRecordDirect(const char* computer, const char* name, uint32_t level,
                                 void* buffer, uint32_t size, uint32_t* needed);
uint32_t FetchQueueRecordDirect(const char* computer, const char* name, uint32_t level,
                                void* buffer, uint32_t size, uint32_t* needed);

// What the last FetchDeviceRecord or FetchQueueRecord noted, so that the
// program can explain a failure. Each call clears it before it goes through
// the print-call table; the spooler sets it when it answers.
struct SpoolerNote {
  bool made = false;  // the call reached the spooler
  uint32_t status = kSpoolerSuccess;
  // The line of the printer definition or queue descriptor concerned; 0
  // when the system profile holds none.
  uint32_t line = 0;
  size_t semicolons = 0;        // kSpoolerUnknownDevice with a definition: its ';' (fewer than 3)
  int field = 0;                // kSpoolerBadDescriptor: the QueueDescriptorField at fault
  std::string_view field_text;  // its text, in the system profile's snapshot
};
extern SpoolerNote last_spooler_call;

// Builds every queue's printer list over the system snapshot at once; queue
// records then take theirs from it instead of walking every printer each:
// for a snapshot that many backups share (forked children read it without
// building anything). Kept until the snapshot is loaded or installed anew.
// Without memory for it, records walk the printers as before.
void IndexQueuePrinters();
