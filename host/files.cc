#include "host/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/console.h"
#include "host/descriptors.h"
#include "host/paths.h"
#include "host/unique_files.h"
#include "host/host_calls.h"
#include "host/large_block.h"
#include "host/this_process.h"
#include "host/temporary_files.h"

namespace {

constexpr int kStandardOutput = 1;
constexpr mode_t kTemporaryMode = 0600;   // until it takes the old file's mode
constexpr size_t kLongestFileName = 255;  // NAME_MAX on the file systems Linux has
constexpr std::string_view kReplacementSuffix = ".tmp";
constexpr int kHighestHandle = UINT16_MAX;

struct OutputFile {
  bool regular = false;
  uint64_t written = 0;  // bytes taken since the open
  std::string path;
  // A regular file or a missing one is replaced at the close: the records go
  // to a temporary file beside its target (the end of path's links).
  TemporaryFile* temporary = nullptr;
  std::string target;
  std::string directory;  // the target's
  int old_fd = -1;        // the file replaced, locked while the backup is made; -1: none
  struct stat old_info {};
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

// The backup file of a forked child: bytes kept in memory, its position the
// bytes written so far. One handle, never a descriptor's.
constexpr uint16_t kMemorySinkHandle = UINT16_MAX;
constexpr size_t kFirstSinkCapacity = 16 * 1024;

struct MemorySink {
  bool active = false;
  char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  size_t expected = 0;  // the room the first write takes
  std::string path;     // as the open named it
};

MemorySink memory_sink;

bool IsMemorySink(uint16_t handle) { return memory_sink.active && handle == kMemorySinkHandle; }

// Appends count bytes; -1 when memory for them cannot be had, as a full disk
// takes nothing.
int64_t WriteMemorySink(const void* data, uint32_t count) {
  if (memory_sink.capacity - memory_sink.size < count) {
    size_t capacity = memory_sink.capacity == 0 ? std::max(kFirstSinkCapacity, memory_sink.expected)
                                                : memory_sink.capacity;
    while (capacity - memory_sink.size < count) capacity *= 2;
    void* larger = host_calls.reallocate(memory_sink.bytes, capacity);
    if (larger == nullptr) {
      last_output_file_failure = {memory_sink.path, ENOMEM, nullptr, -1, count};
      return -1;
    }
    memory_sink.bytes = static_cast<char*>(larger);
    memory_sink.capacity = capacity;
    PrepareLargeRoom(memory_sink.bytes + memory_sink.size, capacity - memory_sink.size, false);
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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path names a descriptor that is open already (a standard stream,
// a pipe handed over as /dev/fd/N): written as it is, never replaced.
bool NamesOpenDescriptor(std::string_view path) {
  if (path.starts_with("/dev/fd/") || path.starts_with("/dev/std")) return true;
  if (!path.starts_with("/proc/")) return false;
  size_t slash = path.find('/', sizeof "/proc/" - 1);
  return slash != std::string_view::npos && path.substr(slash).starts_with("/fd/");
}

// Whether the kept file at kept_path is where target, a file that does not
// exist yet, would be made: the same directory and the same name.
bool WouldBeKeptFile(const std::string& target, const std::string& kept_path) {
  std::string kept_target;
  if (kept_path.empty() || !FollowLinks(kept_path, &kept_target)) return false;
  if (BaseOf(kept_target) != BaseOf(target)) return false;
  struct stat directory, kept_directory;
  return host_calls.stat(DirectoryOf(target).c_str(), &directory) == 0 &&
         host_calls.stat(DirectoryOf(kept_target).c_str(), &kept_directory) == 0 &&
         SameFile(directory, kept_directory);
}

// The start of the name of the temporary file that replaces target: hidden,
// named after it where the name fits.
std::string ReplacementPrefix(const std::string& directory, const std::string& target) {
  std::string name = "." + BaseOf(target) + ".";
  if (name.size() + kUniqueNameLetters + kReplacementSuffix.size() > kLongestFileName)
    name = ".vestril.";
  return InDirectory(directory, name);
}

// Creates the temporary file of prefix (its path into *path, which has room
// for it) and lists it in entry. Returns its descriptor, or -1 with errno.
int CreateReplacement(const std::string& prefix, mode_t mode, std::string* path,
                      TemporaryFile* entry) {
  int fd = CreateUniqueFile(prefix, kReplacementSuffix, mode, path);
  if (fd >= 0) ListTemporaryFile(entry, std::move(*path));
  return fd;
}

// The file system refuses a new file in the directory, but the file itself
// may be written.
bool RefusesNewFiles(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Notes a failure at the close; takes no memory, the note's path having room.
void NoteCloseFailure(const OutputFile& file, int error) {
  OutputFileNote& note = last_output_file_failure;
  note.path.assign(file.path);
  note.error = error;
  note.reason = nullptr;
  note.taken = 0;
  note.asked = 0;
}

// Removes file's replacement and lets the old file go, untouched.
void DropReplacement(OutputFile& file) {
  (void)host_calls.unlink(TemporaryFilePath(file.temporary).c_str());
  ForgetTemporaryFile(file.temporary);
  file.temporary = nullptr;
  if (file.old_fd >= 0) host_calls.close(file.old_fd);
  file.old_fd = -1;
}

// Flushes the replacement in fd, closes it and renames it over the target,
// then flushes the directory. False with the failure noted; the replacement
// is removed then, unless only the directory's flush failed.
bool PutReplacementInPlace(OutputFile& file, int fd) {
  bool done = host_calls.fsync(fd) == 0 &&
              (file.old_fd < 0 || TakeOwnerAndMode(fd, file.old_info) == OwnerAndMode::kTaken);
  int error = errno;
  if (host_calls.close(fd) != 0 && done) {
    done = false;
    error = errno;
  }
  const char* temporary = TemporaryFilePath(file.temporary).c_str();
  if (done && host_calls.rename(temporary, file.target.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    NoteCloseFailure(file, error);
    DropReplacement(file);
    return false;
  }
  ForgetTemporaryFile(file.temporary);
  file.temporary = nullptr;
  if (file.old_fd >= 0) host_calls.close(file.old_fd);
  file.old_fd = -1;
  if (!FlushDirectory(file.directory)) {
    NoteCloseFailure(file, errno);
    return false;
  }
  return true;
}

}  // namespace

OutputFileNote last_output_file_failure;

void ExpectOutputFileSize(size_t size) { memory_sink.expected = size; }

void OutputFilesToMemory() {
  memory_sink.active = true;
  memory_sink.size = 0;
}

std::string_view MemorySinkBytes() { return std::string_view(memory_sink.bytes, memory_sink.size); }

uint16_t OpenOutputFile(const char* path, KeptFilesSource kept_files) {
  if (memory_sink.active) {
    memory_sink.size = 0;  // emptied, as a file is
    memory_sink.path = path;
    return kMemorySinkHandle;
  }
  IgnoreWriteSignals();
  // What needs memory comes first, so that a shortage of memory ends the run
  // before anything is opened or made; re-keying a map node takes none.
  auto entry = open_files.extract(open_files.try_emplace(kNoHandle).first);
  OutputFile& file = entry.mapped();
  file.path = path;
  // A failure's note then takes the path without memory of its own.
  last_output_file_failure.path.reserve(file.path.size());
  KeptFile kept[kKeptFiles];
  kept_files(kept);
  std::unique_ptr<TemporaryFile, void (*)(TemporaryFile*)> temporary(NewTemporaryFile(),
                                                                     ForgetTemporaryFile);
  bool open_already = NamesOpenDescriptor(path);
  std::string prefix, temporary_path;
  if (!open_already) {
    if (!FollowLinks(path, &file.target)) return Refuse(path, errno);
    file.directory = DirectoryOf(file.target);
    prefix = ReplacementPrefix(file.directory, file.target);
    temporary_path.reserve(prefix.size() + kUniqueNameLetters + kReplacementSuffix.size());
  }

  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (open_already ? O_CREAT : 0);
  int fd = host_calls.open(path, flags, kNewFileMode);
  if (fd < 0 && errno == ENOENT && !open_already) {
    // Nothing there yet: the backup is made beside where it goes, and the
    // path stays missing until it is whole.
    for (const KeptFile& other : kept)
      if (WouldBeKeptFile(file.target, other.path)) return Refuse(path, 0, other.reason);
    fd = CreateReplacement(prefix, kNewFileMode, &temporary_path, temporary.get());
    if (fd < 0) return Refuse(path, errno);
    file.temporary = temporary.release();
    if (fd > kHighestHandle) {
      DropReplacement(file);
      return Reject(fd, path, 0, "its descriptor is above 65535");
    }
    file.regular = true;
    entry.key() = static_cast<uint16_t>(fd);
    open_files.insert(std::move(entry));
    return static_cast<uint16_t>(fd);
  }
  if (fd < 0) return Refuse(path, errno);
  // A descriptor 0 to 2 would make a handle of 0 (or stand in for a
  // standard stream).
  fd = KeepAboveStandardStreams(fd);
  if (fd < 0) return Refuse(path, errno);
  if (fd > kHighestHandle) return Reject(fd, path, 0, "its descriptor is above 65535");

  struct stat info;
  if (host_calls.fstat(fd, &info) != 0) return Reject(fd, path, errno);
  file.regular = S_ISREG(info.st_mode);
  // Asked after the open, so that a profile file that did not exist (and is
  // now the empty file just created, an empty profile as before) counts too.
  for (const KeptFile& other : kept) {
    struct stat kept_info;
    if (file.regular && !other.path.empty() &&
        host_calls.stat(other.path.c_str(), &kept_info) == 0 && SameFile(kept_info, info))
      return Reject(fd, path, 0, other.reason);
  }
  int handle_fd = fd;
  if (file.regular) {
    // Locked for as long as the backup is made, so that a second backup to
    // the same path destroys nothing. A file system without locks is
    // written unlocked.
    if (host_calls.flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      return Reject(fd, path, 0, "another backup is writing it");
    // A path whose links end elsewhere than at the file opened (a link
    // into /proc) is written where it was opened.
    struct stat at_target;
    bool replace = !open_already && host_calls.lstat(file.target.c_str(), &at_target) == 0 &&
                   SameFile(at_target, info);
    if (replace) {
      handle_fd = CreateReplacement(prefix, kTemporaryMode, &temporary_path, temporary.get());
      if (handle_fd < 0 && !RefusesNewFiles(errno)) return Reject(fd, path, errno);
      if (handle_fd >= 0) {
        file.temporary = temporary.release();
        file.old_fd = fd;
        file.old_info = info;
        if (handle_fd > kHighestHandle) {
          DropReplacement(file);
          return Reject(handle_fd, path, 0, "its descriptor is above 65535");
        }
      } else {
        handle_fd = fd;
      }
    }
    // Where no replacement can be made, the file is written in place.
    if (file.temporary == nullptr && !open_already && host_calls.ftruncate(fd, 0) != 0)
      return Reject(fd, path, errno);
  }
  // The backup's bytes must stay pure: the console's text moves aside.
  if (IsStandardOutput(info)) ConsoleUseStandardError();
  uint16_t handle = static_cast<uint16_t>(handle_fd);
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
  if (entry && entry.mapped().temporary != nullptr)
    return PutReplacementInPlace(entry.mapped(), handle) ? 1 : 0;
  if (host_calls.close(handle) == 0) return 1;
  int error = errno;
  last_output_file_failure = {entry ? entry.mapped().path : std::string(), error};
  return 0;
}

void DiscardOutputFile(uint16_t handle) {
  if (IsMemorySink(handle)) return;
  auto entry = open_files.extract(handle);
  if (!entry) return;  // closed already
  host_calls.close(handle);
  if (entry && entry.mapped().temporary != nullptr) DropReplacement(entry.mapped());
}

std::string_view OutputFilePath(uint16_t handle) {
  if (IsMemorySink(handle)) return memory_sink.path;
  auto file = open_files.find(handle);
  return file == open_files.end() ? std::string_view() : std::string_view(file->second.path);
}
