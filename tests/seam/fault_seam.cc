// Fault seam, linked only into the test program vestril-faults. Before main
// runs it reads VESTRIL_FAULTS, a comma-separated list of kind=N, and wraps
// the host-call table so that the Nth call of that kind fails:
//   write=N          the write fails (ENOSPC)
//   shortwrite=N     the write takes one byte less than asked
//   lseek=N          the position query fails
//   lseek-shift=K    every position query that succeeds answers K bytes past
//                    the true offset (a backup past 4 GiB without writing one)
//   close=N          the close reports failure (the descriptor is closed)
//   alloc=N          the heap allocation yields null
//   profile=N        the profile read (size or item) fails
//   spooler=N        the spooler call returns a status of its own failures
//   spooler-empty=N  the spooler call returns 0 with a needed size of 0
//   resource=ID      the text with that id cannot be loaded
//   new=N            the Nth operator new throws std::bad_alloc (counted
//                    from the start of main's static setup being done)
//   stall=N          before the Nth write, print "stalled" to standard error
//                    and wait for one byte on standard input
// With VESTRIL_FAULTS_TRACE set to a path, every call through the table is
// appended to that file as one line: the call, 1 when it was made to fail
// (else 0), then what it was asked and what it answered, tab-separated.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

#include "platform/host_calls.h"
#include "platform/spooler.h"

namespace {

constexpr uint32_t kInjectedSpoolerStatus = 87;

struct Fault {
  long at = 0;     // which call fails; 0: none
  long calls = 0;  // calls of this kind so far
  bool Hits() { return at != 0 && ++calls == at; }
};

// Operator new is counted from the moment the seam is installed; its count
// goes to the trace at exit, as "new-calls N".
Fault new_fault;
long new_calls = 0;
bool count_new = false;

Fault write_fault, short_write_fault, lseek_fault, close_fault, alloc_fault, profile_fault,
    spooler_fault, spooler_empty_fault, stall_fault;
long missing_resource = 0;
off_t lseek_shift = 0;
HostCalls real;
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
int seam_depth = 0;
struct SeamScope {
  SeamScope() { ++seam_depth; }
  ~SeamScope() { --seam_depth; }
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

int Open(const char* path, int flags, mode_t mode) {
  int fd = real.open(path, flags, mode);
  // Opens for reading (the profiles, a backup being read) are told apart from
  // the output file's.
  Trace((flags & O_ACCMODE) == O_RDONLY ? "open-read" : "open", false, Text(path), Number(fd));
  return fd;
}

ssize_t Write(int fd, const void* data, size_t count) {
  bool fail = write_fault.Hits();
  bool cut = short_write_fault.Hits();
  if (stall_fault.Hits()) WaitForGo();
  ssize_t result;
  if (fail) {
    errno = ENOSPC;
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
  off_t result;
  if (fail) {
    errno = ESPIPE;
    result = -1;
  } else {
    result = real.lseek(fd, offset, whence);
    if (result >= 0) result += lseek_shift;
  }
  Trace("lseek", fail, Number(fd), Number(result));
  return result;
}

int Close(int fd) {
  int result = real.close(fd);
  bool fail = close_fault.Hits();
  if (fail) {
    errno = EIO;
    result = -1;
  }
  Trace("close", fail, Number(fd), Number(result));
  return result;
}

void* Allocate(size_t size) {
  bool fail = alloc_fault.Hits();
  void* block = fail ? nullptr : real.allocate(size);
  Trace("alloc", fail, Number(static_cast<long long>(size)), block ? "ok" : "null");
  return block;
}

int ReadSize(int32_t selector, const char* application, const char* key, uint32_t* size) {
  bool fail = profile_fault.Hits();
  int ok = fail ? 0 : real.read_profile_item_size(selector, application, key, size);
  Trace("profile-size", fail, Number(selector), Text(application), Text(key),
        ok ? Number(*size) : "fail");
  return ok;
}

int ReadItem(int32_t selector, const char* application, const char* key, void* buffer,
             uint32_t* size) {
  bool fail = profile_fault.Hits();
  int ok = fail ? 0 : real.read_profile_item(selector, application, key, buffer, size);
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
  if (!fail) status = real.fetch_device_record(computer, name, level, buffer, size, needed);
  Trace("device", fail, Text(name), Number(size), Number(status), Needed(status, needed));
  return status;
}

uint32_t FetchQueue(const char* computer, const char* name, uint32_t level, void* buffer,
                    uint32_t size, uint32_t* needed) {
  uint32_t status;
  bool fail = SpoolerFault(&status, needed);
  if (!fail) status = real.fetch_queue_record(computer, name, level, buffer, size, needed);
  Trace("queue", fail, Text(name), Number(size), Number(status), Needed(status, needed));
  return status;
}

uint32_t ResourceText(uint32_t id, char* buffer, uint32_t capacity) {
  bool fail = static_cast<long>(id) == missing_resource;
  uint32_t length = fail ? 0 : real.get_resource_text(id, buffer, capacity);
  Trace("resource", fail, Number(id), Number(length));
  return length;
}

void Arm(std::string_view kind, long n) {
  struct {
    std::string_view name;
    Fault* fault;
  } const kinds[] = {
      {"write", &write_fault},     {"shortwrite", &short_write_fault},
      {"lseek", &lseek_fault},     {"close", &close_fault},
      {"alloc", &alloc_fault},     {"profile", &profile_fault},
      {"spooler", &spooler_fault}, {"spooler-empty", &spooler_empty_fault},
      {"stall", &stall_fault},     {"new", &new_fault},
  };
  if (kind == "resource") {
    missing_resource = n;
    return;
  }
  if (kind == "lseek-shift") {
    lseek_shift = n;
    return;
  }
  for (const auto& entry : kinds) {
    if (entry.name == kind) {
      entry.fault->at = n;
      return;
    }
  }
  std::abort();  // a test asked for a kind that does not exist
}

struct InstallSeam {
  InstallSeam() {
    real = host_calls;
    if (const char* path = std::getenv("VESTRIL_FAULTS_TRACE"); path != nullptr && *path)
      trace_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    host_calls.open = Open;
    host_calls.write = Write;
    host_calls.lseek = Lseek;
    host_calls.close = Close;
    host_calls.allocate = Allocate;
    host_calls.read_profile_item_size = ReadSize;
    host_calls.read_profile_item = ReadItem;
    host_calls.fetch_device_record = FetchDevice;
    host_calls.fetch_queue_record = FetchQueue;
    host_calls.get_resource_text = ResourceText;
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
      Arm(item.substr(0, equals), std::atol(std::string(item.substr(equals + 1)).c_str()));
    }
    count_new = true;
  }
} install_seam;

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
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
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
