// The backup file: opened, written field by field, closed. No buffering.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A file that the backup file must never be, and the reason its refusal
// names ("it is the system profile").
struct KeptFile {
  std::string path;
  const char* reason = nullptr;
};
inline constexpr int kKeptFiles = 2;
using KeptFilesSource = void (*)(KeptFile files[kKeptFiles]);

// Opens path for writing. A regular file, or a path that names nothing, is
// replaced: the records go to a temporary file in the directory of its
// target (the end of its symbolic links, made as mkstemp makes files), and
// the path keeps its old content until CloseOutputFile puts the new file in
// its place. An existing file is locked (exclusive flock) for as long as the
// backup is made. Where that directory takes no new file, a regular file is
// emptied and written in place. A path under /dev/fd/, /dev/std* or
// /proc/N/fd/, and anything not a regular file (a pipe, a terminal, a
// device), is written as it is, created when missing (mode 0666 less the
// umask). Returns a handle, never 0, or 0 when the file cannot be opened
// (a profile, a file another backup holds locked, a path that cannot be
// written). When the file opened is standard output itself (same device
// and inode, a pipe included), the console's text goes to standard error
// from then on. SIGINT, SIGTERM and SIGHUP remove the temporary file.
// kept_files names, at each open, the files that path must never be (the
// profiles); an empty path names none.
uint16_t OpenOutputFile(const char* path, KeptFilesSource kept_files);

// Writes count bytes in one call. Returns the bytes the file took, or -1.
int64_t WriteOutputFile(uint16_t handle, const void* data, uint32_t count);

// The offset of the next byte to be written. Where the file cannot be asked
// (a pipe), the number of bytes written since it was opened.
uint64_t OutputFilePosition(uint16_t handle);

// Closes the file; returns non-zero on success. The handle is gone either way.
// A file being replaced is flushed (fsync), takes the old file's mode (and
// owner, where permitted), is closed and renamed over the target, whose
// directory is then flushed; a failure of any of these removes it and leaves
// the old file as it was, except a failed flush of the directory, after
// which the new file is in place.
int CloseOutputFile(uint16_t handle);

// Closes the file after a failed backup: a file being replaced keeps its
// old content (or stays missing), the temporary file is removed.
void DiscardOutputFile(uint16_t handle);

// Why the last of these calls that failed did: a refused or failed open, a
// write that took fewer bytes than asked, a failed close. Set by the call.
struct OutputFileNote {
  std::string path;
  int error = 0;                 // the system's error number; 0 when reason or the counts tell
  const char* reason = nullptr;  // the host layer's own reason for refusing the file
  int64_t taken = 0;             // a short write: the bytes the file took of those asked
  uint32_t asked = 0;
};
extern OutputFileNote last_output_file_failure;

// The path that the file of handle was opened with; empty for no open file.
std::string_view OutputFilePath(uint16_t handle);

// From now on every backup file opened goes to one sink in memory, whatever
// its path: opening empties it, its position is the bytes written so far,
// closing keeps the bytes. For a forked child that hands its file back.
void OutputFilesToMemory();

// The size the next file in memory is expected to reach (0 for unknown),
// taken at its first write so that a large file is not copied as it grows.
// Set before a child is forked, it holds in the child.
void ExpectOutputFileSize(size_t size);

// The bytes written to the sink since it was last opened.
std::string_view MemorySinkBytes();
