// Files made in a directory as a whole set: the directory itself, new files
// under unpredictable names renamed into place once flushed, and what a tool
// that runs many children needs from the host (waiting on their pipes, the
// number of CPUs, the time, a progress line). Every call a test must fail
// goes through host_calls.
#pragma once

#include <sys/types.h>

struct stat;

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Modes of what is made new; the umask takes off what it must.
inline constexpr mode_t kNewDirectoryMode = 0777;
inline constexpr mode_t kNewFileMode = 0666;
// The random letters of a unique file's name.
inline constexpr size_t kUniqueNameLetters = 12;

// The directory part of path ("." for a bare name), without trailing '/'.
std::string DirectoryOf(const std::string& path);

// The last part of path, after its last '/' (empty for a path that ends in one).
std::string BaseOf(const std::string& path);

// name in directory.
std::string InDirectory(const std::string& directory, std::string_view name);

// Makes the missing directories of path, the deepest last (mode
// kNewDirectoryMode less the umask). False with errno set, and *failed the
// directory that could not be made. A path that exists already is left as it
// is, whatever it names.
bool MakeDirectories(const std::string& path, std::string* failed);

// Follows symbolic links from path to the file they end at, which need not
// exist. False with errno set when a link cannot be read or they loop.
bool FollowLinks(const std::string& path, std::string* target);

// Flushes the entries of directory (a file system that cannot flush a
// directory counts as flushed). False with errno set.
bool FlushDirectory(const std::string& directory);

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

// Opens a directory for flushing; -1 with errno on failure.
int OpenDirectory(const std::string& path);

// Creates a new file as mkstemp does (O_EXCL, never through a link, open to
// read and write): path_prefix, kUniqueNameLetters unpredictable letters,
// suffix; another name while one exists. Sets *path to its path. Returns the
// descriptor, or -1 with errno. An interrupted read of the random source is
// tried again unless stop is given and set (a signal to act on).
int CreateUniqueFile(std::string_view path_prefix, std::string_view suffix, mode_t mode,
                     std::string* path, const volatile sig_atomic_t* stop = nullptr);

// From now on, in this process and in every process forked from it, the
// newest file CreateUniqueFile has made in that process stays listed for
// removal on SIGINT, SIGTERM and SIGHUP (temporary_files.h) until the
// process makes its next one: a worker that writes one file after another
// leaves none half written when a signal ends it.
void ListNewestUniqueFile();

// A file with no name in directory (O_TMPFILE), open to read and write, for
// bytes a run keeps aside: it goes with its descriptor. -1 with errno where
// the file system has none.
int OpenAnonymousFile(const std::string& directory);

// Reads up to count bytes at the file's offset; the bytes read, 0 at its
// end, or -1 with errno. Rewinds the file to its start: 0 or errno.
long ReadSome(int fd, void* data, size_t count);
int RewindFile(int fd);

// Appends kUniqueNameLetters unpredictable letters to *name; false with errno
// set when the random source fails. stop as for CreateUniqueFile.
bool AppendRandomLetters(std::string* name, const volatile sig_atomic_t* stop = nullptr);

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

// A pipe (both ends close-on-exec): ends[0] reads, ends[1] writes. Returns
// 0 or the system's error number.
int MakePipe(int ends[2]);

// Reads exactly count bytes; false at the end of the pipe or on failure.
bool ReadExactly(int fd, void* data, size_t count);

// This process's id.
int CurrentProcessId();

// This process gets SIGTERM when parent, the process that started it, ends,
// so that a helper never outlives a run that was killed, and still removes
// the files it listed for removal (temporary_files.h).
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
