#include "host/host_calls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "printsys/profile_notes.h"
#include "printsys/spooler.h"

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
    ReadProfileItemSizeDirect,
    ReadProfileItemDirect,
    FetchDeviceRecordDirect,
    FetchQueueRecordDirect,
    GetResourceTextDirect,
    ExitProcess,
    ::syncfs,
};

int ReadProfileItemSize(int32_t selector, const char* application, const char* key,
                        uint32_t* size) {
  last_profile_read = {selector};
  return host_calls.read_profile_item_size(selector, application, key, size);
}

int ReadProfileItem(int32_t selector, const char* application, const char* key, void* buffer,
                    uint32_t* size) {
  last_profile_read = {selector};
  return host_calls.read_profile_item(selector, application, key, buffer, size);
}

uint32_t FetchDeviceRecord(const char* computer, const char* name, uint32_t level, void* buffer,
                           uint32_t size, uint32_t* needed) {
  last_spooler_call = {};
  return host_calls.fetch_device_record(computer, name, level, buffer, size, needed);
}

uint32_t FetchQueueRecord(const char* computer, const char* name, uint32_t level, void* buffer,
                          uint32_t size, uint32_t* needed) {
  last_spooler_call = {};
  return host_calls.fetch_queue_record(computer, name, level, buffer, size, needed);
}

uint32_t GetResourceText(uint32_t id, char* buffer, uint32_t capacity) {
  return host_calls.get_resource_text(id, buffer, capacity);
}
