// The program's state, shared by its steps.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kErrorSlots = 25;  // texts 1 to 25
inline constexpr size_t kTextSlots = 16;   // texts 26 to 41
extern char* ErrorStrArray[kErrorSlots];
extern char* TextStrArray[kTextSlots];

// Scratch buffer for printer definitions and queue driver values.
inline constexpr uint32_t kScratchSize = 512;
extern char buffer[kScratchSize];

extern char* queuebuffer;  // the profile item or printer list in use
extern char* jobname;      // printer-properties application name
extern char* keynames;     // key list of the printer-properties application
extern uint16_t fh;        // backup file handle; 0 when none is open

extern const char qx_spooler_printer[];
extern const char qx_spooler_queue_dd[];
extern const char qx_spooler_queue_dddata[];
