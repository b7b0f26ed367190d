// The floor of a restore: what no restore of the same backup can do with
// less work. It reads the backup and the profile whole, writes a new profile
// of the size the restore leaves into a temporary file beside the target,
// flushes it, renames it over the target and flushes the directory.
//
// Usage: restore_floor <size> <backup> <profile> <target>
// The profile may be missing (an empty one); the new text is the bytes read,
// repeated as far as the size needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "read_whole.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: restore_floor <size> <backup> <profile> <target>\n");
    return 2;
  }
  size_t size = std::strtoull(argv[1], nullptr, 10);
  std::vector<char> read;
  if (!ReadWhole(argv[2], read, true) || !ReadWhole(argv[3], read, true) || read.empty()) return 1;
  std::vector<char> text(size);
  for (size_t at = 0; at < size; at += read.size())
    std::copy_n(read.begin(), std::min(read.size(), size - at), text.begin() + at);

  std::string target = argv[4];
  std::string directory = target.substr(0, target.rfind('/') + 1);
  std::string temporary = target + ".floor.XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0 || !WriteAll(fd, text.data(), text.size()) || ::fsync(fd) != 0 || ::close(fd) != 0)
    return 1;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return 1;
  int dir = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return 1;
  ::close(dir);
  return 0;
}
