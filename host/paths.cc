/*
 * Splits and joins path text without touching the disk, and makes, follows, opens and flushes
 * paths through the host_calls table. DirectoryOf gives MakeDirectories the parents it climbs to
 * and, with InDirectory, lets FollowLinks resolve relative links.
 */
#include "host/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/descriptors.h"
#include "host/host_calls.h"

namespace {

constexpr int kMostLinkHops = 40;  // as the kernel's own limit
constexpr size_t kFirstLinkCapacity = 256;

}  // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A run of slashes counts as one: a//b gives a, /usr gives /, and a/b/ gives a/b.
  size_t end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InDirectory(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

bool MakeDirectories(const std::string& path, std::string* failed) {
  std::vector<std::string> missing;
  std::string at = path;
  // Climbs until a directory exists or can be made, noting those whose parent is missing. With
  // nothing of a/b/c there, a/b/c and a/b are noted and a is made.
  for (;;) {
    if (host_calls.mkdir(at.c_str(), kNewDirectoryMode) == 0 || errno == EEXIST) break;
    if (errno != ENOENT) {
      *failed = at;
      return false;
    }
    missing.push_back(at);
    std::string parent = DirectoryOf(at);
    if (parent == at) {
      *failed = at;
      return false;
    }
    at = parent;
  }
  // Goes back down from the last one noted; EEXIST covers a directory another process made
  // meanwhile.
  for (size_t i = missing.size(); i-- > 0;) {
    if (host_calls.mkdir(missing[i].c_str(), kNewDirectoryMode) != 0 && errno != EEXIST) {
      *failed = missing[i];
      return false;
    }
  }
  return true;
}

bool FollowLinks(const std::string& path, std::string* target) {
  std::string current = path;
  std::string link(kFirstLinkCapacity, '\0');
  // Hops 0 to 40 allow 40 links and a last lstat of what they lead to; a 41st link gives ELOOP.
  for (int hop = 0; hop <= kMostLinkHops; ++hop) {
    struct stat info;
    if (host_calls.lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return false;
      *target = current;
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      *target = current;
      return true;
    }
    ssize_t size;
    for (;;) {
      size = host_calls.readlink(current.c_str(), link.data(), link.size());
      if (size < 0) return false;
      // readlink does not report a cut, so a full buffer is suspect: 255 bytes are taken, 256
      // cause a retry with 512.
      if (static_cast<size_t>(size) < link.size()) break;
      link.resize(link.size() * 2);  // it may have been cut: read it again
    }
    // A relative target counts from the link's own directory: /a/b leading to ../c becomes
    // /a/../c.
    std::string_view next(link.data(), static_cast<size_t>(size));
    current = !next.empty() && next[0] == '/' ? std::string(next)
                                              : InDirectory(DirectoryOf(current), next);
  }
  errno = ELOOP;
  return false;
}

bool FlushDirectory(const std::string& directory) {
  int fd = KeepAboveStandardStreams(
      host_calls.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (fd < 0) return false;
  int flushed = host_calls.fsync(fd);
  // close may change errno, so the one from fsync is kept first.
  int error = errno;
  host_calls.close(fd);
  // A file system that cannot flush a directory keeps its entries some
  // other way.
  if (flushed != 0 && error != EINVAL) {
    errno = error;
    return false;
  }
  return true;
}

int OpenDirectory(const std::string& path) {
  return KeepAboveStandardStreams(
      host_calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}
