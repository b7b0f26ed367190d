// Fault seam, linked only into the test program vestril-faults. Before main
// runs it reads VESTRIL_FAULTS, a comma-separated list of kind=N, and wraps
// the host-call table so that the Nth call of that kind fails:
//   write=N          the write fails (ENOSPC)
//   shortwrite=N     the write takes one byte less than asked
//   lseek=N          the position query fails
//   close=N          the close reports failure (the descriptor is closed)
//   alloc=N          the heap allocation yields null
//   profile=N        the profile read (size or item) fails
//   spooler=N        the spooler call returns a status of its own failures
//   spooler-empty=N  the spooler call returns 0 with a needed size of 0
//   resource=ID      the text with that id cannot be loaded
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host_calls.h"
#include "platform/spooler.h"

namespace {

constexpr uint32_t kInjectedSpoolerStatus = 87;

struct Fault {
  long at = 0;     // which call fails; 0: none
  long calls = 0;  // calls of this kind so far
  bool Hits() { return at != 0 && ++calls == at; }
};

Fault write_fault, short_write_fault, lseek_fault, close_fault, alloc_fault, profile_fault,
    spooler_fault, spooler_empty_fault;
long missing_resource = 0;
HostCalls real;

ssize_t Write(int fd, const void* data, size_t count) {
  bool fail = write_fault.Hits();
  bool cut = short_write_fault.Hits();
  if (fail) {
    errno = ENOSPC;
    return -1;
  }
  if (cut && count > 0) return real.write(fd, data, count - 1);
  return real.write(fd, data, count);
}

off_t Lseek(int fd, off_t offset, int whence) {
  if (lseek_fault.Hits()) {
    errno = ESPIPE;
    return -1;
  }
  return real.lseek(fd, offset, whence);
}

int Close(int fd) {
  int result = real.close(fd);
  if (close_fault.Hits()) {
    errno = EIO;
    return -1;
  }
  return result;
}

void* Allocate(size_t size) { return alloc_fault.Hits() ? nullptr : real.allocate(size); }

int ReadSize(int32_t selector, const char* application, const char* key, uint32_t* size) {
  if (profile_fault.Hits()) return 0;
  return real.read_profile_item_size(selector, application, key, size);
}

int ReadItem(int32_t selector, const char* application, const char* key, void* buffer,
             uint32_t* size) {
  if (profile_fault.Hits()) return 0;
  return real.read_profile_item(selector, application, key, buffer, size);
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
  if (SpoolerFault(&status, needed)) return status;
  return real.fetch_device_record(computer, name, level, buffer, size, needed);
}

uint32_t FetchQueue(const char* computer, const char* name, uint32_t level, void* buffer,
                    uint32_t size, uint32_t* needed) {
  uint32_t status;
  if (SpoolerFault(&status, needed)) return status;
  return real.fetch_queue_record(computer, name, level, buffer, size, needed);
}

uint32_t ResourceText(uint32_t id, char* buffer, uint32_t capacity) {
  if (static_cast<long>(id) == missing_resource) return 0;
  return real.get_resource_text(id, buffer, capacity);
}

void Arm(std::string_view kind, long n) {
  struct {
    std::string_view name;
    Fault* fault;
  } const kinds[] = {
      {"write", &write_fault},       {"shortwrite", &short_write_fault},
      {"lseek", &lseek_fault},       {"close", &close_fault},
      {"alloc", &alloc_fault},       {"profile", &profile_fault},
      {"spooler", &spooler_fault},   {"spooler-empty", &spooler_empty_fault},
  };
  if (kind == "resource") {
    missing_resource = n;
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
    host_calls.write = Write;
    host_calls.lseek = Lseek;
    host_calls.close = Close;
    host_calls.allocate = Allocate;
    host_calls.read_profile_item_size = ReadSize;
    host_calls.read_profile_item = ReadItem;
    host_calls.fetch_device_record = FetchDevice;
    host_calls.fetch_queue_record = FetchQueue;
    host_calls.get_resource_text = ResourceText;
    const char* spec = std::getenv("VESTRIL_FAULTS");
    if (spec == nullptr) return;
    std::string_view rest(spec);
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      size_t equals = item.find('=');
      if (equals == std::string_view::npos) std::abort();
      Arm(item.substr(0, equals), std::atol(std::string(item.substr(equals + 1)).c_str()));
    }
  }
} install_seam;

}  // namespace
