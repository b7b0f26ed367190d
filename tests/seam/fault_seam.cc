// Fault seam, linked only into the test programs (vestril-faults,
// vestril-inspect-faults, vestril-restore-faults, vestril-backup-all-faults).
// Before main runs it reads VESTRIL_FAULTS, a comma-separated list of
// kind=N, and wraps the host-call and print-call tables so that the Nth call
// of that kind fails; kind=N:E fails it with errno E instead of the kind's
// own. The system calls (errno of a failure):
//   open             the open of a file for writing, the backup file (EACCES)
//   open-read        an open for reading: a profile, a backup being read (EACCES)
//   read (EIO), fstat (EIO), stat (EACCES), lstat (EACCES), fcntl (EMFILE),
//   flock (EWOULDBLOCK: another holder), ftruncate (EIO), fsync (EIO),
//   fchmod (EPERM), fchown (EPERM), rename (EACCES), link (EACCES),
//   unlink (EACCES), mkdir (EACCES), readlink (EACCES), mmap (ENOMEM),
//   getrandom (EIO), pipe (EMFILE), fork (EAGAIN), syncfs (EIO)
//   waitpid          the wait for a child fails, the child left unreaped (ECHILD)
//   writev           a child's write of what it hands back fails (EPIPE)
//   poll             the wait for a child's pipe to turn readable fails (ENOMEM)
//   write            the write fails (ENOSPC): the backup file's, the
//                    console's and standard error's alike
//   shortwrite       the write takes one byte less than asked
//   lseek            the position query fails (ESPIPE)
//   close            the close reports failure, the descriptor closed (EIO)
// and the other kinds, the print system's services (print_calls) among them:
//   alloc=N          the heap allocation yields null
//   realloc=N        the growth of a heap block (a child's backup file in
//                    memory) yields null, the block kept as it was (ENOMEM)
//   profile=N        the profile read (size or item) fails
//   spooler=N        the spooler call returns a status of its own failures
//   spooler-empty=N  the spooler call returns 0 with a needed size of 0
//   resource=ID      the text with that id cannot be loaded
//   lseek-shift=K    every position query that succeeds answers K bytes past
//                    the true offset (a backup past 4 GiB without writing one)
//   new=N            the Nth operator new throws std::bad_alloc (counted
//                    from the start of main's static setup being done)
//   stall=N          before the Nth write, print "stalled" to standard error
//                    and wait for one byte on standard input
// A forked child counts on from its parent's counts at the fork: writev=1
// and realloc=1 fail the first of each child's own.
// With VESTRIL_FAULTS_PROFILE_LIMIT=N, a profile file of more than N bytes is
// too large, so that a test gives up on an endless one (/dev/zero) at once.
// With VESTRIL_FAULTS_TRACE set to a path, every call through the tables is
// appended to that file as one line: the kind's name, 1 when the call was
// made to fail (else 0), then what it was asked (its numbers and paths, not
// its buffers) and what it answered, tab-separated.
//
// Fresh memory (anonymous mappings, heap blocks, operator new) is filled with
// kJunkByte, so that a read of a slot nothing was stored in shows.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "host/host_calls.h"
#include "printsys/print_calls.h"
#include "printsys/profile_store.h"
#include "printsys/spooler.h"

namespace {

constexpr uint32_t kInjectedSpoolerStatus = 87;
constexpr unsigned char kJunkByte = 0xA5;
constexpr int kTraceDescriptor = 200;

struct Fault {
  const char* name = "";
  int error = 0;   // errno of a failed call
  long at = 0;     // which call fails; 0: none
  long calls = 0;  // calls of this kind so far
  bool Hits() { return at != 0 && ++calls == at; }
};

// Operator new is counted from the moment the seam is installed; its count
// goes to the trace at exit, as "new-calls N".
Fault new_fault;
long new_calls = 0;
bool count_new = false;

Fault open_fault{"open", EACCES}, open_read_fault{"open-read", EACCES},
    write_fault{"write", ENOSPC}, short_write_fault{"shortwrite"}, lseek_fault{"lseek", ESPIPE},
    close_fault{"close", EIO}, mmap_fault{"mmap", ENOMEM}, alloc_fault{"alloc"},
    realloc_fault{"realloc", ENOMEM}, writev_fault{"writev", EPIPE}, profile_fault{"profile"},
    spooler_fault{"spooler"}, spooler_empty_fault{"spooler-empty"}, stall_fault{"stall"};
long missing_resource = 0;
off_t lseek_shift = 0;
HostCalls real;
PrintCalls real_print;
int trace_fd = -1;

void TraceLine(std::string line) {
  if (trace_fd < 0) return;
  line += '\n';
  // One write per line, so an interrupted run leaves whole lines only.
  (void)!real.write(trace_fd, line.data(), line.size());
}

template <typename... Parts>
void TraceCall(std::string_view call, bool hit, const Parts&... parts) {
  if (trace_fd < 0) return;
  std::string line(call);
  line += hit ? "\t1" : "\t0";
  ((line += '\t', line += parts), ...);
  TraceLine(std::move(line));
}

// The seam's own allocations are not the program's: they are not counted.
// Tracing leaves errno as the call set it, for the caller to read.
int seam_depth = 0;
struct SeamScope {
  int saved_errno = errno;
  SeamScope() { ++seam_depth; }
  ~SeamScope() {
    --seam_depth;
    errno = saved_errno;
  }
};

// Builds the line only when there is a trace to write it to.
#define Trace(...)            \
  do {                        \
    if (trace_fd >= 0) {      \
      SeamScope scope;        \
      TraceCall(__VA_ARGS__); \
    }                         \
  } while (0)

std::string Text(const char* text) { return text == nullptr ? std::string("-") : text; }
std::string Number(long long value) { return std::to_string(value); }
// The needed size is only set when the spooler knows the name.
std::string Needed(uint32_t status, const uint32_t* needed) {
  return status == kSpoolerSuccess || status == kSpoolerBufferTooSmall ? Number(*needed) : "-";
}

// What a system call was asked, for its trace line: numbers and paths;
// buffers and out-parameters are left out.
template <typename Argument>
void TraceArgument(std::string& line, Argument argument) {
  if constexpr (std::is_same_v<Argument, const char*>) {
    line += '\t';
    line += Text(argument);
  } else if constexpr (std::is_integral_v<Argument>) {
    line += '\t';
    line += Number(static_cast<long long>(argument));
  }
}

// Makes the call, or, when the fault hits it, sets the kind's errno and
// returns failed instead.
template <typename Result, typename Call>
Result CallUnlessHit(bool hit, const Fault& fault, Result failed, Call call) {
  if (!hit) return call();
  errno = fault.error;
  return failed;
}

// A system call of the table that fails by returning -1 with errno set.
template <auto entry, typename Function = std::remove_reference_t<decltype(real.*entry)>>
struct SystemCall;

template <auto entry, typename Result, typename... Arguments>
struct SystemCall<entry, Result (*)(Arguments...)> {
  static inline Fault fault;
  static Result Call(Arguments... arguments) {
    bool fail = fault.Hits();
    Result result =
        CallUnlessHit(fail, fault, Result{-1}, [&] { return (real.*entry)(arguments...); });
    if (trace_fd >= 0) {
      SeamScope scope;
      std::string line(fault.name);
      line += fail ? "\t1" : "\t0";
      (TraceArgument(line, arguments), ...);
      TraceArgument(line, result);
      TraceLine(std::move(line));
    }
    return result;
  }
};

struct Kind {
  std::string_view name;
  Fault* fault;
};

// Routes the table's entry through its seam kind.
template <auto entry>
Kind Wrap(const char* name, int error) {
  using Seam = SystemCall<entry>;
  Seam::fault.name = name;
  Seam::fault.error = error;
  host_calls.*entry = Seam::Call;
  return {name, &Seam::fault};
}

std::vector<Kind> kinds;

void TraceNewCalls() {
  if (trace_fd < 0) return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "new-calls\t0\t%ld\n", new_calls);
  (void)!real.write(trace_fd, line, static_cast<size_t>(length));
}

void WaitForGo() {
  static constexpr char kStalled[] = "stalled\n";
  (void)!::write(2, kStalled, sizeof kStalled - 1);
  char go;
  (void)!::read(0, &go, 1);
}

// Opens for reading (the profiles, a backup being read) are told apart from
// the output file's.
int Open(const char* path, int flags, mode_t mode) {
  Fault& fault = (flags & O_ACCMODE) == O_RDONLY ? open_read_fault : open_fault;
  bool fail = fault.Hits();
  int fd = CallUnlessHit(fail, fault, -1, [&] { return real.open(path, flags, mode); });
  Trace(fault.name, fail, Text(path), Number(fd));
  return fd;
}

ssize_t Write(int fd, const void* data, size_t count) {
  bool fail = write_fault.Hits();
  bool cut = short_write_fault.Hits();
  if (stall_fault.Hits()) WaitForGo();
  ssize_t result;
  if (fail) {
    errno = write_fault.error;
    result = -1;
  } else if (cut && count > 0) {
    result = real.write(fd, data, count - 1);
  } else {
    result = real.write(fd, data, count);
  }
  Trace("write", fail || cut, Number(fd), Number(static_cast<long long>(count)), Number(result));
  return result;
}

off_t Lseek(int fd, off_t offset, int whence) {
  bool fail = lseek_fault.Hits();
  off_t result =
      CallUnlessHit(fail, lseek_fault, off_t{-1}, [&] { return real.lseek(fd, offset, whence); });
  if (result >= 0) result += lseek_shift;
  Trace("lseek", fail, Number(fd), Number(result));
  return result;
}

int Close(int fd) {
  int result = real.close(fd);
  bool fail = close_fault.Hits();
  if (fail) {
    errno = close_fault.error;
    result = -1;
  }
  Trace("close", fail, Number(fd), Number(result));
  return result;
}

void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  bool fail = mmap_fault.Hits();
  void* block = CallUnlessHit(fail, mmap_fault, MAP_FAILED, [&] {
    return real.mmap(address, length, protection, flags, fd, offset);
  });
  if (block != MAP_FAILED && (flags & MAP_ANONYMOUS) && (protection & PROT_WRITE))
    std::memset(block, kJunkByte, length);
  Trace("mmap", fail, Number(static_cast<long long>(length)),
        block == MAP_FAILED ? "failed" : "ok");
  return block;
}

void* Reallocate(void* block, size_t size) {
  bool fail = realloc_fault.Hits();
  void* larger = CallUnlessHit(fail, realloc_fault, static_cast<void*>(nullptr),
                               [&] { return real.reallocate(block, size); });
  Trace("realloc", fail, Number(static_cast<long long>(size)), larger ? "ok" : "null");
  return larger;
}

// A child's hand-back: traced with the bytes it was asked to write.
ssize_t WriteVector(int fd, const iovec* pieces, int count) {
  bool fail = writev_fault.Hits();
  ssize_t result = CallUnlessHit(fail, writev_fault, ssize_t{-1},
                                 [&] { return real.writev(fd, pieces, count); });
  if (trace_fd >= 0) {
    SeamScope scope;
    size_t asked = 0;
    for (int i = 0; i < count; ++i) asked += pieces[i].iov_len;
    TraceCall("writev", fail, Number(fd), Number(static_cast<long long>(asked)), Number(result));
  }
  return result;
}

void* Allocate(size_t size) {
  bool fail = alloc_fault.Hits();
  void* block = fail ? nullptr : real.allocate(size);
  if (block != nullptr) std::memset(block, kJunkByte, size);
  Trace("alloc", fail, Number(static_cast<long long>(size)), block ? "ok" : "null");
  return block;
}

int ReadSize(int32_t selector, const char* application, const char* key, uint32_t* size) {
  bool fail = profile_fault.Hits();
  int ok = fail ? 0 : real_print.read_profile_item_size(selector, application, key, size);
  Trace("profile-size", fail, Number(selector), Text(application), Text(key),
        ok ? Number(*size) : "fail");
  return ok;
}

int ReadItem(int32_t selector, const char* application, const char* key, void* buffer,
             uint32_t* size) {
  bool fail = profile_fault.Hits();
  int ok = fail ? 0 : real_print.read_profile_item(selector, application, key, buffer, size);
  Trace("profile-item", fail, Number(selector), Text(application), Text(key),
        ok ? Number(*size) : "fail");
  return ok;
}

// The spooler's failure kinds share one count, device and queue calls alike.
bool SpoolerFault(uint32_t* status, uint32_t* needed) {
  bool fail = spooler_fault.Hits();
  bool empty = spooler_empty_fault.Hits();
  if (fail) {
    *status = kInjectedSpoolerStatus;
    return true;
  }
  if (empty) {
    *needed = 0;
    *status = kSpoolerSuccess;
    return true;
  }
  return false;
}

uint32_t FetchDevice(const char* computer, const char* name, uint32_t level, void* buffer,
                     uint32_t size, uint32_t* needed) {
  uint32_t status;
  bool fail = SpoolerFault(&status, needed);
  if (!fail) status = real_print.fetch_device_record(computer, name, level, buffer, size, needed);
  Trace("device", fail, Text(name), Number(size), Number(status), Needed(status, needed));
  return status;
}

uint32_t FetchQueue(const char* computer, const char* name, uint32_t level, void* buffer,
                    uint32_t size, uint32_t* needed) {
  uint32_t status;
  bool fail = SpoolerFault(&status, needed);
  if (!fail) status = real_print.fetch_queue_record(computer, name, level, buffer, size, needed);
  Trace("queue", fail, Text(name), Number(size), Number(status), Needed(status, needed));
  return status;
}

uint32_t ResourceText(uint32_t id, char* buffer, uint32_t capacity) {
  bool fail = static_cast<long>(id) == missing_resource;
  uint32_t length = fail ? 0 : real_print.get_resource_text(id, buffer, capacity);
  Trace("resource", fail, Number(id), Number(length));
  return length;
}

// Wraps every entry of the tables; returns the kinds a test can arm.
std::vector<Kind> InstallKinds() {
  host_calls.open = Open;
  host_calls.write = Write;
  host_calls.lseek = Lseek;
  host_calls.close = Close;
  host_calls.mmap = Map;
  host_calls.allocate = Allocate;
  host_calls.reallocate = Reallocate;
  host_calls.writev = WriteVector;
  print_calls.read_profile_item_size = ReadSize;
  print_calls.read_profile_item = ReadItem;
  print_calls.fetch_device_record = FetchDevice;
  print_calls.fetch_queue_record = FetchQueue;
  print_calls.get_resource_text = ResourceText;
  return {
      // A system call that fails with -1 and errno: one line each.
      Wrap<&HostCalls::read>("read", EIO),
      Wrap<&HostCalls::fstat>("fstat", EIO),
      Wrap<&HostCalls::stat>("stat", EACCES),
      Wrap<&HostCalls::lstat>("lstat", EACCES),
      Wrap<&HostCalls::fcntl>("fcntl", EMFILE),
      Wrap<&HostCalls::flock>("flock", EWOULDBLOCK),
      Wrap<&HostCalls::ftruncate>("ftruncate", EIO),
      Wrap<&HostCalls::fsync>("fsync", EIO),
      Wrap<&HostCalls::fchmod>("fchmod", EPERM),
      Wrap<&HostCalls::fchown>("fchown", EPERM),
      Wrap<&HostCalls::rename>("rename", EACCES),
      Wrap<&HostCalls::link>("link", EACCES),
      Wrap<&HostCalls::unlink>("unlink", EACCES),
      Wrap<&HostCalls::mkdir>("mkdir", EACCES),
      Wrap<&HostCalls::readlink>("readlink", EACCES),
      Wrap<&HostCalls::getrandom>("getrandom", EIO),
      Wrap<&HostCalls::pipe>("pipe", EMFILE),
      Wrap<&HostCalls::fork>("fork", EAGAIN),
      Wrap<&HostCalls::waitpid>("waitpid", ECHILD),
      Wrap<&HostCalls::poll>("poll", ENOMEM),
      Wrap<&HostCalls::syncfs>("syncfs", EIO),
      // The calls wrapped above, each with its own behaviour.
      {"open", &open_fault},
      {"open-read", &open_read_fault},
      {"write", &write_fault},
      {"shortwrite", &short_write_fault},
      {"lseek", &lseek_fault},
      {"close", &close_fault},
      {"mmap", &mmap_fault},
      {"alloc", &alloc_fault},
      {"realloc", &realloc_fault},
      {"writev", &writev_fault},
      {"profile", &profile_fault},
      {"spooler", &spooler_fault},
      {"spooler-empty", &spooler_empty_fault},
      {"stall", &stall_fault},
      {"new", &new_fault},
  };
}

// kind=N or kind=N:E.
void Arm(std::string_view kind, std::string_view value) {
  size_t colon = value.find(':');
  long n = std::atol(std::string(value.substr(0, colon)).c_str());
  if (kind == "resource") {
    missing_resource = n;
    return;
  }
  if (kind == "lseek-shift") {
    lseek_shift = n;
    return;
  }
  for (const Kind& entry : kinds) {
    if (entry.name == kind) {
      entry.fault->at = n;
      if (colon != std::string_view::npos)
        entry.fault->error = std::atoi(std::string(value.substr(colon + 1)).c_str());
      return;
    }
  }
  std::abort();  // a test asked for a kind that does not exist
}

struct InstallSeam {
  InstallSeam() {
    real = host_calls;
    real_print = print_calls;
    if (const char* path = std::getenv("VESTRIL_FAULTS_TRACE"); path != nullptr && *path) {
      // Far above the descriptors the program opens, so that it gets the
      // same numbers as without a trace (0 when standard input is closed).
      int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      trace_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, kTraceDescriptor);
      ::close(fd);
    }
    kinds = InstallKinds();
    std::atexit(TraceNewCalls);
    const char* setting = std::getenv("VESTRIL_FAULTS");
    if (setting == nullptr) {
      count_new = true;
      return;
    }
    std::string_view rest(setting);
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      size_t equals = item.find('=');
      if (equals == std::string_view::npos) std::abort();
      Arm(item.substr(0, equals), item.substr(equals + 1));
    }
    count_new = true;
  }
} install_seam;

struct LowerProfileLimit {
  LowerProfileLimit() {
    const char* limit = std::getenv("VESTRIL_FAULTS_PROFILE_LIMIT");
    if (limit != nullptr && *limit != '\0') profile_file_limit = std::strtoull(limit, nullptr, 10);
  }
} lower_profile_limit;

}  // namespace

// Every operator new of the program goes through here. new=N makes the Nth
// find no memory, as operator new does: it calls the new-handler when one is
// installed, else throws std::bad_alloc.
void* operator new(size_t size) {
  if (count_new && seam_depth == 0 && ++new_calls == new_fault.at) {
    if (trace_fd >= 0) {
      char line[64];
      int length = std::snprintf(line, sizeof line, "new\t1\t%zu\n", size);
      (void)!real.write(trace_fd, line, static_cast<size_t>(length));
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
      std::memset(block, kJunkByte, size);
      return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
