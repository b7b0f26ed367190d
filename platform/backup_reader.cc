/*
 * Reads a whole file into memory up to a limit, and returns 0, an errno value or kReadTooLarge,
 * which ReadFailureText turns into words.
 */
#include "platform/backup_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "platform/host_calls.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Closes the file on each way out, exceptions included.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

int ReadAll(int fd, uint64_t limit, std::string* bytes) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t got = host_calls.read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    // Can't wrap, as bytes starts empty and never outgrows limit. With a limit of 100000 and 65536
    // bytes held, room is 34464; a file of exactly limit bytes still succeeds.
    uint64_t room = limit - bytes->size();
    if (static_cast<uint64_t>(got) > room) {
      bytes->append(chunk, static_cast<size_t>(room));
      return kReadTooLarge;
    }
    bytes->append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

int ReadBackupFile(const char* path, uint64_t limit, std::string* bytes) {
  bytes->clear();
  Descriptor file;
  file.fd = host_calls.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (file.fd < 0) return errno;
  try {
    return ReadAll(file.fd, limit, bytes);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

const char* ReadFailureText(int failure) {
  // Handled apart because it is not a system error number that strerror could describe.
  if (failure == kReadTooLarge) return "File too large";
  return std::strerror(failure);
}
