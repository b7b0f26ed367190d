#include "host/host_calls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int Control(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
[[noreturn]] void ExitProcess(int status) { std::exit(status); }
}  // namespace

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
    std::malloc,
    ExitProcess,
    ::syncfs,
};
