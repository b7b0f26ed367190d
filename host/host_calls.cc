/*
 * Fills the call table with the system's functions by position, so swapping two entries of one
 * type, such as stat and lstat, still compiles; constant initialization readies it before dynamic
 * initializers run.
 */
#include "host/host_calls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// open is variadic, so its address does not fit the table's three-argument pointer; mode matters
// only when flags create a file.
int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int Control(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
// Unlike _exit, this runs atexit handlers and static destructors.
[[noreturn]] void ExitProcess(int status) { std::exit(status); }
}  // namespace

// One entry a line, in the order of HostCalls.
// clang-format off
constinit HostCalls host_calls = {
    OpenFile,
    ::read,
    ::write,
    ::lseek,
    ::close,
    ::fstat,
    ::stat,
    ::lstat,
    Control,
    ::flock,
    ::ftruncate,
    ::fsync,
    ::fchmod,
    ::fchown,
    ::rename,
    ::link,
    ::unlink,
    ::mkdir,
    ::readlink,
    ::mmap,
    ::getrandom,
    ::pipe2,
    ::fork,
    ::waitpid,
    ::writev,
    ::poll,
    std::malloc,
    std::realloc,
    ExitProcess,
    ::syncfs,
};
// clang-format on
