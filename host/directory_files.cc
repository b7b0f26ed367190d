/*
 * Makes files and directories that must survive a failure whole, and gives a run with child
 * processes its pipes, waiting, clocks and CPU count. A new file starts in CreateUniqueFile, which
 * builds a random name and moves a low descriptor out of the way; it is then filled, synced,
 * closed and renamed, and FlushDirectory makes the new name lasting. The state kept between calls
 * is the record of the newest unique file, which ListNewestUniqueFile switches on and which is
 * tied to a process id so that a forked child leaves its parent's entry alone.
 */
#include "host/directory_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>

#include "host/host_calls.h"
#include "host/temporary_files.h"

namespace {

constexpr int kUniqueNameAttempts = 100;
constexpr int kMostLinkHops = 40;  // as the kernel's own limit
constexpr size_t kFirstLinkCapacity = 256;
constexpr size_t kLargestWrite = size_t{1} << 30;  // far below what one write takes
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(sizeof kLetters - 1 == 62);

}  // namespace

// The second search skips a run of slashes: "a//b" gives "a" and "/a" gives "/". A trailing slash
// counts as a separator, so "a/b/" gives "a/b". The result is never empty, which InDirectory
// relies on.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// directory must not be empty, since its last character is read.
std::string InDirectory(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// Climbs from path towards the root until a directory can be made or exists, then comes back down.
// With only "a" present, "a/b/c" collects "a/b/c" and "a/b", stops at "a", and makes the two in
// reverse order.
bool MakeDirectories(const std::string& path, std::string* failed) {
  std::vector<std::string> missing;
  std::string at = path;
  for (;;) {
    if (host_calls.mkdir(at.c_str(), kNewDirectoryMode) == 0 || errno == EEXIST) break;
    if (errno != ENOENT) {
      *failed = at;
      return false;
    }
    missing.push_back(at);
    std::string parent = DirectoryOf(at);
    // "/" and "." are their own parents, so the climb has to end here or it would never stop.
    if (parent == at) {
      *failed = at;
      return false;
    }
    at = parent;
  }
  for (size_t i = missing.size(); i-- > 0;) {
    // Another process may have made this directory since the climb, which is as good as making it
    // here.
    if (host_calls.mkdir(missing[i].c_str(), kNewDirectoryMode) != 0 && errno != EEXIST) {
      *failed = missing[i];
      return false;
    }
  }
  return true;
}

int KeepAboveStandardStreams(int fd) {
  constexpr int kFirstFreeDescriptor = 3;
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  int moved = host_calls.fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  int error = errno;
  ::close(fd);
  // Restores the error of the failed move, which the close may have replaced.
  errno = error;
  return moved;
}

bool FollowLinks(const std::string& path, std::string* target) {
  std::string current = path;
  std::string link(kFirstLinkCapacity, '\0');
  // The bound is inclusive: 40 links can be followed and the last pass looks at what they end at.
  // A 41st link gives ELOOP.
  for (int hop = 0; hop <= kMostLinkHops; ++hop) {
    struct stat info;
    if (host_calls.lstat(current.c_str(), &info) != 0) {
      // A name that does not exist is a valid end, so a link to a file not yet made yields that
      // file's path.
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
      // readlink cuts a long target without an error, so only a result shorter than the buffer is
      // known to be whole. A target of 256 bytes fills the first buffer and is read again with
      // 512.
      if (static_cast<size_t>(size) < link.size()) break;
      link.resize(link.size() * 2);  // it may have been cut: read it again
    }
    std::string_view next(link.data(), static_cast<size_t>(size));
    // A relative target starts from the directory holding the link, not the working directory:
    // "/a/b" pointing to "../c" becomes "/a/../c".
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
  // Saved before the close, which may change errno, because the test below needs the error of
  // fsync.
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

OwnerAndMode TakeOwnerAndMode(int fd, const struct stat& old) {
  constexpr mode_t kPermissionBits = 07777;
  mode_t mode = old.st_mode & kPermissionBits;
  if (host_calls.fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return OwnerAndMode::kOwnerFailed;
    // Not permitted: the group alone may be, and set-id bits must not pass
    // to another owner.
    (void)host_calls.fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // An old mode of 06755 is thus applied as 0755.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  // Done after fchown, which can clear set-id bits; the other order could lose those that are to
  // be kept.
  return host_calls.fchmod(fd, mode) == 0 ? OwnerAndMode::kTaken : OwnerAndMode::kModeFailed;
}

int OpenDirectory(const std::string& path) {
  return KeepAboveStandardStreams(
      host_calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

bool AppendRandomLetters(std::string* name, const volatile sig_atomic_t* stop) {
  unsigned char random[kUniqueNameLetters];
  size_t have = 0;
  while (have < sizeof random) {
    // The source may give fewer bytes than asked for, so the loop goes on from where the last call
    // stopped.
    ssize_t got = host_calls.getrandom(random + have, sizeof random - have, 0);
    if (got < 0) {
      if (errno == EINTR && (stop == nullptr || *stop == 0)) continue;
      return false;
    }
    if (got == 0) {  // never for a source that works: no endless loop
      errno = EIO;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  // The subtraction leaves out the terminating NUL, so the remainder picks one of 62 characters: a
  // byte of 64 gives index 2, 'C'.
  for (unsigned char byte : random) *name += kLetters[byte % (sizeof kLetters - 1)];
  return true;
}

namespace {

bool list_newest = false;
TemporaryFile* newest = nullptr;
// The process that set newest. After a fork the child has a copy of the pointer but another id,
// which is how it knows the entry is not its own.
int newest_owner = 0;

void ListAsNewest(const std::string& path) {
  // Kept and put back at the end, so that listing a file does not disturb the errno its caller
  // sees.
  int error = errno;
  if (newest_owner == ::getpid()) ForgetTemporaryFile(newest);
  newest = nullptr;  // one a parent listed is the parent's
  newest_owner = ::getpid();
  try {
    TemporaryFile* entry = NewTemporaryFile();
    ListTemporaryFile(entry, path);
    newest = entry;
  } catch (const std::bad_alloc&) {
    // Unlisted: a signal may leave this one file.
  }
  errno = error;
}

}  // namespace

void ListNewestUniqueFile() { list_newest = true; }

int CreateUniqueFile(std::string_view path_prefix, std::string_view suffix, mode_t mode,
                     std::string* path, const volatile sig_atomic_t* stop) {
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    // Starts the name afresh, dropping the letters of an attempt that collided.
    path->assign(path_prefix);
    if (!AppendRandomLetters(path, stop)) return -1;
    path->append(suffix);
    int fd = host_calls.open(path->c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      fd = KeepAboveStandardStreams(fd);
      if (fd < 0) {
        // The new file would be left behind with no descriptor to it, so its name is removed, and
        // the error of the move is what the caller gets.
        int error = errno;
        (void)host_calls.unlink(path->c_str());
        errno = error;
        return -1;
      }
      if (list_newest) ListAsNewest(*path);
      return fd;
    }
    // Only a name already taken is worth another try; any other error would meet the next name
    // too.
    if (errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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
      // Without a stop flag an interruption always leads to another try; with one that is set,
      // EINTR is returned and part of the bytes may already be written.
      if (errno == EINTR && (stop == nullptr || *stop == 0)) continue;
      return errno;
    }
    // Taking no bytes without an error would make this loop endless, so it is reported as a lack
    // of space.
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

int MakePipe(int ends[2]) {
  if (host_calls.pipe(ends, O_CLOEXEC) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    ends[i] = KeepAboveStandardStreams(ends[i]);
    if (ends[i] < 0) {
      int error = errno;
      // KeepAboveStandardStreams has already closed the end it could not move, so only the other
      // one is left to close.
      if (ends[1 - i] >= 0) ::close(ends[1 - i]);
      return error;
    }
  }
  return 0;
}

// On false, data may already hold the first part of what was asked for. A count of 0 succeeds
// without reading.
bool ReadExactly(int fd, void* data, size_t count) {
  auto* bytes = static_cast<char*>(data);
  while (count > 0) {
    ssize_t got = host_calls.read(fd, bytes, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

int CurrentProcessId() { return ::getpid(); }

// parent has to be an id taken before the fork: a child that asks for its parent's id itself could
// already get that of the process that adopted it.
void EndWithParent(int parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have ended before the request took hold.
  if (::getppid() != parent) ::_exit(1);
}

void WaitReadable(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready) {
  std::vector<pollfd> polled(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) polled[i] = pollfd{fds[i], POLLIN, 0};
  ready->assign(fds.size(), false);
  int count;
  do {
    count = ::poll(polled.data(), polled.size(), timeout_ms);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return;
  // Any event counts, not just POLLIN: a hang-up or an error also marks the descriptor ready, so
  // the caller reads it and finds the end.
  for (size_t i = 0; i < fds.size(); ++i) (*ready)[i] = polled[i].revents != 0;
}

int UsableCpuCount() {
  cpu_set_t set;
  // The affinity mask respects a limit put on this process, which the count of online CPUs does
  // not; that count serves only when the mask cannot be read.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::string UtcTimeNow() {
  // Computed from the seconds alone: the C library's broken-down time reads
  // the time zone files, which would take a closed standard stream's
  // descriptor, and a UTC time needs none of them.
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  // Splits the time into whole days and a remainder: 90061 seconds after the epoch is day 1 and
  // 3661 seconds, shown as 1970-01-02T01:01:01Z.
  auto day = floor<days>(now);
  year_month_day date{day};
  hh_mm_ss<seconds> time{now - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

long long MonotonicMilliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before the multiplication; the nanoseconds are cut, not rounded, so 2 s and 5999999 ns
  // give 2005.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t taken = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (taken < 0 && errno == EINTR) continue;
    // A failed write drops the rest without a word, as there is no other stream to report it on.
    if (taken <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
}
