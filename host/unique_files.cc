/*
 * Makes a file by drawing random letters for its name and opening it with O_EXCL, so that a taken
 * name fails and leads to a new draw. Once ListNewestUniqueFile has set its flag, each file made
 * takes the place of the one before in the temporary file list.
 */
#include "host/unique_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "host/descriptors.h"
#include "host/host_calls.h"
#include "host/temporary_files.h"

namespace {

constexpr int kUniqueNameAttempts = 100;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(sizeof kLetters - 1 == 62);

}  // namespace

bool AppendRandomLetters(std::string* name, const volatile sig_atomic_t* stop) {
  unsigned char random[kUniqueNameLetters];
  size_t have = 0;
  while (have < sizeof random) {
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
  // The remainder by 62 picks the letter: 0 gives A, 61 gives 9, and 65 wraps to 3, which gives D.
  for (unsigned char byte : random) *name += kLetters[byte % (sizeof kLetters - 1)];
  return true;
}

namespace {

bool list_newest = false;
TemporaryFile* newest = nullptr;
int newest_owner = 0;

void ListAsNewest(const std::string& path) {
  int error = errno;
  // Only an entry this process made is released; after a fork newest still points to the parent's
  // and is just dropped.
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
    path->assign(path_prefix);
    if (!AppendRandomLetters(path, stop)) return -1;
    path->append(suffix);
    int fd = host_calls.open(path->c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      fd = KeepAboveStandardStreams(fd);
      if (fd < 0) {
        // The file exists by now, so it is removed, and errno is kept across the unlink.
        int error = errno;
        (void)host_calls.unlink(path->c_str());
        errno = error;
        return -1;
      }
      if (list_newest) ListAsNewest(*path);
      return fd;
    }
    // Only a taken name is worth another try; other errors, such as a missing directory, come back
    // at once.
    if (errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}
