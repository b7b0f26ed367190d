#include "engine/live_pairs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "backup/child_backup.h"
#include "base/catalogue.h"
#include "base/globals.h"
#include "base/messages.h"
#include "config/printer_walk.h"
#include "platform/child.h"
#include "platform/directory_files.h"
#include "platform/format.h"
#include "platform/profile_snapshots.h"

namespace {

// The most workers: each child holds its backup whole until its turn.
constexpr size_t kMostChildren = 16;

bool KnownError(int number) { return number >= kErrPrinterNotFound && number <= kLastErrorNumber; }

LiveBackup Failed(int error, std::string line, std::string text) {
  LiveBackup backup;
  backup.error = error;
  backup.line = std::move(line);
  backup.text = std::move(text);
  return backup;
}

LiveBackup FailedWithReason(const std::string& reason) {
  return Failed(kNoLiveError, reason, reason);
}

// A backup that ended through its error path printed the error line last:
// "Error #NN: text".
LiveBackup FailedBackup(std::string_view console_text) {
  if (!console_text.empty() && console_text.back() == '\n') console_text.remove_suffix(1);
  std::string_view line = console_text.substr(console_text.rfind('\n') + 1);
  constexpr std::string_view kLead = "Error #";
  if (line.starts_with(kLead)) {
    size_t digits = kLead.size();
    int number = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && number < 100000)
      number = number * 10 + (line[digits++] - '0');
    if (digits > kLead.size() && line.substr(digits).starts_with(": "))
      return Failed(number, std::string(line), std::string(line.substr(digits + 2)));
  }
  return FailedWithReason(line.empty() ? "the backup failed" : std::string(line));
}

LiveBackup Outcome(ChildOutcome* child) {
  switch (child->end) {
    case ChildEnd::kExited:
      if (child->status == 0) {
        LiveBackup backup;
        backup.ok = true;
        backup.bytes = std::move(child->file);
        return backup;
      }
      return FailedBackup(child->text);
    case ChildEnd::kKilled: {
      std::string reason;
      AppendFormat(&reason, "the backup's process was ended by signal %d", child->signal);
      return FailedWithReason(reason);
    }
    case ChildEnd::kNotStarted:
      return FailedWithReason(std::string("can't start the backup's process: ") +
                              std::strerror(child->error));
    case ChildEnd::kLost: break;
  }
  return FailedWithReason("the backup's process ended without its result");
}

// Keeps each pair of a printer's queue list once.
struct WalkState {
  std::vector<LivePair>* pairs;
  std::string printer;
  std::vector<std::string> queues;  // of that printer, so far
};

void TakeFailedPrinter(void* context, const char* printer, uint16_t error, const ErrorDetail&) {
  auto* state = static_cast<WalkState*>(context);
  state->pairs->push_back({printer, "", true, error});
}

void TakeQueue(void* context, const char* printer, std::string_view queue, std::string_view) {
  auto* state = static_cast<WalkState*>(context);
  if (state->printer != printer) {
    state->printer = printer;
    state->queues.clear();
  }
  for (const std::string& seen : state->queues)
    if (seen == queue) return;
  state->queues.emplace_back(queue);
  state->pairs->push_back({printer, std::string(queue), false, kNoLiveError});
}

}  // namespace

bool LoadLiveProfiles(std::string* diagnostic) {
  InitPgm();
  // A shortage of memory here is the caller's to report, not error 5 (each
  // backup's child installs the program's handler again).
  std::set_new_handler(nullptr);
  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  for (const ProfileUse& use : uses) {
    if (!use.usable) {
      *diagnostic = use.diagnostic;
      return false;
    }
  }
  return true;
}

std::vector<LivePair> WalkLivePairs() {
  std::vector<LivePair> pairs;
  WalkState state{&pairs, {}, {}};
  PrinterWalk walk;
  walk.context = &state;
  walk.printer_failed = TakeFailedPrinter;
  walk.queue = TakeQueue;
  WalkPrinters(walk);
  return pairs;
}

LiveBackup FailedPrinter(int error) {
  std::string line;
  if (KnownError(error))
    AppendFormat(&line, Message(kMsgErrorLine), error, ErrorStrArray[error - 1]);
  else
    AppendFormat(&line, Message(kMsgUnknownErrorLine), error);
  std::string text = KnownError(error) ? std::string(ErrorStrArray[error - 1])
                                       : line.substr(line.find(": ") + 2);
  return Failed(error, line, text);
}

namespace {

// What a worker hands back for one pair: this header, the console text and
// the backup's bytes.
struct OutcomeHeader {
  int32_t end;
  int32_t status;
  int32_t signal;
  int32_t error;
  uint64_t text_size;
  uint64_t file_size;
};

// Past any name a request carries, or any backup an outcome does.
constexpr uint64_t kLongestFrame = uint64_t{8} << 30;
// Requests a worker holds at once: the next is there when one is done.
constexpr size_t kRequestsPerWorker = 2;

struct WorkerContext {
  int parent;
  int requests;
  int responses;
  std::vector<int> others;  // descriptors of the workers before it
};

// Reads pair names until the pipe ends; backs each up in a child of its own.
void WorkerBody(void* context) {
  const auto* worker = static_cast<const WorkerContext*>(context);
  EndWithParent(worker->parent);
  for (int fd : worker->others) CloseFile(fd);
  std::string argument;
  for (;;) {
    uint32_t size = 0;
    if (!ReadExactly(worker->requests, &size, sizeof size)) break;
    argument.resize(size);
    if (!ReadExactly(worker->requests, argument.data(), size)) break;
    ChildOutcome child;
    BackupInChild(argument.c_str(), "-", &child);
    OutcomeHeader header = {static_cast<int32_t>(child.end), child.status, child.signal,
                            child.error, child.text.size(), child.file.size()};
    std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
    frame += child.text;
    frame += child.file;
    if (WriteWhole(worker->responses, frame) != 0) break;
  }
}

bool ReadOutcomeFrame(int fd, ChildOutcome* child) {
  OutcomeHeader header;
  if (!ReadExactly(fd, &header, sizeof header)) return false;
  if (header.text_size > kLongestFrame || header.file_size > kLongestFrame) return false;
  child->end = static_cast<ChildEnd>(header.end);
  child->status = header.status;
  child->signal = header.signal;
  child->error = header.error;
  child->text.resize(header.text_size);
  child->file.resize(header.file_size);
  return ReadExactly(fd, child->text.data(), child->text.size()) &&
         ReadExactly(fd, child->file.data(), child->file.size());
}

void StopWorker(LiveWorker* worker) {
  if (worker->requests < 0 && worker->responses < 0) return;
  CloseFile(worker->requests);
  CloseFile(worker->responses);
  worker->requests = worker->responses = -1;
  ChildRun run;
  run.pid = worker->pid;
  run.fd = worker->pid_fd;
  ChildOutcome ended;
  CollectChild(&run, &ended);
}

bool NeedsNoChild(const LivePair& pair) {
  return pair.whole || pair.printer.find('.') != std::string::npos;
}

LiveBackup WithoutChild(const LivePair& pair) {
  if (pair.whole) return FailedPrinter(pair.error);
  return FailedWithReason("a printer whose name holds '.' cannot be named to the backup");
}

}  // namespace

LiveBackups::~LiveBackups() {
  for (LiveWorker& worker : workers) StopWorker(&worker);
}

void StartLiveBackups(size_t count, LiveBackups* backups) {
  count = std::clamp<size_t>(count, 1, kMostChildren);
  for (size_t number = 0; number < count; ++number) {
    int requests[2], responses[2];
    if (int error = MakePipe(requests)) {
      backups->not_started = std::string("can't start the backup's process: ") + std::strerror(error);
      break;
    }
    if (int error = MakePipe(responses)) {
      CloseFile(requests[0]);
      CloseFile(requests[1]);
      backups->not_started = std::string("can't start the backup's process: ") + std::strerror(error);
      break;
    }
    WorkerContext context{CurrentProcessId(), requests[0], responses[1], {requests[1], responses[0]}};
    for (const LiveWorker& worker : backups->workers) {
      context.others.push_back(worker.requests);
      context.others.push_back(worker.responses);
      context.others.push_back(worker.pid_fd);
    }
    ChildRun run;
    ChildOutcome outcome;
    bool started = StartChild(WorkerBody, &context, &run, &outcome);
    CloseFile(requests[0]);
    CloseFile(responses[1]);
    if (!started) {
      CloseFile(requests[1]);
      CloseFile(responses[0]);
      backups->not_started = std::string("can't start the backup's process: ") + std::strerror(outcome.error);
      break;
    }
    backups->workers.push_back({run.fd, run.pid, requests[1], responses[0]});
  }
  if (!backups->workers.empty()) backups->not_started.clear();
}

void BackUpLivePairs(LiveBackups* backups, const std::vector<LivePair>& pairs,
                     const std::function<void(size_t index, LiveBackup backup)>& take) {
  std::vector<LiveWorker>& workers = backups->workers;
  // The worker each pair went to, -1 for none; pairs go round the workers,
  // each answering its own in order, so the outcomes are read in order.
  std::vector<int> assigned(pairs.size(), -1);
  size_t submitted = 0, next_worker = 0;
  const size_t ahead = workers.size() * kRequestsPerWorker;
  size_t in_flight = 0;
  for (size_t taken = 0; taken < pairs.size(); ++taken) {
    while (submitted < pairs.size() && (in_flight < ahead || submitted <= taken)) {
      const LivePair& pair = pairs[submitted];
      if (NeedsNoChild(pair) || workers.empty()) {
        ++submitted;
        continue;
      }
      // A worker that is gone takes nothing more.
      size_t tried = 0;
      while (tried < workers.size() && workers[next_worker].requests < 0) {
        next_worker = (next_worker + 1) % workers.size();
        ++tried;
      }
      if (tried == workers.size()) {
        ++submitted;
        continue;
      }
      LiveWorker& worker = workers[next_worker];
      std::string argument = pair.printer + "." + pair.queue;
      auto size = static_cast<uint32_t>(argument.size());
      std::string frame(reinterpret_cast<const char*>(&size), sizeof size);
      frame += argument;
      if (WriteWhole(worker.requests, frame) != 0) {
        StopWorker(&worker);
        continue;
      }
      assigned[submitted++] = static_cast<int>(next_worker);
      ++in_flight;
      next_worker = (next_worker + 1) % workers.size();
    }
    const LivePair& pair = pairs[taken];
    if (NeedsNoChild(pair)) {
      take(taken, WithoutChild(pair));
      continue;
    }
    if (assigned[taken] < 0) {
      take(taken, FailedWithReason(backups->not_started.empty() ? "the backup's worker process ended"
                                                                : backups->not_started));
      continue;
    }
    --in_flight;
    LiveWorker& worker = workers[static_cast<size_t>(assigned[taken])];
    ChildOutcome child;
    if (worker.responses < 0 || !ReadOutcomeFrame(worker.responses, &child)) {
      StopWorker(&worker);
      take(taken, FailedWithReason("the backup's worker process ended"));
      continue;
    }
    take(taken, Outcome(&child));
  }
}
