#include "config/check_printer_queue.h"

#include <cstring>
#include <string_view>

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "printsys/printer_definition.h"
#include "printsys/profile.h"
#include "printsys/profile_notes.h"
#include "printsys/queue_descriptor.h"

namespace {

// The ';' the driver check needs in the definition read from both profiles.
constexpr size_t kDriverCheckSemicolons = 2;

// Reads the string item application/key of selector into buffer; raises
// error 1 when the read fails. The value ends at its first NUL, or at the end
// of what the read stored when it holds none.
std::string_view ReadValue(int32_t selector, const char* application, const char* key,
                           ErrorNames names) {
  uint32_t size = kScratchSize;
  __ERR(!ReadProfileItem(selector, application, key, buffer, &size), kErrPrinterNotFound,
        ProfileReadFailed(names, application, key));
  if (size > kScratchSize) size = kScratchSize;
  return std::string_view(buffer, strnlen(buffer, size));
}

}  // namespace

void CheckPrinterQueue(const char* printer, std::string& queue, std::string& driver) {
  PrinterDefinition definition = SplitPrinterDefinition(
      ReadValue(PROFILE_SYSTEM, qx_spooler_printer, printer, {.printer = printer}));
  // Any of the three ';' missing is the same error here.
  __ERR(
      !definition.IsDevice(), kErrNoDeviceDriver,
      DefinitionFormat(printer, qx_spooler_printer, definition.semicolons, kDefinitionSemicolons));
  std::string_view queues = definition.Queues();

  if (queue.empty()) {
    queue = DefaultQueue(queues);
  } else {
    __ERR(!QueueListHolds(queues, queue), kErrQueueNotDefined,
          QueueNotListed(printer, queue.c_str(), qx_spooler_printer, queues));
  }

  std::string_view queue_driver = ReadValue(PROFILE_BOTH, qx_spooler_queue_dd, queue.c_str(),
                                            {.printer = printer, .queue = queue.c_str()});
  ProfileReadNote queue_driver_read = last_profile_read;
  driver = DriverNameOf(queue_driver);

  // Read from both profiles, the definition needs only its driver list.
  definition = SplitPrinterDefinition(
      ReadValue(PROFILE_BOTH, qx_spooler_printer, printer, {.printer = printer}));
  __ERR(
      definition.semicolons < 1, kErrNoDeviceDriver,
      DefinitionFormat(printer, qx_spooler_printer, definition.semicolons, kDriverCheckSemicolons));
  __ERR(
      definition.semicolons < 2, kErrIllegalDefinition,
      DefinitionFormat(printer, qx_spooler_printer, definition.semicolons, kDriverCheckSemicolons));
  __ERR(!DriverListHolds(definition.Drivers(), driver), kErrDriverMismatch,
        DriverNotListed(printer, queue.c_str(), driver.c_str(), qx_spooler_printer,
                        definition.Drivers(), &queue_driver_read));
}
