#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "inspect/backup_check.h"
#include "inspect/summary_json.h"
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
