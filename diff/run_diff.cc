#include "diff/run_diff.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diff/diff_output.h"
#include "engine/backup_set.h"
#include "engine/directory_entries.h"
#include "engine/live_pairs.h"
#include "engine/pair_engine.h"
#include "host/bounded_reader.h"
#include "host/console.h"
#include "host/this_process.h"
#include "text/format.h"

namespace {

constexpr std::string_view kStandardInput = "-";

// The most workers: each result ahead of its turn waits whole in memory.
constexpr size_t kMostWorkers = 16;

// A backup of one side, held as its bytes alone and decoded when its pair
// is compared: a directory of many small backups costs little more than its
// files.
struct HeldBackup {
  std::string name;  // its path, or its file's name in the directory
  std::string bytes;
  std::string printer, queue;
};

// One side: the backups it stands for, in order, and for a directory the
// pairs its manifest lists as failed.
struct Side {
  std::string path;
  bool directory = false;
  std::vector<HeldBackup> backups;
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

// A backup that was checked when it was read.
BackupSummary Decoded(const HeldBackup& backup) {
  BackupSummary summary;
  BackupFault fault;
  InspectBackup(backup.bytes, &summary, &fault);
  return summary;
}

bool ReadStandardInput(Side* side) {
  HeldBackup backup;
  backup.name = side->path;
  if (int read = ReadBackupFile(nullptr, kMaxBackupFileSize, &backup.bytes))
    return Trouble(ShownName(side->path) + ": can't read the file: " + ReadFailureText(read));
  std::string reason;
  BackupSummary summary;
  if (CheckReadBackup(backup.bytes, nullptr, &summary, &reason) != BackupVerdict::kWhole)
    return Trouble(ShownName(side->path) + ": " + reason);
  backup.printer = summary.printer;
  backup.queue = summary.queue;
  side->backups.push_back(std::move(backup));
  return true;
}

bool ReadFile(Side* side) {
  std::vector<std::unique_ptr<RestoreBackup>> read;
  BackupSetFailure failure;
  if (!ReadBackupSet({side->path}, &read, &failure)) return Trouble(failure.reason);
  for (auto& backup : read)
    side->backups.push_back(
        {backup->path, std::move(backup->bytes), backup->printer, backup->queue});
  return true;
}

// The files a directory's manifest lists as ok, each checked as the reading
// of a set of backups checks it, and the pairs it lists as failed. The
// manifest is read without following a link or waiting on a pipe.
bool ReadDirectory(Side* side) {
  std::string text, reason;
  if (!ReadManifestText(side->path, kMaxManifestSize, &text, &reason)) return Trouble(reason);
  std::vector<ManifestEntry> listed;
  auto take = [&](ManifestPair&& pair) {
    if (pair.ok)
      listed.push_back(std::move(pair.listed));
    else if (pair.has_printer)
      side->failed.insert(PairKey(pair.printer, pair.queue, !pair.has_queue));
  };
  if (!ReadManifestPairs(text, take, &reason))
    return Trouble(ShownName(ManifestPath(side->path)) + ": damaged manifest: " + reason);
  text = std::string();
  std::unordered_map<std::string, size_t> seen;
  for (ManifestEntry& entry : listed) {
    HeldBackup backup;
    BackupSummary summary;
    if (ReadListedFile(side->path, entry, &backup.bytes, &summary, &reason) !=
        BackupVerdict::kWhole)
      return Trouble(ShownName(side->path + "/" + entry.file) + ": " + reason);
    backup.name = std::move(entry.file);
    backup.printer = summary.printer;
    backup.queue = summary.queue;
    auto [at, added] =
        seen.emplace(PairKey(backup.printer, backup.queue, false), side->backups.size());
    if (!added)
      return Trouble(ShownName(side->path + "/" + backup.name) + ": holds the pair " +
                     ShownName(backup.printer + "." + backup.queue) + " as " +
                     ShownName(side->path + "/" + side->backups[at->second].name) + " does");
    side->backups.push_back(std::move(backup));
  }
  return true;
}

bool ReadSide(const std::string& argument, Side* side) {
  side->path = argument;
  if (argument == kStandardInput) return ReadStandardInput(side);
  side->directory = IsDirectoryPath(argument.c_str());
  return side->directory ? ReadDirectory(side) : ReadFile(side);
}

PairReport Compared(const HeldBackup& first, const BackupSummary& second) {
  PairReport pair;
  pair.printer = first.printer;
  pair.queue = first.queue;
  BackupSummary summary = Decoded(first);
  pair.differences = CompareBackups(summary, second);
  pair.status = pair.differences.empty() ? PairStatus::kSame : PairStatus::kDiffer;
  return pair;
}

PairPresence Present() {
  PairPresence presence;
  presence.kind = PairPresence::kPresent;
  return presence;
}

// A pair on one side only, present there.
PairReport OneSided(std::string_view printer, std::string_view queue, PairStatus status) {
  PairReport pair;
  pair.printer = printer;
  pair.queue = queue;
  pair.status = status;
  (status == PairStatus::kOnlyFirst ? pair.first : pair.second) = Present();
  return pair;
}

PairPresence FailedLive(PairResult* backup) {
  PairPresence presence;
  presence.kind = PairPresence::kFailed;
  presence.error = backup->error;
  presence.line = std::move(backup->reason);
  presence.text = std::move(backup->text);
  return presence;
}

void CompareSides(const Side& first, const Side& second, DiffOutput* output) {
  std::unordered_map<std::string, const HeldBackup*> in_second;
  for (const HeldBackup& backup : second.backups)
    in_second.emplace(PairKey(backup.printer, backup.queue, false), &backup);
  std::unordered_set<std::string> matched;
  for (const HeldBackup& backup : first.backups) {
    std::string key = PairKey(backup.printer, backup.queue, false);
    auto found = in_second.find(key);
    if (found != in_second.end()) {
      matched.insert(key);
      BackupSummary summary = Decoded(*found->second);
      WritePair(output, Compared(backup, summary));
      continue;
    }
    WritePair(output, OneSided(backup.printer, backup.queue, PairStatus::kOnlyFirst));
  }
  for (const HeldBackup& backup : second.backups) {
    if (matched.count(PairKey(backup.printer, backup.queue, false)) != 0) continue;
    WritePair(output, OneSided(backup.printer, backup.queue, PairStatus::kOnlySecond));
  }
}

// A pair to back up from the live profiles: one of the first side's, or one
// of the live walk's that a directory does not hold.
struct LivePair {
  std::string printer;
  std::string queue;
  int error = kNoErrorNumber;  // a printer that fails as a whole: the listing's error
};

struct LiveComparison {
  Side* first;
  std::vector<LivePair> pairs;
  size_t held_count = 0;                 // pairs[i] for i below it is first->backups[i]
  std::map<size_t, PairResult> waiting;  // results ahead of the next in order
  size_t next = 0;                       // the first pair not yet reported
  DiffOutput* output;
};

void TakeWalkedPrinter(void* context, std::string_view printer, int error) {
  static_cast<LiveComparison*>(context)->pairs.push_back({std::string(printer), "", error});
}

void TakeWalkedPair(void* context, std::string_view printer, std::string_view queue) {
  static_cast<LiveComparison*>(context)->pairs.push_back(
      {std::string(printer), std::string(queue), kNoErrorNumber});
}

void ReportLive(LiveComparison* comparison, size_t index, PairResult live) {
  Side& first = *comparison->first;
  DiffOutput* output = comparison->output;
  const LivePair& name = comparison->pairs[index];
  bool whole = name.error != kNoErrorNumber;
  BackupSummary made;
  if (live.ok()) {
    std::string reason;
    if (!CheckBackupBytes(live.bytes, &made, &reason)) {
      live = FailedPair(PairEnd::kLost, "the backup of the live profiles is damaged: " + reason);
    }
  }
  if (index < comparison->held_count) {
    HeldBackup& backup = first.backups[index];
    if (live.ok()) {
      WritePair(output, Compared(backup, made));
      // Compared: its bytes are needed no more.
      backup.bytes = std::string();
      return;
    }
    PairReport pair = OneSided(backup.printer, backup.queue, PairStatus::kOnlyFirst);
    pair.second = FailedLive(&live);
    return WritePair(output, pair);
  }
  // It failed then and fails now: no pair to tell of.
  if (!live.ok() && first.failed.count(PairKey(name.printer, name.queue, whole)) != 0) return;
  PairReport pair = OneSided(name.printer, name.queue, PairStatus::kOnlySecond);
  pair.whole = whole;
  if (!live.ok()) pair.second = FailedLive(&live);
  WritePair(output, pair);
}

// Reports each result once those before it are reported, in the pairs' order.
void LiveResult(void* context, size_t index, PairResult result) {
  auto* comparison = static_cast<LiveComparison*>(context);
  comparison->waiting.emplace(index, std::move(result));
  for (auto at = comparison->waiting.begin();
       at != comparison->waiting.end() && at->first == comparison->next;
       at = comparison->waiting.erase(at)) {
    ++comparison->next;
    ReportLive(comparison, at->first, std::move(at->second));
  }
}

// Each pair of first backed up from the live profiles and compared; for a
// directory, then the live walk's pairs it does not hold.
void CompareWithLive(Side* side, PairEngine* engine, DiffOutput* output) {
  LiveComparison comparison;
  comparison.first = side;
  comparison.output = output;
  Side& first = *side;
  for (const HeldBackup& backup : first.backups)
    comparison.pairs.push_back({backup.printer, backup.queue, kNoErrorNumber});
  comparison.held_count = comparison.pairs.size();
  if (first.directory) {
    LivePairWalk walk;
    walk.context = &comparison;
    walk.pair = TakeWalkedPair;
    walk.printer_failed = TakeWalkedPrinter;
    WalkLivePairs(walk);
    std::unordered_set<std::string> held, held_printers;
    for (const HeldBackup& backup : first.backups) {
      held.insert(PairKey(backup.printer, backup.queue, false));
      held_printers.insert(backup.printer);
    }
    // A printer that fails as a whole is told of by the pairs of it that
    // first holds; it is a pair only in the second when first holds none.
    auto is_held = [&](const LivePair& pair) {
      if (pair.error != kNoErrorNumber) return held_printers.count(pair.printer) != 0;
      return held.count(PairKey(pair.printer, pair.queue, false)) != 0;
    };
    comparison.pairs.erase(std::remove_if(comparison.pairs.begin() +
                                              static_cast<std::ptrdiff_t>(comparison.held_count),
                                          comparison.pairs.end(), is_held),
                           comparison.pairs.end());
  }
  engine->done = LiveResult;
  engine->context = &comparison;
  for (size_t index = 0; index < comparison.pairs.size(); ++index) {
    const LivePair& pair = comparison.pairs[index];
    PairResult failed;
    if (FailsWithoutBackup(pair.printer, pair.error, &failed))
      LiveResult(&comparison, index, std::move(failed));
    else
      SubmitPair(engine, index, pair.printer, pair.queue);
  }
  FinishPairEngine(engine);
}

}  // namespace

int RunDiff(const DiffOptions& options) {
  PairEngine live;
  // However the run ends, the workers end with it.
  struct Cleanup {
    PairEngine* engine;
    ~Cleanup() { AbandonPairEngine(engine); }
  } cleanup{&live};
  if (!options.second) {
    ProfileUse uses[2];
    std::string diagnostic;
    if (!LoadLiveProfiles(uses, &diagnostic)) {
      Trouble(diagnostic);
      return kExitTrouble;
    }
    // Before the backups are read: every fork of a worker copies its image.
    bool many = options.first != kStandardInput && IsDirectoryPath(options.first.c_str());
    StartPairEngine(&live, many ? std::clamp<size_t>(UsableCpuCount(), 1, kMostWorkers) : 1);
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
    CompareWithLive(&first, &live, &output);
  WriteDiffTail(&output);
  const DiffCounts& counts = output.counts;
  return counts.differ + counts.only_first + counts.only_second == 0 ? kExitSame : kExitDiffer;
}
