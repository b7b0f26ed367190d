#include "diff/run_diff.h"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diff/diff_output.h"
#include "engine/backup_set.h"
#include "engine/directory_entries.h"
#include "engine/live_pairs.h"
#include "platform/backup_reader.h"
#include "platform/console.h"
#include "platform/directory_files.h"
#include "platform/format.h"

namespace {

constexpr std::string_view kStandardInput = "-";

// One side: the backups it stands for, in order, and for a directory the
// pairs its manifest lists as failed.
struct Side {
  std::string path;
  bool directory = false;
  std::vector<std::unique_ptr<RestoreBackup>> backups;
  std::unordered_set<std::string> failed;  // PairKey of each
};

// Names hold no NUL: a printer alone (failed as a whole) gets two.
std::string PairKey(std::string_view printer, std::string_view queue, bool whole) {
  std::string key(printer);
  key += '\0';
  if (whole)
    key += '\0';
  else
    key += queue;
  return key;
}

bool Trouble(std::string_view reason) {
  WriteDiagnosticLine({kDiffProgram, ": ", reason});
  return false;
}

bool ReadStandardInput(Side* side) {
  auto backup = std::make_unique<RestoreBackup>();
  backup->path = side->path;
  if (int read = ReadBackupFile(nullptr, kMaxBackupFileSize, &backup->bytes))
    return Trouble(ShownName(side->path) + ": can't read the file: " + ReadFailureText(read));
  std::string reason;
  if (!CheckBackupBytes(backup->bytes, &backup->summary, &reason))
    return Trouble(ShownName(side->path) + ": " + reason);
  backup->printer = backup->summary.printer;
  backup->queue = backup->summary.queue;
  side->backups.push_back(std::move(backup));
  return true;
}

// The pairs a directory's manifest lists as failed.
bool ReadFailedPairs(Side* side) {
  std::string text, reason;
  if (!ReadManifestText(side->path, &text, &reason)) return Trouble(reason);
  for (const ManifestPair& pair : ReadManifestPairs(text))
    if (!pair.ok && pair.has_printer)
      side->failed.insert(PairKey(pair.printer, pair.queue, !pair.has_queue));
  return true;
}

bool ReadSide(const std::string& argument, Side* side) {
  side->path = argument;
  if (argument == kStandardInput) return ReadStandardInput(side);
  side->directory = IsDirectoryPath(argument.c_str());
  // The manifest's failed pairs first, so that its document is gone before
  // the backups are held; a manifest that is no regular file is refused
  // here, before any read could wait on it.
  if (side->directory && !ReadFailedPairs(side)) return false;
  BackupSetFailure failure;
  if (!ReadBackupSet({argument}, &side->backups, &failure)) return Trouble(failure.reason);
  if (!side->directory) return true;
  std::unordered_map<std::string, const RestoreBackup*> seen;
  for (const auto& backup : side->backups) {
    auto [at, added] = seen.emplace(PairKey(backup->printer, backup->queue, false), backup.get());
    if (!added)
      return Trouble(ShownName(backup->path) + ": holds the pair " +
                     ShownName(backup->printer + "." + backup->queue) + " as " +
                     ShownName(at->second->path) + " does");
  }
  return true;
}

PairReport Compared(const RestoreBackup& first, const BackupSummary& second) {
  PairReport pair;
  pair.printer = first.printer;
  pair.queue = first.queue;
  pair.differences = CompareBackups(first.summary, second);
  pair.status = pair.differences.empty() ? PairStatus::kSame : PairStatus::kDiffer;
  return pair;
}

PairPresence Present() {
  PairPresence presence;
  presence.kind = PairPresence::kPresent;
  return presence;
}

PairPresence FailedLive(LiveBackup* backup) {
  PairPresence presence;
  presence.kind = PairPresence::kFailed;
  presence.error = backup->error;
  presence.line = std::move(backup->line);
  presence.text = std::move(backup->text);
  return presence;
}

void CompareSides(const Side& first, const Side& second, DiffOutput* output) {
  std::unordered_map<std::string, const RestoreBackup*> in_second;
  for (const auto& backup : second.backups)
    in_second.emplace(PairKey(backup->printer, backup->queue, false), backup.get());
  std::unordered_set<std::string> matched;
  for (const auto& backup : first.backups) {
    std::string key = PairKey(backup->printer, backup->queue, false);
    auto found = in_second.find(key);
    if (found != in_second.end()) {
      matched.insert(key);
      WritePair(output, Compared(*backup, found->second->summary));
      continue;
    }
    PairReport pair;
    pair.printer = backup->printer;
    pair.queue = backup->queue;
    pair.status = PairStatus::kOnlyFirst;
    pair.first = Present();
    WritePair(output, pair);
  }
  for (const auto& backup : second.backups) {
    if (matched.count(PairKey(backup->printer, backup->queue, false)) != 0) continue;
    PairReport pair;
    pair.printer = backup->printer;
    pair.queue = backup->queue;
    pair.status = PairStatus::kOnlySecond;
    pair.second = Present();
    WritePair(output, pair);
  }
}

// Each pair of first backed up from the live profiles and compared; for a
// directory, then the live walk's pairs it does not hold.
void CompareWithLive(const Side& first, LiveBackups* live_backups, DiffOutput* output) {
  std::vector<LivePair> pairs;
  std::unordered_set<std::string> held;
  for (const auto& backup : first.backups) {
    pairs.push_back({backup->printer, backup->queue, false, kNoLiveError});
    held.insert(PairKey(backup->printer, backup->queue, false));
  }
  const size_t held_count = pairs.size();
  if (first.directory) {
    for (LivePair& pair : WalkLivePairs())
      if (held.count(PairKey(pair.printer, pair.queue, pair.whole)) == 0)
        pairs.push_back(std::move(pair));
  }
  BackUpLivePairs(live_backups, pairs, [&](size_t index, LiveBackup live) {
    const LivePair& name = pairs[index];
    BackupSummary made;
    if (live.ok) {
      std::string reason;
      if (!CheckBackupBytes(live.bytes, &made, &reason)) {
        live.ok = false;
        live.line = live.text = "the backup of the live profiles is damaged: " + reason;
      }
    }
    if (index < held_count) {
      const RestoreBackup& backup = *first.backups[index];
      if (live.ok) return WritePair(output, Compared(backup, made));
      PairReport pair;
      pair.printer = backup.printer;
      pair.queue = backup.queue;
      pair.status = PairStatus::kOnlyFirst;
      pair.first = Present();
      pair.second = FailedLive(&live);
      return WritePair(output, pair);
    }
    // It failed then and fails now: no pair to tell of.
    if (!live.ok && first.failed.count(PairKey(name.printer, name.queue, name.whole)) != 0)
      return;
    PairReport pair;
    pair.printer = name.printer;
    pair.queue = name.queue;
    pair.whole = name.whole;
    pair.status = PairStatus::kOnlySecond;
    pair.second = live.ok ? Present() : FailedLive(&live);
    WritePair(output, pair);
  });
}

}  // namespace

int RunDiff(const DiffOptions& options) {
  LiveBackups live;
  if (!options.second) {
    std::string diagnostic;
    if (!LoadLiveProfiles(&diagnostic)) {
      Trouble(diagnostic);
      return kExitTrouble;
    }
    // Before the backups are read: every fork of a worker copies its image.
    bool many = options.first != kStandardInput && IsDirectoryPath(options.first.c_str());
    StartLiveBackups(many ? UsableCpuCount() : 1, &live);
  }
  Side first, second;
  if (!ReadSide(options.first, &first)) return kExitTrouble;
  if (options.second && !ReadSide(*options.second, &second)) return kExitTrouble;
  DiffOutput output;
  output.json = options.json;
  WriteDiffHead(&output, options.first, options.second);
  if (options.second)
    CompareSides(first, second, &output);
  else
    CompareWithLive(first, &live, &output);
  WriteDiffTail(&output);
  const DiffCounts& counts = output.counts;
  return counts.differ + counts.only_first + counts.only_second == 0 ? kExitSame : kExitDiffer;
}
