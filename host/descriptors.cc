/*
 * Wraps system calls on descriptors and file names so that callers get plain results: 0 or an
 * errno value, or else a descriptor or byte count with -1 and errno set. No state is kept between
 * calls, so the order is the caller's. To replace a file, its bytes go through WriteWhole, then
 * SyncFile and CloseFile, with RenameFile last.
 */
#include "host/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/host_calls.h"

namespace {

constexpr size_t kLargestWrite = size_t{1} << 30;  // far below what one write takes

}  // namespace

int KeepAboveStandardStreams(int fd) {
  constexpr int kFirstFreeDescriptor = 3;
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  int moved = host_calls.fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  // The close may overwrite errno, so the value fcntl left is put back for the caller; fd is
  // closed whether or not the move worked.
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

OwnerAndMode TakeOwnerAndMode(int fd, const struct stat& old) {
  constexpr mode_t kPermissionBits = 07777;
  mode_t mode = old.st_mode & kPermissionBits;
  if (host_calls.fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return OwnerAndMode::kOwnerFailed;
    // Not permitted: the group alone may be, and set-id bits must not pass
    // to another owner.
    (void)host_calls.fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // For example, an old mode of 04755 becomes 0755.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  // The mode comes after the owner because a change of owner can clear set-id bits that were set
  // earlier.
  return host_calls.fchmod(fd, mode) == 0 ? OwnerAndMode::kTaken : OwnerAndMode::kModeFailed;
}

int OpenAnonymousFile(const std::string& directory) {
  return KeepAboveStandardStreams(
      host_calls.open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

long ReadSome(int fd, void* data, size_t count) {
  for (;;) {
    ssize_t got = host_calls.read(fd, data, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int RewindFile(int fd) { return host_calls.lseek(fd, 0, SEEK_SET) < 0 ? errno : 0; }

int WriteWhole(int fd, std::string_view bytes, const volatile sig_atomic_t* stop) {
  while (!bytes.empty()) {
    ssize_t taken = host_calls.write(fd, bytes.data(), std::min(bytes.size(), kLargestWrite));
    if (taken < 0) {
      if (errno == EINTR && (stop == nullptr || *stop == 0)) continue;
      return errno;
    }
    // A write that takes nothing and reports no error would repeat for ever, so it counts as a
    // full disk.
    if (taken == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
  return 0;
}

int SyncFile(int fd) { return host_calls.fsync(fd) == 0 ? 0 : errno; }

int SyncFileSystem(int fd) { return host_calls.syncfs(fd) == 0 ? 0 : errno; }

int CloseFile(int fd) { return host_calls.close(fd) == 0 ? 0 : errno; }

int RenameFile(const std::string& from, const std::string& to) {
  return host_calls.rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) { return host_calls.unlink(path.c_str()) == 0 ? 0 : errno; }
