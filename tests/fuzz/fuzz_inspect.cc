// The backup inspector on arbitrary bytes: it finds the file a finished
// backup or names its first fault inside the file, and both reports can be
// formatted. The same bytes read record by record, as the inspector reads a
// file, come to the same verdict as the check of the whole file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/backup_check.h"
#include "inspect/backup_walk.h"
#include "inspect/summary_json.h"
#include "inspect/summary_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The input as a regular file, by a path the reader opens.
std::string AsRegularFile(std::string_view bytes) {
  static int fd = memfd_create("backup", MFD_CLOEXEC);
  Require(fd >= 0 && ftruncate(fd, 0) == 0 &&
              pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "memory file not written");
  return "/proc/self/fd/" + std::to_string(fd);
}

void RequireSameWalk(std::string_view file, bool valid, const BackupSummary& summary,
                     const BackupFault& fault) {
  BackupInput input;
  Require(OpenBackupInput(AsRegularFile(file).c_str(), kMaxBackupFileSize, &input) == 0,
          "memory file not opened");
  BackupWalk walk(&input);
  BackupSummary walked;
  BackupFault walk_fault;
  int failure = 0;
  WalkStep step = CheckBackupInput(&walk, &walked, &walk_fault, &failure);
  Require(step != kWalkUnreadable, "memory file not read");
  Require((step == kWalkEnd) == valid, "walk and whole-file check disagree");
  if (valid)
    Require(walked.size == summary.size && walked.record_count == summary.record_count &&
                walked.printer == summary.printer &&
                walked.job_properties == summary.job_properties,
            "walk found another backup");
  else
    Require(walk_fault.offset == fault.offset && walk_fault.reason == fault.reason,
            "walk found another fault");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  BackupSummary summary;
  BackupFault fault;
  bool valid = InspectBackup(file, &summary, &fault);
  if (valid) {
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
  RequireSameWalk(file, valid, summary, fault);
  return 0;
}
