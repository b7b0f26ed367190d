#include "host/bounded_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

TEST(ReadBackupFile, ReadsUpToTheLimitAndNoFurther) {
  TempFolder folder;
  const std::string path = folder.File("backup.bin");
  WriteFileBytes(path, "0123456789");
  std::string bytes = "stale";
  EXPECT_EQ(ReadBackupFile(path.c_str(), 10, &bytes), 0);
  EXPECT_EQ(bytes, "0123456789");
  // A regular file's size alone tells: nothing of it is read.
  EXPECT_EQ(ReadBackupFile(path.c_str(), 9, &bytes), kReadTooLarge);
  EXPECT_EQ(bytes, "");
  std::remove(path.c_str());
  EXPECT_EQ(ReadBackupFile(path.c_str(), 10, &bytes), ENOENT);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadBackupFile("/", 10, &bytes), EISDIR);
}

// The limit is told from a regular file's size before anything is read; a
// pipe is told once the bytes asked for reach past the limit.
TEST(BackupInput, TellsAFileTooLarge) {
  TempFolder folder;
  const std::string eleven = folder.File("eleven.bin");
  WriteFileBytes(eleven, "0123456789A");
  BackupInput file;
  EXPECT_EQ(OpenBackupInput(eleven.c_str(), 10, &file), kReadTooLarge);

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

}  // namespace
