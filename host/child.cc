#include "host/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "host/console.h"
#include "host/files.h"
#include "host/descriptors.h"
#include "host/pipes.h"
#include "host/host_calls.h"
#include "host/large_block.h"
#include "host/process.h"

namespace {

// What a child sends first; the text, the diagnostics and the file bytes
// follow.
struct HandBackHeader {
  uint64_t magic;
  int64_t status;
  uint64_t text_size;
  uint64_t diagnostics_size;
  uint64_t file_size;
  uint64_t record_size;
};
// Tells a hand-back from stray bytes that something else wrote to the pipe.
constexpr uint64_t kHandBackMagic = 0x48414e444241434b;
constexpr size_t kDefaultPipeSize = 64 * 1024;
constexpr size_t kLargestPipeSize = 1024 * 1024;  // what an unprivileged process may set
// A child's exit status when its hand-back could not be written; the parent
// finds the result short and reports the child as lost anyway.
constexpr int kHandBackFailed = 127;

// Read ends of the children that run: a child closes those of its siblings.
std::vector<int> running_ends;
int hand_back_fd = -1;
std::string kept_record;

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

bool WriteWhole(int fd, iovec* pieces, int count) {
  while (count > 0) {
    ssize_t taken = host_calls.writev(fd, pieces, count);
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) return false;
    auto left = static_cast<size_t>(taken);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

// The child's end_process entry: everything in one go, then _exit.
[[noreturn]] void HandBack(int status) {
  std::string_view text = ConsoleKeptText();
  std::string_view diagnostics = ConsoleKeptDiagnostics();
  std::string_view file = MemorySinkBytes();
  HandBackHeader header = {kHandBackMagic,     status,      text.size(),
                           diagnostics.size(), file.size(), kept_record.size()};
  iovec pieces[] = {
      {&header, sizeof header},
      {const_cast<char*>(text.data()), text.size()},
      {const_cast<char*>(diagnostics.data()), diagnostics.size()},
      {const_cast<char*>(file.data()), file.size()},
      {kept_record.data(), kept_record.size()},
  };
  // A large result goes through a larger pipe: fewer turns of writer and reader.
  size_t total =
      sizeof header + text.size() + diagnostics.size() + file.size() + kept_record.size();
  if (total > kDefaultPipeSize)
    ::fcntl(hand_back_fd, F_SETPIPE_SZ, static_cast<int>(std::min(total, kLargestPipeSize)));
  bool whole = WriteWhole(hand_back_fd, pieces, 5);
  ::_exit(whole ? status : kHandBackFailed);
}

// Handlers the parent installed (a rollback on SIGINT, say) must never run
// here; ignored signals stay ignored.
void ResetSignalHandlers() {
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current;
    if (::sigaction(number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 &&
        (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN))
      continue;
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(number, &plain, nullptr);
  }
}

[[noreturn]] void RunAsChild(ChildBody body, void* context, int ends[2]) {
  ResetSignalHandlers();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close(ends[0]);
  for (int fd : running_ends) ::close(fd);
  running_ends.clear();
  hand_back_fd = ends[1];
  kept_record.clear();
  ConsoleKeepInMemory();
  OutputFilesToMemory();
  host_calls.end_process = HandBack;
  body(context);
  EndProcess(0);
}

// Reads count bytes into out (appending), or false when the pipe ends or
// fails first. Memory for them is taken at once (std::bad_alloc otherwise).
bool ReadInto(int fd, std::string* out, uint64_t count) {
  size_t at = out->size();
  if (count > out->max_size() - at) return false;
  out->reserve(at + static_cast<size_t>(count));
  PrepareLargeRoom(out->data() + at, static_cast<size_t>(count), true);
  out->resize(at + static_cast<size_t>(count));
  if (ReadExactly(fd, out->data() + at, static_cast<size_t>(count))) return true;
  out->resize(at);
  return false;
}

bool ReadHeader(int fd, HandBackHeader* header) {
  return ReadExactly(fd, reinterpret_cast<char*>(header), sizeof *header) &&
         header->magic == kHandBackMagic;
}

// Whether the pipe ends here: nothing may follow the file bytes.
bool AtEnd(int fd) {
  char extra;
  for (;;) {
    ssize_t got = host_calls.read(fd, &extra, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 0;
  }
}

// Reads the pipe to its end, keeping nothing.
void Drain(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t got = host_calls.read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

void NotStarted(ChildOutcome* outcome, int error) {
  outcome->end = ChildEnd::kNotStarted;
  outcome->status = 0;
  outcome->signal = 0;
  outcome->error = error;
  outcome->text.clear();
  outcome->diagnostics.clear();
  outcome->file.clear();
  outcome->record.clear();
}

}  // namespace

bool StartChild(ChildBody body, void* context, ChildRun* run, ChildOutcome* outcome) {
  ConsoleFlush();
  std::fflush(nullptr);
  // Room for the new end first: after the fork nothing may fail.
  try {
    running_ends.reserve(running_ends.size() + 1);
  } catch (const std::bad_alloc&) {
    NotStarted(outcome, ENOMEM);
    return false;
  }
  int ends[2];
  if (int error = MakePipe(ends)) {
    NotStarted(outcome, error);
    return false;
  }
  // No signal may reach the child before its handlers are reset.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  pid_t pid = host_calls.fork();
  if (pid == 0) RunAsChild(body, context, ends);
  int error = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    NotStarted(outcome, error);
    return false;
  }
  running_ends.push_back(ends[0]);
  *run = ChildRun{pid, ends[0]};
  return true;
}

void CollectChild(ChildRun* run, ChildOutcome* outcome) {
  outcome->text.clear();
  outcome->diagnostics.clear();
  outcome->file.clear();
  outcome->record.clear();
  HandBackHeader header = {};
  bool whole = false;
  try {
    whole = ReadHeader(run->fd, &header) && ReadInto(run->fd, &outcome->text, header.text_size) &&
            ReadInto(run->fd, &outcome->diagnostics, header.diagnostics_size) &&
            ReadInto(run->fd, &outcome->file, header.file_size) &&
            ReadInto(run->fd, &outcome->record, header.record_size) && AtEnd(run->fd);
  } catch (const std::bad_alloc&) {
    // No room for the result: the child is still waited for, its rest read.
    Drain(run->fd);
  }
  std::erase(running_ends, run->fd);
  CloseQuietly(run->fd);

  int wait_status = 0;
  pid_t waited;
  do {
    waited = host_calls.waitpid(run->pid, &wait_status, 0);
  } while (waited < 0 && errno == EINTR);
  *run = ChildRun{};

  outcome->status = 0;
  outcome->signal = 0;
  outcome->error = 0;
  if (waited > 0 && WIFSIGNALED(wait_status)) {
    outcome->end = ChildEnd::kKilled;
    outcome->signal = WTERMSIG(wait_status);
  } else if (waited > 0 && WIFEXITED(wait_status) && whole &&
             WEXITSTATUS(wait_status) == (header.status & 0xFF)) {
    outcome->end = ChildEnd::kExited;
    outcome->status = static_cast<int>(header.status);
    return;
  } else {
    outcome->end = ChildEnd::kLost;
  }
  // No partial result is taken for a whole one.
  outcome->text.clear();
  outcome->diagnostics.clear();
  outcome->file.clear();
  outcome->record.clear();
}

void KeepChildRecord(std::string record) { kept_record = std::move(record); }

void RunChild(ChildBody body, void* context, ChildOutcome* outcome) {
  ChildRun run;
  if (StartChild(body, context, &run, outcome)) CollectChild(&run, outcome);
}
