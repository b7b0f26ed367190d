#include "engine/live_pairs.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <thread>

#include "backup/child_backup.h"
#include "base/catalogue.h"
#include "base/globals.h"
#include "base/messages.h"
#include "config/printer_walk.h"
#include "platform/format.h"
#include "platform/profile_snapshots.h"

namespace {

// The most backups under way at once: each child holds its backup whole
// until its turn.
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

void BackUpLivePairs(const std::vector<LivePair>& pairs,
                     const std::function<void(size_t index, LiveBackup backup)>& take) {
  struct Running {
    size_t index;
    bool started = false;
    ChildRun run;
    ChildOutcome outcome;
    std::string argument;  // the child's copy is its own after the fork
  };
  const size_t window = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostChildren);
  std::deque<Running> running;
  size_t next = 0;
  while (next < pairs.size() || !running.empty()) {
    // Pairs that need no child are taken in their turn, when nothing runs
    // before them.
    if (running.empty() && next < pairs.size()) {
      const LivePair& pair = pairs[next];
      if (pair.whole) {
        take(next++, FailedPrinter(pair.error));
        continue;
      }
      if (pair.printer.find('.') != std::string::npos) {
        take(next++,
             FailedWithReason("a printer whose name holds '.' cannot be named to the backup"));
        continue;
      }
    }
    if (next < pairs.size() && running.size() < window && !pairs[next].whole &&
        pairs[next].printer.find('.') == std::string::npos) {
      const LivePair& pair = pairs[next];
      Running& child = running.emplace_back();
      child.index = next++;
      child.argument = pair.printer + "." + pair.queue;
      child.started = StartBackupInChild(child.argument.c_str(), "-", &child.run, &child.outcome);
      continue;
    }
    if (running.empty()) continue;
    Running& child = running.front();
    if (child.started) CollectChild(&child.run, &child.outcome);
    take(child.index, Outcome(&child.outcome));
    running.pop_front();
  }
}
