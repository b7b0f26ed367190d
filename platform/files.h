// The backup file: opened, written field by field, closed. No buffering.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Opens path for writing: creates a missing file (mode 0666 less the umask),
// takes an exclusive lock, then empties a regular file; other paths are written
// as they are. Returns a handle, never 0, or 0 when the file cannot be opened.
// When the file opened is standard output itself (same device and inode, a
// pipe included), the console's text goes to standard error from then on.
uint16_t OpenOutputFile(const char* path);

// Writes count bytes in one call. Returns the bytes the file took, or -1.
int64_t WriteOutputFile(uint16_t handle, const void* data, uint32_t count);

// The offset of the next byte to be written. Where the file cannot be asked
// (a pipe), the number of bytes written since it was opened.
uint64_t OutputFilePosition(uint16_t handle);

// Closes the file; returns non-zero on success. The handle is gone either way.
int CloseOutputFile(uint16_t handle);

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

// The bytes written to the sink since it was last opened.
std::string_view MemorySinkBytes();
