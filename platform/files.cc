#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host_calls.h"
#include "platform/process.h"
#include "platform/profile_store_internal.h"

namespace {

constexpr int kFirstFreeDescriptor = 3;  // 0 to 2 are the standard streams
constexpr int kStandardOutput = 1;
constexpr mode_t kNewFileMode = 0666;  // the umask takes off what it must
constexpr int kHighestHandle = UINT16_MAX;

struct OutputFile {
  bool regular = false;
  uint64_t written = 0;  // bytes taken since the open
  std::string path;
};

std::map<uint16_t, OutputFile> open_files;
constexpr uint16_t kNoHandle = 0;

// Notes why the open of path failed: the system's error, or a reason of
// the host layer's own. Returns no handle.
uint16_t Refuse(const char* path, int error, const char* reason = nullptr) {
  last_output_file_failure = {path, error, reason};
  return 0;
}

// Closes a descriptor that cannot serve as the backup file and notes why;
// returns no handle.
uint16_t Reject(int fd, const char* path, int error, const char* reason = nullptr) {
  ::close(fd);
  return Refuse(path, error, reason);
}

// A descriptor 0 to 2 would make a handle of 0 (or stand in for a standard
// stream): move it above them.
int MoveAboveStandardStreams(int fd) {
  if (fd >= kFirstFreeDescriptor) return fd;
  int moved = host_calls.fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// The backup file of a forked child: bytes kept in memory, its position the
// bytes written so far. One handle, never a descriptor's.
constexpr uint16_t kMemorySinkHandle = UINT16_MAX;
constexpr size_t kFirstSinkCapacity = 16 * 1024;

struct MemorySink {
  bool active = false;
  char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  std::string path;  // as the open named it
};

MemorySink memory_sink;

bool IsMemorySink(uint16_t handle) { return memory_sink.active && handle == kMemorySinkHandle; }

// Appends count bytes; -1 when memory for them cannot be had, as a full disk
// takes nothing.
int64_t WriteMemorySink(const void* data, uint32_t count) {
  if (memory_sink.capacity - memory_sink.size < count) {
    size_t capacity = memory_sink.capacity == 0 ? kFirstSinkCapacity : memory_sink.capacity;
    while (capacity - memory_sink.size < count) capacity *= 2;
    void* larger = std::realloc(memory_sink.bytes, capacity);
    if (larger == nullptr) {
      last_output_file_failure = {memory_sink.path, ENOMEM, nullptr, -1, count};
      return -1;
    }
    memory_sink.bytes = static_cast<char*>(larger);
    memory_sink.capacity = capacity;
  }
  std::memcpy(memory_sink.bytes + memory_sink.size, data, count);
  memory_sink.size += count;
  return count;
}

// Whether standard output is the same open file as info (a pipe included).
bool IsStandardOutput(const struct stat& info) {
  struct stat output;
  return host_calls.fstat(kStandardOutput, &output) == 0 && output.st_dev == info.st_dev &&
         output.st_ino == info.st_ino;
}

}  // namespace

OutputFileNote last_output_file_failure;

void OutputFilesToMemory() {
  memory_sink.active = true;
  memory_sink.size = 0;
}

std::string_view MemorySinkBytes() { return std::string_view(memory_sink.bytes, memory_sink.size); }

uint16_t OpenOutputFile(const char* path) {
  if (memory_sink.active) {
    memory_sink.size = 0;  // emptied, as a file is
    memory_sink.path = path;
    return kMemorySinkHandle;
  }
  IgnoreWriteSignals();
  // What needs memory comes first, so that a shortage of memory ends the run
  // before anything is opened or emptied; re-keying a map node takes none.
  auto entry = open_files.extract(open_files.try_emplace(kNoHandle).first);
  entry.mapped().path = path;
  std::string profiles[2];
  ProfileFilePaths(profiles);
  constexpr const char* kIsProfile[] = {"it is the system profile", "it is the user profile"};
  int fd = host_calls.open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kNewFileMode);
  if (fd < 0) return Refuse(path, errno);
  fd = MoveAboveStandardStreams(fd);
  if (fd < 0) return Refuse(path, errno);
  if (fd > kHighestHandle) return Reject(fd, path, 0, "its descriptor is above 65535");

  struct stat info;
  if (host_calls.fstat(fd, &info) != 0) return Reject(fd, path, errno);
  OutputFile& file = entry.mapped();
  file.regular = S_ISREG(info.st_mode);
  // Asked after the open, so that a profile file that did not exist (and is
  // now the empty file just created, an empty profile as before) counts too.
  for (int i = 0; i < 2; ++i) {
    struct stat other;
    if (file.regular && !profiles[i].empty() && host_calls.stat(profiles[i].c_str(), &other) == 0 &&
        other.st_dev == info.st_dev && other.st_ino == info.st_ino)
      return Reject(fd, path, 0, kIsProfile[i]);
  }
  if (file.regular) {
    // Lock before emptying, so a second backup to the same path destroys
    // nothing. A file system without locks is written unlocked.
    if (host_calls.flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      return Reject(fd, path, 0, "another backup is writing it");
    if (host_calls.ftruncate(fd, 0) != 0) return Reject(fd, path, errno);
  }
  // The backup's bytes must stay pure: the console's text moves aside.
  if (IsStandardOutput(info)) ConsoleUseStandardError();
  uint16_t handle = static_cast<uint16_t>(fd);
  entry.key() = handle;
  open_files.insert(std::move(entry));
  return handle;
}

int64_t WriteOutputFile(uint16_t handle, const void* data, uint32_t count) {
  if (count == 0) return 0;
  if (IsMemorySink(handle)) return WriteMemorySink(data, count);
  ssize_t taken = host_calls.write(handle, data, count);
  OutputFile& file = open_files[handle];
  if (taken != static_cast<ssize_t>(count)) [[unlikely]]
    last_output_file_failure = {file.path, taken < 0 ? errno : 0, nullptr, taken, count};
  if (taken < 0) return -1;
  file.written += static_cast<uint64_t>(taken);
  return taken;
}

uint64_t OutputFilePosition(uint16_t handle) {
  if (IsMemorySink(handle)) return memory_sink.size;
  const OutputFile& file = open_files[handle];
  // Only a regular file has an offset that matches what a reader sees; a pipe
  // or a device is read as a stream of the bytes written.
  if (file.regular) {
    off_t offset = host_calls.lseek(handle, 0, SEEK_CUR);
    if (offset >= 0) return static_cast<uint64_t>(offset);
  }
  return file.written;
}

int CloseOutputFile(uint16_t handle) {
  if (IsMemorySink(handle)) return 1;
  auto entry = open_files.extract(handle);
  if (host_calls.close(handle) == 0) return 1;
  int error = errno;
  last_output_file_failure = {entry ? entry.mapped().path : std::string(), error};
  return 0;
}

std::string_view OutputFilePath(uint16_t handle) {
  if (IsMemorySink(handle)) return memory_sink.path;
  auto file = open_files.find(handle);
  return file == open_files.end() ? std::string_view() : std::string_view(file->second.path);
}
