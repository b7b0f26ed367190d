/*
 * Checks the bytes, the mode and the failures of the backup file writer. The tests share its
 * global handle fh, which opening sets and closing makes 0 again, so each opens before it writes.
 * Cases that close standard streams or end the process run in a child.
 */
#include "backup/record_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/catalogue.h"
#include "base/globals.h"
#include "child_process.h"
#include "test_support.h"

namespace {

class RecordWriterTest : public testing::Test {
 protected:
  std::string Contents() const { return FileBytes(path_); }

  TempFolder folder_;
  const std::string dir_ = folder_.path();
  const std::string path_ = folder_.File("backup.bin");
};

TEST_F(RecordWriterTest, WritesRecordsWithTheirPositions) {
  OpenBackupFile(path_.c_str());
  ASSERT_NE(fh, 0);
  WriteToFile(0, 2, "ab");
  WriteToFile(2, 3, "xyz");
  WriteToFile(1, 0, nullptr);
  WriteToFile(2, 1, "\n");
  CloseBackupFile();
  EXPECT_EQ(fh, 0);
  // Each record ends in the offset of that last field itself: 4 + 2 = 6 for the first, then 10 + 4
  // + 3 = 17, or 0x11, for the second. The explicit length keeps the NULs from ending the string.
  EXPECT_EQ(Contents(), std::string("\x00\x00\x02\x00"
                                    "ab"
                                    "\x06\x00\x00\x00"
                                    "\x02\x00\x03\x00"
                                    "xyz"
                                    "\x11\x00\x00\x00"
                                    "\x01\x00\x00\x00"
                                    "\x19\x00\x00\x00"
                                    "\x02\x00\x01\x00"
                                    "\n"
                                    "\x22\x00\x00\x00",
                                    10 + 11 + 8 + 9));
}

TEST_F(RecordWriterTest, EmptiesAnExistingLongerFile) {
  // Without truncation the old x bytes would still follow the 10 new ones.
  WriteFileBytes(path_, std::string(1000, 'x'));
  OpenBackupFile(path_.c_str());
  WriteToFile(0, 2, "ab");
  CloseBackupFile();
  EXPECT_EQ(Contents(), BackupFile({{0, "ab"}}));
}

TEST_F(RecordWriterTest, NewFileGetsReadWriteModeLessUmask) {
  // The mask belongs to the whole process, so the old one goes back before a check can leave the
  // test. 0666 less 027 is 0640.
  mode_t old_mask = umask(027);
  OpenBackupFile(path_.c_str());
  CloseBackupFile();
  umask(old_mask);
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(RecordWriterTest, HandleIsNeverZeroWithStandardStreamsClosed) {
  ChildResult result = RunInChild([&] {
    // open takes the lowest free descriptor, so with 0 closed a plain open would give 0, the value
    // fh has when no file is open.
    close(0);
    close(2);
    OpenBackupFile(path_.c_str());
    _exit(fh >= 3 ? 0 : 3);
  });
  EXPECT_EQ(result.status, 0);
}

TEST_F(RecordWriterTest, UnopenablePathsGiveErrorSeven) {
  for (std::string path : {dir_, dir_ + "/missing/backup.bin"}) {
    ChildResult result = RunInChild([&] {
      InitPgm();
      OpenBackupFile(path.c_str());
    });
    EXPECT_EQ(result.output, "Error #07: Can't open output file\n") << path;
    EXPECT_EQ(result.status, 1) << path;
  }
}

}  // namespace
