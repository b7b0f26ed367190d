// Open descriptors and the names of files: kept above the standard streams,
// read, written, flushed and closed; files renamed and removed. Every call a
// test must fail goes through host_calls.
#pragma once

#include <sys/types.h>

struct stat;

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

// The mode of a new file; the umask takes off what it must.
inline constexpr mode_t kNewFileMode = 0666;

// A descriptor of 0, 1 or 2 (a standard stream was closed) moved above them,
// close-on-exec, so that nothing the run writes to a standard stream lands in
// a file of its own. Returns fd as it is when above 2 or -1; -1 with errno
// when it cannot be moved (it is closed then).
int KeepAboveStandardStreams(int fd);

enum class OwnerAndMode { kTaken, kOwnerFailed, kModeFailed };

// Gives the new file open as fd the owner (where permitted: else the group
// alone, and no set-id bits) and the permission bits of the file it replaces,
// whose status is old. errno is set on a failure.
OwnerAndMode TakeOwnerAndMode(int fd, const struct stat& old);

// A file with no name in directory (O_TMPFILE), open to read and write, for
// bytes a run keeps aside: it goes with its descriptor. -1 with errno where
// the file system has none.
int OpenAnonymousFile(const std::string& directory);

// Reads up to count bytes at the file's offset; the bytes read, 0 at its
// end, or -1 with errno. Rewinds the file to its start: 0 or errno.
long ReadSome(int fd, void* data, size_t count);
int RewindFile(int fd);

// Writes every byte. Returns 0 or the system's error number. An interrupted
// write is tried again unless stop is given and set.
int WriteWhole(int fd, std::string_view bytes, const volatile sig_atomic_t* stop = nullptr);

// fsync, syncfs (the whole file system of fd) and close: 0 or errno.
int SyncFile(int fd);
int SyncFileSystem(int fd);
int CloseFile(int fd);

// rename and unlink: 0 or errno.
int RenameFile(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);
