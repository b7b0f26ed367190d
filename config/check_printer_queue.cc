#include "config/check_printer_queue.h"

#include <cstring>
#include <string_view>

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "platform/profile.h"

namespace {

constexpr char kFieldSeparator = ';';
constexpr char kEntrySeparator = ',';

// Reads the string item application/key of selector into buffer; raises
// error 1 when the read fails. The value ends at its first NUL, or at the end
// of what the read stored when it holds none.
std::string_view ReadValue(int32_t selector, const char* application, const char* key) {
  uint32_t size = kScratchSize;
  __ERR(!ReadProfileItem(selector, application, key, buffer, &size), kErrPrinterNotFound);
  if (size > kScratchSize) size = kScratchSize;
  return std::string_view(buffer, strnlen(buffer, size));
}

// Whether queue is one of the entries of list, split the way strtok does:
// empty entries are skipped.
bool QueueListHolds(std::string_view list, std::string_view queue) {
  while (!list.empty()) {
    size_t comma = list.find(kEntrySeparator);
    std::string_view entry = list.substr(0, comma);
    if (!entry.empty() && entry == queue) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Whether driver is one of the entries of list; an empty entry is an entry
// too and matches an empty driver name.
bool DriverListHolds(std::string_view list, std::string_view driver) {
  for (;;) {
    size_t comma = list.find(kEntrySeparator);
    if (list.substr(0, comma) == driver) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

void CheckPrinterQueue(const char* printer, std::string& queue, std::string& driver) {
  std::string_view definition = ReadValue(PROFILE_SYSTEM, qx_spooler_printer, printer);
  size_t first = definition.find(kFieldSeparator, 0);
  __ERR(first == std::string_view::npos, kErrNoDeviceDriver);
  size_t second = definition.find(kFieldSeparator, first + 1);
  __ERR(second == std::string_view::npos, kErrNoDeviceDriver);
  size_t third = definition.find(kFieldSeparator, second + 1);
  __ERR(third == std::string_view::npos, kErrNoDeviceDriver);
  std::string_view queues = definition.substr(second + 1, third - second - 1);

  if (queue.empty()) {
    // The default queue is the text before the first ',', even when empty.
    queue = queues.substr(0, queues.find(kEntrySeparator));
  } else {
    __ERR(!QueueListHolds(queues, queue), kErrQueueNotDefined);
  }

  std::string_view queue_driver = ReadValue(PROFILE_BOTH, qx_spooler_queue_dd, queue.c_str());
  // The value's last character is not part of the driver name.
  if (!queue_driver.empty()) queue_driver.remove_suffix(1);
  driver = queue_driver;

  definition = ReadValue(PROFILE_BOTH, qx_spooler_printer, printer);
  first = definition.find(kFieldSeparator, 0);
  __ERR(first == std::string_view::npos, kErrNoDeviceDriver);
  second = definition.find(kFieldSeparator, first + 1);
  __ERR(second == std::string_view::npos, kErrIllegalDefinition);
  std::string_view drivers = definition.substr(first + 1, second - first - 1);
  __ERR(!DriverListHolds(drivers, driver), kErrDriverMismatch);
}
