// Reads a file whole, for the floor programs of bench/run.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

// Appends the bytes of path to out. A missing file is an error, or no bytes
// where missing_is_empty; a short read keeps what was read.
template <typename Byte>
bool ReadWhole(const char* path, std::vector<Byte>& out, bool missing_is_empty = false) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return missing_is_empty && errno == ENOENT;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  size_t start = out.size();
  out.resize(start + static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < static_cast<size_t>(info.st_size)) {
    ssize_t got = ::read(fd, out.data() + start + done, static_cast<size_t>(info.st_size) - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(start + done);
  ::close(fd);
  return true;
}
