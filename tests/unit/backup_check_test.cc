/*
 * Checks the decoding of one queue record and the inspection of a whole backup held in memory.
 * Decoding is pinned to exact fields and one fault offset. Inspection runs over damaged copies of
 * a valid sample, where a reported fault need only lie inside the file.
 */
#include "backup/backup_check.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "printsys/spooler.h"
#include "test_support.h"

namespace {

// A spooler record of fixed bytes whose address words, in order, point at
// the texts appended after the fixed part.
std::string SpoolerRecord(uint32_t fixed, std::initializer_list<uint32_t> words) {
  std::string record(fixed, '\x05');
  for (uint32_t word : words) {
    // Stored before the text is appended, so the word holds the text's start: the first gets
    // fixed, the next fixed + 5.
    Store32(&record[word], static_cast<uint32_t>(record.size()));
    record += "text";
    record += '\0';
  }
  return record;
}

std::string SampleBackup() {
  return BackupFile({
      {0, "P"},
      {0, SpoolerRecord(kDeviceRecordFixedSize, {0, 4, 8, 16, 20, 24})},
      {0, "Q"},
      {0, SpoolerRecord(kQueueRecordFixedSize, {0, 12, 16, 20, 24, 32, 36, 40})},
      {0, "D"},
      {1, "job"},
      {1, "key"},
      {1, "data"},
  });
}

TEST(DecodeQueueRecord, TextsEmptyOrNullAndDriverDataToTheEnd) {
  std::string record(kQueueRecordFixedSize, '\0');
  // Past the fixed part lie an empty text at 0, Q at 1 and driver data at 3; the length is given
  // because the literal holds NULs.
  record += std::string("\0Q\0\x01\x00\x02", 6);
  Store32(&record[kQueueName], kQueueRecordFixedSize + 1);
  Store32(&record[kQueueComment], kQueueRecordFixedSize);  // an empty text
  Store32(&record[kQueueDriverData], kQueueRecordFixedSize + 3);
  QueueFields fields;
  BackupFault fault;
  ASSERT_TRUE(DecodeQueueRecord(record, 100, &fields, &fault)) << fault.reason;
  EXPECT_EQ(fields.name, "Q");
  EXPECT_EQ(fields.comment, "");
  EXPECT_FALSE(fields.separator.has_value());
  EXPECT_EQ(fields.driver_data, std::string_view("\x01\x00\x02", 3));

  // Driver data needs no NUL; a text that runs to the record's end does.
  Store32(&record[kQueueDriver], kQueueRecordFixedSize + 5);
  EXPECT_FALSE(DecodeQueueRecord(record, 100, &fields, &fault));
  // The fault is where the unended text starts, counted from the 100 passed in.
  EXPECT_EQ(fault.offset, 100 + kQueueRecordFixedSize + 5);
}

TEST(InspectBackup, EveryChangedOrCutByteGivesAResultInsideTheFile) {
  const std::string sample = SampleBackup();
  BackupSummary summary;
  BackupFault fault;
  ASSERT_TRUE(InspectBackup(sample, &summary, &fault)) << fault.reason;
  ASSERT_EQ(summary.keys.size(), 1u);
  auto check = [&](const std::string& file) {
    // Some changed bytes still leave a valid file, so success is accepted too.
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

}  // namespace
