// Reading a backup file back, for the inspector. Read-only: nothing here
// creates, changes or locks a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Returned for a file that holds more than the limit it is read with.
inline constexpr int kReadTooLarge = -1;

// A backup file read front to back, holding only what the reader asks to
// see: a regular file is read twice from the disk rather than held; a pipe
// or a device, which cannot be read again, is held as it is read.
struct BackupInput {
  int fd = -1;
  bool owned = false;      // opened here, and closed with the input
  bool regular = false;    // has a size and can be read again
  uint64_t limit = 0;      // bytes beyond it make the file too large
  int64_t start = 0;       // where reading began (standard input may be past 0)
  uint64_t size = 0;       // of a regular file, from start
  uint64_t read = 0;       // bytes read since start, at most limit + 1
  bool at_end = false;     // the read has reached the end of the file
  bool held_lost = false;  // memory ran out while holding a pipe: no second read
  std::string bytes;       // bytes read and still held
  size_t begin = 0;        // bytes[begin] lies at offset
  uint64_t offset = 0;     // counted from start

  BackupInput() = default;
  BackupInput(const BackupInput&) = delete;
  BackupInput& operator=(const BackupInput&) = delete;
  ~BackupInput();
};

// Opens path, or standard input for a null path, to be read with limit.
// Returns 0; kReadTooLarge for a regular file whose size alone is past the
// limit (nothing is read); otherwise the system's error number of the open
// or the size query that failed.
int OpenBackupInput(const char* path, uint64_t limit, BackupInput* input);

// Sets *bytes to the next count bytes from the input's offset, fewer only
// where the file ends first. The view stays valid until the next call.
// Returns 0; kReadTooLarge when the bytes asked for reach past the limit and
// the file holds more than the limit; otherwise the read's error number.
int PeekBackupInput(BackupInput* input, size_t count, std::string_view* bytes);

// Moves the offset on by count bytes, all of them seen through a peek.
void AdvanceBackupInput(BackupInput* input, size_t count);

// Goes back to where reading began, to read the same bytes again. Returns 0,
// ENOMEM when a pipe could not be held, or the system's error number.
int RewindBackupInput(BackupInput* input);

// Reads the whole file at path (a regular file, a pipe or a device, up to its
// end) into *bytes. Returns 0 on success; kReadTooLarge when the file holds
// more than limit bytes (*bytes is then empty; a regular file is not read);
// otherwise the system's error number of the open or read that failed.
int ReadBackupFile(const char* path, uint64_t limit, std::string* bytes);

// Returned for a path that is a symbolic link or not a regular file, where
// only a regular file is taken.
inline constexpr int kReadNotRegular = -2;

// ReadBackupFile for a file that must be a regular file reached without a
// symbolic link in its last component: kReadNotRegular otherwise. Opens
// without waiting (a pipe is refused at once) and reads at most limit + 1
// bytes; limit is below UINT64_MAX.
int ReadRegularFileNoLinks(const char* path, uint64_t limit, std::string* bytes);

// Whether path names a directory (through symbolic links).
bool IsDirectoryPath(const char* path);

// A short text for a failure result of the functions above.
const char* ReadFailureText(int failure);
