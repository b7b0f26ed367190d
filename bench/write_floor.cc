// The floor of a backup: what no backup of the same configuration can do
// with less work. It reads the profile files whole and issues the same write
// calls, of the same sizes and in the same order, as the backup it stands
// beside, taking the bytes from what it read.
//
// Usage: write_floor <plan> <output> <profile>...
// The plan is the write sizes, one 32-bit little-endian number each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "read_whole.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: write_floor <plan> <output> <profile>...\n");
    return 2;
  }
  std::vector<unsigned char> plan;
  if (!ReadWhole(argv[1], plan) || plan.size() % 4 != 0) {
    std::fprintf(stderr, "write_floor: bad plan %s\n", argv[1]);
    return 2;
  }
  std::vector<unsigned char> profiles;
  for (int i = 3; i < argc; ++i) {
    if (!ReadWhole(argv[i], profiles)) {
      std::fprintf(stderr, "write_floor: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "write_floor: cannot open %s\n", argv[2]);
    return 2;
  }
  size_t source = 0;
  for (size_t at = 0; at < plan.size(); at += 4) {
    uint32_t size = static_cast<uint32_t>(plan[at]) | static_cast<uint32_t>(plan[at + 1]) << 8 |
                    static_cast<uint32_t>(plan[at + 2]) << 16 |
                    static_cast<uint32_t>(plan[at + 3]) << 24;
    if (profiles.size() < size || source > profiles.size() - size) source = 0;
    if (size > profiles.size() ||
        ::write(fd, profiles.data() + source, size) != static_cast<ssize_t>(size)) {
      std::fprintf(stderr, "write_floor: write failed\n");
      return 1;
    }
    source += size;
  }
  return ::close(fd) == 0 ? 0 : 1;
}
