// Files made in a directory as a whole set: the directory itself, new files
// under unpredictable names renamed into place once flushed, and what a tool
// that runs many children needs from the host (waiting on their pipes, the
// number of CPUs, the time, a progress line). Every call a test must fail
// goes through host_calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Creates path with its missing parents (mode 0777 less the umask). Returns
// 0, or the system's error number (ENOTDIR when path names something else).
int MakeDirectories(const std::string& path);

// Opens a directory for flushing; -1 with errno on failure.
int OpenDirectory(const std::string& path);

// Creates a new file in directory as mkstemp does (O_EXCL, never through a
// link, an unpredictable name): prefix, random letters, suffix; mode 0666
// less the umask. Sets *name to its name in directory. Returns the
// descriptor, or -1 with errno.
int CreateUniqueFile(const std::string& directory, std::string_view prefix, std::string_view suffix,
                     std::string* name);

// Writes every byte. Returns 0 or the system's error number.
int WriteWhole(int fd, std::string_view bytes);

// fsync, syncfs (the whole file system of fd) and close: 0 or errno.
int SyncFile(int fd);
int SyncFileSystem(int fd);
int CloseFile(int fd);

// rename and unlink: 0 or errno.
int RenameFile(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);

// A pipe (both ends close-on-exec): ends[0] reads, ends[1] writes. Returns
// 0 or the system's error number.
int MakePipe(int ends[2]);

// Reads exactly count bytes; false at the end of the pipe or on failure.
bool ReadExactly(int fd, void* data, size_t count);

// This process's id.
int CurrentProcessId();

// This process is killed when parent, the process that started it, ends, so
// that a helper never outlives a run that was killed.
void EndWithParent(int parent);

// Waits until at least one of fds is readable (or has hung up), at most
// timeout_ms (-1: no limit); sets ready[i] for each such fds[i].
void WaitReadable(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready);

// The CPUs this process may run on; at least 1.
int UsableCpuCount();

// Now, UTC, as YYYY-MM-DDTHH:MM:SSZ.
std::string UtcTimeNow();

// Milliseconds of a clock that never goes back.
long long MonotonicMilliseconds();

// Whether standard error is a terminal, and writing bytes there as they are.
bool StandardErrorIsTerminal();
void WriteStandardError(std::string_view bytes);
