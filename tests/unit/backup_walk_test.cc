#include "inspect/backup_walk.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "backup/record_layout.h"
#include "printsys/spooler.h"
#include "test_support.h"

namespace {

// What a check of a whole file comes to.
struct Verdict {
  bool valid = false;
  uint64_t offset = 0;  // of the fault, or the size of a finished backup
  std::string reason;
  uint32_t records = 0;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& v) {
  return out << (v.valid ? "valid, " : "fault, ") << v.offset << ", " << v.reason << ", "
             << v.records << " records";
}

Verdict CheckedInMemory(const std::string& file) {
  BackupSummary summary;
  BackupFault fault;
  if (!InspectBackup(file, &summary, &fault)) return {false, fault.offset, fault.reason, 0};
  return {true, summary.size, "", summary.record_count};
}

Verdict Walked(const std::string& path) {
  BackupInput input;
  EXPECT_EQ(OpenBackupInput(path.c_str(), kMaxBackupFileSize, &input), 0) << path;
  BackupWalk walk(&input);
  BackupSummary summary;
  BackupFault fault;
  int failure = 0;
  switch (CheckBackupInput(&walk, &summary, &fault, &failure)) {
    case kWalkEnd: return {true, summary.size, "", summary.record_count};
    case kWalkFault: return {false, fault.offset, fault.reason, 0};
    default: ADD_FAILURE() << std::strerror(failure); return {};
  }
}

// The bytes as a regular file (in memory) to be opened by its path.
struct MemoryFile {
  explicit MemoryFile(const std::string& bytes) : fd(memfd_create("backup", MFD_CLOEXEC)) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~MemoryFile() { close(fd); }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd); }
  int fd;
};

// The bytes through a pipe, written while they are read.
Verdict WalkedThroughAPipe(const std::string& bytes) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    (void)!write(ends[1], bytes.data(), bytes.size());
    close(ends[1]);
  });
  Verdict verdict = Walked("/proc/self/fd/" + std::to_string(ends[0]));
  // A walk that stopped at a fault leaves the rest for the writer to hand over.
  char rest[4096];
  while (read(ends[0], rest, sizeof rest) > 0) {
  }
  writer.join();
  close(ends[0]);
  return verdict;
}

void ExpectWalksAgree(const std::string& file) {
  Verdict expected = CheckedInMemory(file);
  MemoryFile regular(file);
  EXPECT_EQ(Walked(regular.Path()), expected) << "regular file of " << file.size() << " bytes";
  EXPECT_EQ(WalkedThroughAPipe(file), expected) << "pipe of " << file.size() << " bytes";
}

// A device and a queue record that point at texts and driver data, so that
// each check of a record has something to find.
std::string DeviceRecord() {
  std::string device(kDeviceRecordFixedSize, '\0');
  Store32(&device[kDeviceName], kDeviceRecordFixedSize);
  return device + std::string("P\0", 2);
}

std::string QueueRecord() {
  std::string queue(kQueueRecordFixedSize, '\0');
  Store32(&queue[kQueueName], kQueueRecordFixedSize);
  Store32(&queue[kQueueDriverData], kQueueRecordFixedSize + 2);
  return queue + std::string("Q\0\x01\x02", 4);
}

// A read record by record finds what the check of the whole file finds, for
// a file on disk as for a pipe, at every cut and changed byte, and where the
// largest records lie across the reader's pieces.
TEST(BackupWalk, FindsWhatTheWholeFileCheckFinds) {
  const std::string sample = BackupFile({{0, "P"},
                                         {0, DeviceRecord()},
                                         {0, "Q"},
                                         {0, QueueRecord()},
                                         {0, "D"},
                                         {2, "job"},
                                         {2, "key"},
                                         {2, "data"}});
  ASSERT_TRUE(CheckedInMemory(sample).valid);
  for (size_t i = 0; i <= sample.size(); ++i) {
    ExpectWalksAgree(sample.substr(0, i));
    for (unsigned char value : {0x00, 0x01, 0xff}) {
      if (i == sample.size()) break;
      std::string file = sample;
      file[i] = static_cast<char>(value);
      ExpectWalksAgree(file);
    }
  }
  const std::string largest(kMaxRecordData, 'x');
  const std::string large = BackupFile({{0, "P"},
                                        {0, DeviceRecord()},
                                        {0, "Q"},
                                        {0, QueueRecord()},
                                        {0, "D"},
                                        {2, "job"},
                                        {2, "a"},
                                        {2, largest},
                                        {2, "b"},
                                        {2, largest},
                                        {2, "c"},
                                        {2, largest},
                                        {2, "d"},
                                        {2, largest}});
  ASSERT_TRUE(CheckedInMemory(large).valid);
  for (size_t cut : {size_t{65536}, size_t{131072} + 3, large.size() - 1, large.size()})
    ExpectWalksAgree(large.substr(0, cut));
  std::string moved = large;
  moved[moved.size() - 2] ^= 1;  // the last position field
  ExpectWalksAgree(moved);
}

}  // namespace
