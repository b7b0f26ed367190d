// Backups of the live profiles, made in memory: each pair by the backup
// program's own code in a forked child, all from one snapshot of the
// profiles, nothing written. The pairs of the live listing's walk, as the
// backup of every printer takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int kNoLiveError = -1;

// A pair of the walk: a printer and one of its queues, or a printer that
// fails as a whole (its definition cannot be read), with its error.
struct LivePair {
  std::string printer;
  std::string queue;
  bool whole = false;
  int error = kNoLiveError;  // whole: the listing's error number
};

// What became of one pair's backup.
struct LiveBackup {
  bool ok = false;
  std::string bytes;         // ok: the backup file's bytes
  int error = kNoLiveError;  // failed: the error number, if there is one
  std::string line;          // failed: the error line ("Error #NN: text"), or the reason
  std::string text;          // failed: the error's text without "Error #NN: ", or the reason
};

// Loads the message catalogue and both profile snapshots, as the backup of
// every printer does before its walk. False with the diagnostic of the first
// unusable profile ("PATH:LINE: REASON", its bytes as they are).
bool LoadLiveProfiles(std::string* diagnostic);

// The pairs of the live listing's walk in its order, a queue listed twice in
// one printer's list once. After LoadLiveProfiles.
std::vector<LivePair> WalkLivePairs();

// The failed outcome of a printer that fails as a whole with error.
LiveBackup FailedPrinter(int error);

// The processes that back up pairs: each forks one child per pair from its
// own small image, so that a fork copies no more than the snapshot however
// much the caller holds. Started after LoadLiveProfiles and before the
// caller reads much; stopped when the object goes.
struct LiveWorker {
  int pid_fd = -1;     // its ChildRun's pipe
  int pid = -1;
  int requests = -1;   // pair names go here
  int responses = -1;  // and their outcomes come back here
};
struct LiveBackups {
  std::vector<LiveWorker> workers;
  std::string not_started;  // why there is no worker, when there is none
  LiveBackups() = default;
  LiveBackups(const LiveBackups&) = delete;
  LiveBackups& operator=(const LiveBackups&) = delete;
  ~LiveBackups();
};

// Starts up to count workers (at least one is tried).
void StartLiveBackups(size_t count, LiveBackups* backups);

// Backs up printer.queue for each pair (printer and queue used; whole pairs
// fail with their error), several at once, and hands each outcome to take
// in the order of pairs. A printer whose name holds '.' fails without a
// backup: the backup program's argument splits at the first '.'.
void BackUpLivePairs(LiveBackups* backups, const std::vector<LivePair>& pairs,
                     const std::function<void(size_t index, LiveBackup backup)>& take);
