#include "config/printer_walk.h"

#include <string>

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "host/memory.h"
#include "printsys/printer_definition.h"
#include "printsys/profile.h"

namespace {

// The entry scan counts what is left of a list in 16 bits and never lets a
// ',' behind the list's closing ';' end an entry. A definition read into
// buffer is too short for the count to run over, so walking the entries of
// the field alone is that scan.
static_assert(kScratchSize <= INT16_MAX);

// Reads printer's definition into buffer and visits its queues.
void WalkPrinter(const PrinterWalk& walk, const char* printer) {
  uint32_t stored = kScratchSize;
  if (!ReadProfileItem(PROFILE_BOTH, qx_spooler_printer, printer, buffer, &stored)) {
    walk.printer_failed(walk.context, printer, kErrPrinterData,
                        ProfileReadFailed({.printer = printer}, qx_spooler_printer, printer)());
    return;
  }
  PrinterDefinition definition = SplitPrinterDefinition(std::string_view(buffer, stored));
  // No ';' or one: no driver list. Two: the queue list is not closed.
  if (definition.semicolons < 3) {
    uint16_t error = definition.semicolons < 2 ? kErrNoDeviceDriver : kErrIllegalDefinition;
    walk.printer_failed(walk.context, printer, error,
                        DefinitionFormat(printer, qx_spooler_printer, definition.semicolons,
                                         kDefinitionSemicolons)());
    return;
  }
  std::string_view drivers = definition.Drivers();
  WalkEntries(definition.Queues(), EmptyEntries::kSkipped, [&](std::string_view queue) {
    walk.queue(walk.context, printer, queue, drivers);
    return false;  // every queue is visited
  });
}

}  // namespace

bool WalkPrinters(const PrinterWalk& walk) {
  uint32_t size = 0;
  __ERR(!ReadProfileItemSize(PROFILE_BOTH, qx_spooler_printer, nullptr, &size), kErrQueueListSize,
        ProfileReadFailed({}, qx_spooler_printer, nullptr));
  if (size == 0) return false;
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
    WalkPrinter(walk, printer.c_str());
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }

  ReleaseMemory(queuebuffer);
  queuebuffer = nullptr;
  return true;
}
