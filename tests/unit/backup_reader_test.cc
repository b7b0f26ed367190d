/*
 * Checks one bounded read at, above and below its limit's edge, and on paths that cannot be read.
 */
#include "platform/backup_reader.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ReadBackupFile(path.c_str(), 9, &bytes), kReadTooLarge);
  // The nine bytes within the limit are kept although the read is refused; the missing file below
  // leaves none.
  EXPECT_EQ(bytes, "012345678");
  std::remove(path.c_str());
  EXPECT_EQ(ReadBackupFile(path.c_str(), 10, &bytes), ENOENT);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadBackupFile("/", 10, &bytes), EISDIR);
}

}  // namespace
