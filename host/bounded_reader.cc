#include "host/bounded_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "host/descriptors.h"
#include "host/host_calls.h"
#include "host/large_block.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kStandardInput = 0;

// Reads once more into the spare room behind the bytes held: at least what is
// still missing of count, at most what tells the limit apart.
int ReadMore(BackupInput* input, size_t missing) {
  bool holding = !input->regular && !input->held_lost;
  if (!holding && input->begin > 0) {
    input->bytes.erase(0, input->begin);
    input->begin = 0;
  }
  size_t want = static_cast<size_t>(
      std::min<uint64_t>(std::max(missing, kReadChunk), input->limit + 1 - input->read));
  size_t old_size = input->bytes.size();
  try {
    input->bytes.resize(old_size + want);
  } catch (const std::bad_alloc&) {
    if (input->regular || input->held_lost) return ENOMEM;
    input->held_lost = true;  // go on checking; the second read is lost
    return ReadMore(input, missing);
  }
  for (;;) {
    ssize_t got = host_calls.read(input->fd, input->bytes.data() + old_size, want);
    if (got < 0 && errno == EINTR) continue;
    int error = errno;
    input->bytes.resize(old_size + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) return error;
    if (got == 0) input->at_end = true;
    input->read += static_cast<uint64_t>(got);
    return 0;
  }
}

}  // namespace

BackupInput::~BackupInput() {
  if (owned && fd >= 0) host_calls.close(fd);
}

int OpenBackupInput(const char* path, uint64_t limit, BackupInput* input) {
  input->limit = limit;
  if (path == nullptr) {
    input->fd = kStandardInput;
  } else {
    input->fd = KeepAboveStandardStreams(host_calls.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0));
    if (input->fd < 0) return errno;
    input->owned = true;
  }
  struct stat info;
  if (host_calls.fstat(input->fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;
  int64_t start = host_calls.lseek(input->fd, 0, SEEK_CUR);
  if (start < 0) return 0;  // read as a stream, held
  input->regular = true;
  input->start = start;
  input->size = info.st_size > start ? static_cast<uint64_t>(info.st_size - start) : 0;
  return input->size > limit ? kReadTooLarge : 0;
}

int PeekBackupInput(BackupInput* input, size_t count, std::string_view* bytes) {
  while (input->bytes.size() - input->begin < count && !input->at_end &&
         input->read <= input->limit) {
    if (int failure = ReadMore(input, count - (input->bytes.size() - input->begin))) {
      *bytes = std::string_view();
      return failure;
    }
  }
  *bytes = std::string_view(input->bytes).substr(input->begin, count);
  if (input->offset + count > input->limit && input->read > input->limit) return kReadTooLarge;
  return 0;
}

void AdvanceBackupInput(BackupInput* input, size_t count) {
  input->begin += count;
  input->offset += count;
}

int RewindBackupInput(BackupInput* input) {
  if (input->regular) {
    if (host_calls.lseek(input->fd, input->start, SEEK_SET) < 0) return errno;
    input->bytes.clear();
    input->read = 0;
    input->at_end = false;
  } else if (input->held_lost) {
    return ENOMEM;
  }
  input->begin = 0;
  input->offset = 0;
  return 0;
}

int ReadBackupFile(const char* path, uint64_t limit, std::string* bytes) {
  bytes->clear();
  BackupInput input;
  int failure = OpenBackupInput(path, limit, &input);
  try {
    // Room for the known size and one more piece: the read sees the end
    // without growing the bytes held.
    if (failure == 0 && input.regular) {
      input.bytes.reserve(input.size + kReadChunk);
      PrepareLargeRoom(input.bytes.data(), input.size, true);
    }
    std::string_view seen;
    while (failure == 0 && !input.at_end && !input.held_lost)
      failure = PeekBackupInput(&input, input.bytes.size() + kReadChunk, &seen);
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  if (failure == 0 && input.held_lost) failure = ENOMEM;
  if (failure == 0) {
    *bytes = std::move(input.bytes);
    // The room past the end, kept for the read that saw it, goes where it
    // weighs: a copy of a large file would cost more than its last piece.
    if (bytes->capacity() - bytes->size() > bytes->size() / 8) bytes->shrink_to_fit();
  }
  return failure;
}

int ReadRegularFileNoLinks(const char* path, uint64_t limit, std::string* bytes) {
  bytes->clear();
  // Non-blocking, so that a planted pipe cannot hold the open.
  int fd = KeepAboveStandardStreams(
      host_calls.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (fd < 0) return errno == ELOOP ? kReadNotRegular : errno;
  struct stat info;
  int failure = host_calls.fstat(fd, &info) != 0 ? errno : 0;
  if (failure == 0 && !S_ISREG(info.st_mode)) failure = kReadNotRegular;
  if (failure == 0 && static_cast<uint64_t>(info.st_size) > limit) failure = kReadTooLarge;
  try {
    // One byte past the limit tells a file that grew from one that did not.
    if (failure == 0) bytes->reserve(static_cast<size_t>(info.st_size) + 1);
    while (failure == 0) {
      size_t held = bytes->size();
      size_t room = bytes->capacity() - held;
      size_t want = static_cast<size_t>(std::min<uint64_t>(room > 0 ? room : kReadChunk,
                                                           limit + 1 - held));
      bytes->resize(held + want);
      ssize_t got = host_calls.read(fd, bytes->data() + held, want);
      int error = errno;
      bytes->resize(held + static_cast<size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && error == EINTR) continue;
      if (got < 0) failure = error;
      if (got <= 0) break;
      if (bytes->size() > limit) failure = kReadTooLarge;
    }
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  host_calls.close(fd);
  if (failure != 0) bytes->clear();
  return failure;
}

bool IsDirectoryPath(const char* path) {
  struct stat info;
  return host_calls.stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

const char* ReadFailureText(int failure) {
  if (failure == kReadTooLarge) return "File too large";
  if (failure == kReadNotRegular) return "not a regular file (a symbolic link or a special file)";
  return std::strerror(failure);
}
