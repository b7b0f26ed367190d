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

// Backs up printer.queue for each pair (printer and queue used; whole pairs
// fail with their error), several at once, and hands each outcome to take
// in the order of pairs. A printer whose name holds '.' fails without a
// backup: the backup program's argument splits at the first '.'. After
// LoadLiveProfiles.
void BackUpLivePairs(const std::vector<LivePair>& pairs,
                     const std::function<void(size_t index, LiveBackup backup)>& take);
