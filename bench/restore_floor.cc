// The floor of a restore: what no restore can do with less work. It writes
// the very bytes of the restored profile, read through one buffer it reuses
// (as cat does), into a temporary file beside the target, flushes it,
// renames it over the target and flushes the directory.
//
// Usage: restore_floor <restored-profile> <target>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr size_t kBufferSize = 128 * 1024;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t taken = ::write(fd, data, size);
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) return false;
    data += taken;
    size -= static_cast<size_t>(taken);
  }
  return true;
}

// Copies in to out through buffer; false on a failed read or write.
bool Copy(int in, int out, char* buffer) {
  for (;;) {
    ssize_t got = ::read(in, buffer, kBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: restore_floor <restored-profile> <target>\n");
    return 2;
  }
  static char buffer[kBufferSize];
  int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  std::string target = argv[2];
  std::string directory = target.substr(0, target.rfind('/') + 1);
  std::string temporary = target + ".floor.XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0 || !Copy(in, fd, buffer) || ::fsync(fd) != 0 || ::close(fd) != 0) return 1;
  ::close(in);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return 1;
  int dir = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return 1;
  ::close(dir);
  return 0;
}
