// Every operating-system call that a test must be able to fail goes through
// this one table. The shipped program never changes it; test executables link
// a seam that wraps entries before main runs.
//
// Made directly, never failed by a test: the signal calls (sigaction,
// sigprocmask, signal, raise), among them a child's between its fork and its
// body, and its _exit; getpid, getppid and prctl; the clock; the terminal's
// questions and conversions (isatty, iconv); the advice and unmapping of
// large blocks; the F_SETPIPE_SZ that only speeds a large hand-back; the
// removal of temporary files from a signal handler; and the closes whose
// failure nothing can act on: of a descriptor read to its end (a profile, a
// child's pipe), of a duplicate or a descriptor given up, of the pipe's ends
// each side drops at a fork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/types.h>

struct stat;
struct iovec;

struct HostCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* data, size_t count);
  ssize_t (*write)(int fd, const void* data, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  // fcntl with one int argument (F_DUPFD_CLOEXEC, F_GETFL, ...).
  int (*fcntl)(int fd, int command, int argument);
  int (*flock)(int fd, int operation);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  ssize_t (*readlink)(const char* path, char* buffer, size_t capacity);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  // Fills data with count bytes from the system's random source (getrandom).
  ssize_t (*getrandom)(void* data, size_t count, unsigned flags);
  // pipe2: the two ends of a new pipe, with flags (O_CLOEXEC).
  int (*pipe)(int ends[2], int flags);
  pid_t (*fork)();
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  ssize_t (*writev)(int fd, const struct iovec* pieces, int count);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  void* (*allocate)(size_t size);
  // realloc: the block grown (or moved) to size; null, the block untouched,
  // when there is no memory.
  void* (*reallocate)(void* block, size_t size);
  // Ends the process with status; never returns (a harness that runs the
  // program's steps in-process may throw out of it instead).
  void (*end_process)(int status);
  // syncfs: flushes the whole file system that holds fd.
  int (*syncfs)(int fd);
};

extern HostCalls host_calls;
