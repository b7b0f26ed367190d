// The walk over every printer and each queue of its queue list, in the
// order the listing shows them: the listing and the backup of every printer
// both take their pairs from here.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error_detail.h"

struct PrinterWalk {
  void* context = nullptr;
  // A printer whose definition cannot be read (error 17: missing, or larger
  // than the scratch buffer) or split (2: fewer than two ';', 3: two), with
  // what the error's explanation says. Its queues are not visited. May end
  // the process.
  void (*printer_failed)(void* context, const char* printer, uint16_t error,
                         const ErrorDetail& detail) = nullptr;
  // Each non-empty entry of a printer's queue list, with the printer's
  // driver list (both views into the scratch buffer, valid during the call).
  void (*queue)(void* context, const char* printer, std::string_view queue,
                std::string_view drivers) = nullptr;
};

// Reads the merged printer list and walks it. Returns false when there is
// no printer at all. Raises errors 4, 5 or 6 when the list cannot be read.
bool WalkPrinters(const PrinterWalk& walk);
