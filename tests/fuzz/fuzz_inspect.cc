// The backup inspector on arbitrary bytes: it finds the file a finished
// backup or names its first fault inside the file, and both reports can be
// formatted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inspect/backup_check.h"
#include "inspect/summary_json.h"
#include "inspect/summary_text.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  BackupSummary summary;
  BackupFault fault;
  if (InspectBackup(file, &summary, &fault)) {
    Require(summary.size == size, "summary of another size");
    Require(summary.record_count >= 6 && summary.record_count == 6 + 2 * summary.keys.size(),
            "record count and keys disagree");
    FormatSummaryText("backup.bin", summary);
    FormatSummaryJson(summary);
  } else {
    Require(fault.offset <= size, "fault beyond the file");
    Require(!fault.reason.empty(), "fault without a reason");
    FormatFaultText("backup.bin", fault);
    FormatFaultJson(fault);
  }
  return 0;
}
