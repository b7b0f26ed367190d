#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "inspect/backup_check.h"
#include "inspect/backup_walk.h"
#include "inspect/summary_json.h"
#include "backup/record_layout.h"
#include "platform/backup_reader.h"
#include "platform/spooler.h"

namespace {

void Store32(std::string* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<char>(value >> (8 * i));
}

void AppendRecord(std::string* file, uint16_t source, const std::string& data) {
  std::string header(4, '\0');
  header[0] = static_cast<char>(source);
  header[2] = static_cast<char>(data.size());
  header[3] = static_cast<char>(data.size() >> 8);
  *file += header + data + std::string(4, '\0');
  Store32(file, file->size() - 4, static_cast<uint32_t>(file->size() - 4));
}

// A spooler record of fixed bytes whose address words, in order, point at
// the texts appended after the fixed part.
std::string SpoolerRecord(uint32_t fixed, std::initializer_list<uint32_t> words) {
  std::string record(fixed, '\x05');
  for (uint32_t word : words) {
    Store32(&record, word, static_cast<uint32_t>(record.size()));
    record += "text";
    record += '\0';
  }
  return record;
}

std::string SampleBackup() {
  std::string file;
  AppendRecord(&file, 0, "P");
  AppendRecord(&file, 0, SpoolerRecord(kDeviceRecordFixedSize, {0, 4, 8, 16, 20, 24}));
  AppendRecord(&file, 0, "Q");
  AppendRecord(&file, 0, SpoolerRecord(kQueueRecordFixedSize, {0, 12, 16, 20, 24, 32, 36, 40}));
  AppendRecord(&file, 0, "D");
  AppendRecord(&file, 1, "job");
  AppendRecord(&file, 1, "key");
  AppendRecord(&file, 1, "data");
  return file;
}

TEST(ReadBackupFile, ReadsUpToTheLimitAndNoFurther) {
  char path[] = "/tmp/vestril-reader-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << std::string("0123456789");
  std::string bytes = "stale";
  EXPECT_EQ(ReadBackupFile(path, 10, &bytes), 0);
  EXPECT_EQ(bytes, "0123456789");
  // A regular file's size alone tells: nothing of it is read.
  EXPECT_EQ(ReadBackupFile(path, 9, &bytes), kReadTooLarge);
  EXPECT_EQ(bytes, "");
  std::remove(path);
  EXPECT_EQ(ReadBackupFile(path, 10, &bytes), ENOENT);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadBackupFile("/", 10, &bytes), EISDIR);
}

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
  CheckedRecord checked;
  uint64_t size = 0;
  BackupFault fault;
  int failure = 0;
  for (;;) {
    switch (NextBackupRecord(&walk, &checked, &size, &fault, &failure)) {
      case kWalkRecord: continue;
      case kWalkEnd: return {true, size, "", walk.check.index};
      case kWalkFault: return {false, fault.offset, fault.reason, 0};
      case kWalkUnreadable: ADD_FAILURE() << std::strerror(failure); return {};
    }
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

// A read record by record finds what the check of the whole file finds, for
// a file on disk as for a pipe, at every cut and changed byte, and where the
// largest records lie across the reader's pieces.
TEST(BackupWalk, FindsWhatTheWholeFileCheckFinds) {
  const std::string sample = SampleBackup();
  for (size_t i = 0; i <= sample.size(); ++i) {
    ExpectWalksAgree(sample.substr(0, i));
    for (unsigned char value : {0x00, 0x01, 0xff}) {
      if (i == sample.size()) break;
      std::string file = sample;
      file[i] = static_cast<char>(value);
      ExpectWalksAgree(file);
    }
  }
  std::string large = sample;
  for (char key = 'a'; key < 'e'; ++key) {
    AppendRecord(&large, 1, std::string(1, key));
    AppendRecord(&large, 1, std::string(kMaxRecordData, key));
  }
  ASSERT_TRUE(CheckedInMemory(large).valid);
  for (size_t cut : {size_t{65536}, size_t{131072} + 3, large.size() - 1, large.size()})
    ExpectWalksAgree(large.substr(0, cut));
  std::string moved = large;
  moved[moved.size() - 2] ^= 1;  // the last position field
  ExpectWalksAgree(moved);
}

// The limit is told from a regular file's size before anything is read; a
// pipe is told once the bytes asked for reach past the limit.
TEST(BackupInput, TellsAFileTooLarge) {
  MemoryFile eleven("0123456789A");
  BackupInput file;
  EXPECT_EQ(OpenBackupInput(eleven.Path().c_str(), 10, &file), kReadTooLarge);

  for (const std::string bytes : {"0123456789", "0123456789A"}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    BackupInput input;
    ASSERT_EQ(OpenBackupInput(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), 10, &input), 0);
    std::string_view seen;
    EXPECT_EQ(PeekBackupInput(&input, 10, &seen), 0);
    EXPECT_EQ(seen, "0123456789");
    EXPECT_EQ(PeekBackupInput(&input, 11, &seen), bytes.size() > 10 ? kReadTooLarge : 0) << bytes;
    // A pipe is held: read again, it gives the same bytes.
    AdvanceBackupInput(&input, 4);
    EXPECT_EQ(RewindBackupInput(&input), 0);
    EXPECT_EQ(PeekBackupInput(&input, 3, &seen), 0);
    EXPECT_EQ(seen, "012");
    close(ends[0]);
  }
}

TEST(DecodeQueueRecord, TextsEmptyOrNullAndDriverDataToTheEnd) {
  std::string record(kQueueRecordFixedSize, '\0');
  record += std::string("\0Q\0\x01\x00\x02", 6);
  Store32(&record, kQueueName, kQueueRecordFixedSize + 1);
  Store32(&record, kQueueComment, kQueueRecordFixedSize);  // an empty text
  Store32(&record, kQueueDriverData, kQueueRecordFixedSize + 3);
  QueueFields fields;
  BackupFault fault;
  ASSERT_TRUE(DecodeQueueRecord(record, 100, &fields, &fault)) << fault.reason;
  EXPECT_EQ(fields.name, "Q");
  EXPECT_EQ(fields.comment, "");
  EXPECT_FALSE(fields.separator.has_value());
  EXPECT_EQ(fields.driver_data, std::string_view("\x01\x00\x02", 3));

  // Driver data needs no NUL; a text that runs to the record's end does.
  Store32(&record, kQueueDriver, kQueueRecordFixedSize + 5);
  EXPECT_FALSE(DecodeQueueRecord(record, 100, &fields, &fault));
  EXPECT_EQ(fault.offset, 100 + kQueueRecordFixedSize + 5);
}

TEST(InspectBackup, EveryChangedOrCutByteGivesAResultInsideTheFile) {
  const std::string sample = SampleBackup();
  BackupSummary summary;
  BackupFault fault;
  ASSERT_TRUE(InspectBackup(sample, &summary, &fault)) << fault.reason;
  ASSERT_EQ(summary.keys.size(), 1u);
  auto check = [&](const std::string& file) {
    if (InspectBackup(file, &summary, &fault)) return;
    EXPECT_LE(fault.offset, file.size());
    EXPECT_FALSE(fault.reason.empty());
  };
  for (size_t i = 0; i < sample.size(); ++i) {
    check(sample.substr(0, i));
    for (unsigned char value : {0x00, 0x01, 0x7f, 0xff}) {
      std::string file = sample;
      file[i] = static_cast<char>(value);
      check(file);
    }
  }
}

TEST(JsonString, EscapesQuotesControlsAndEveryNonAsciiCharacter) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString(std::string("\b\f\n\r\t\x01\x1f\x7f\0", 9)),
            "\"\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\\u0000\"");
  // e acute, the box-drawing line, the no-break space.
  EXPECT_EQ(JsonString("\x82\xc4\xff"), "\"\\u00e9\\u2500\\u00a0\"");
  EXPECT_EQ(CodePage850ToUnicode('A'), 0x41u);
  EXPECT_EQ(HexString(std::string("\x00\xab\x0f", 3)), "00ab0f");
}

}  // namespace
