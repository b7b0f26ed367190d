#include "host/directory_listing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "host/host_calls.h"

int ListDirectory(const std::string& directory, std::vector<std::string>* names) {
  // Non-blocking, so that a pipe planted under the name cannot hold the open.
  int fd = host_calls.open(directory.c_str(),
                           O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return errno;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    int error = errno;
    host_calls.close(fd);
    return error;
  }
  // Closed however the listing ends, a shortage of memory (bad_alloc) included.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream);
    if (entry == nullptr) return errno;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
}

bool IsRegularFileNoLinks(const std::string& path) {
  struct stat info;
  return host_calls.lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
