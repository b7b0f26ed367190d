// Reading a backup file back, for the inspector. Read-only: nothing here
// creates, changes or locks a file.
#pragma once

#include <cstdint>
#include <string>

// Returned by ReadBackupFile for a file that holds more than limit bytes.
inline constexpr int kReadTooLarge = -1;

// Reads the whole file at path (a regular file, a pipe or a device, up to its
// end) into *bytes. Returns 0 on success; kReadTooLarge when the file holds
// more than limit bytes (*bytes then holds the first limit bytes); otherwise
// the system's error number of the open or read that failed.
int ReadBackupFile(const char* path, uint64_t limit, std::string* bytes);

// A short text for a failure result of ReadBackupFile.
const char* ReadFailureText(int failure);
