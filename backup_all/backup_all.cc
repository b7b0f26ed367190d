#include "backup_all/backup_all.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "backup_all/file_names.h"
#include "backup_all/pair_backup.h"
#include "engine/live_pairs.h"
#include "engine/manifest.h"
#include "engine/progress_line.h"
#include "host/console.h"
#include "host/bounded_reader.h"
#include "host/clock.h"
#include "host/descriptors.h"
#include "host/paths.h"
#include "host/unique_files.h"
#include "text/format.h"
#include "printsys/profile_snapshots.h"
#include "host/temporary_files.h"

namespace {

// Files are flushed with one syncfs per batch of this many pairs, then
// entered in the manifest; they are renamed into place once the manifest is
// written whole and flushed, and their lines printed after that.
constexpr size_t kRenameBatch = 1024;
constexpr size_t kLinesChunk = 64 * 1024;
constexpr size_t kManifestChunk = 64 * 1024;
constexpr int kProgressMilliseconds = 100;

// A pair on its way: its names, and once it is done its outcome.
struct Pending {
  std::string printer;
  std::string queue;
  bool whole = false;  // the printer failed as a whole
  bool done = false;
  PairOutcome outcome;
};

struct Run {
  std::string directory;
  int directory_fd = -1;
  PairEngine engine;

  size_t total = 0;                   // pairs of the walk
  size_t submitted = 0;               // pairs given an index so far
  std::map<size_t, Pending> pending;  // from the first not yet flushed on
  size_t next_in_order = 0;           // the first pair not ready
  size_t ready = 0;                   // pairs in order, waiting for the flush

  size_t done = 0, done_failed = 0;  // for the progress line
  size_t backed_up = 0, failed = 0;  // for the totals

  // The new files of the pairs backed up, to be renamed once the manifest
  // is written: their names (listed for removal on a signal), and their
  // final names, each followed by a NUL, in the same order.
  TemporaryNames* temporaries = nullptr;
  std::string final_names;
  // The output lines, kept aside until the files are in place: in a file of
  // no name, or in memory where there is none.
  int lines_fd = -1;
  std::string lines_pending;
  int lines_error = 0;

  int manifest_fd = -1;
  std::string manifest_temporary;
  std::string manifest_pending;
  int manifest_error = 0;
  bool first_entry = true;

  ProgressLine progress;
};

void ManifestAppend(Run* run, std::string_view bytes, bool force = false) {
  run->manifest_pending += bytes;
  if (run->manifest_pending.size() < kManifestChunk && !force) return;
  if (run->manifest_error == 0)
    run->manifest_error = WriteWhole(run->manifest_fd, run->manifest_pending);
  run->manifest_pending.clear();
}

// Keeps an output line aside until the files are in place.
void LinesAppend(Run* run, std::string_view line) {
  run->lines_pending += line;
  if (run->lines_fd < 0 || run->lines_pending.size() < kLinesChunk) return;
  if (run->lines_error == 0) run->lines_error = WriteWhole(run->lines_fd, run->lines_pending);
  run->lines_pending.clear();
}

// Prints the lines kept aside. Returns 0 or the system's error number of a
// line file that cannot be read back.
int PrintLines(Run* run) {
  if (run->lines_fd >= 0) {
    int error = run->lines_error;
    if (error == 0) error = RewindFile(run->lines_fd);
    char chunk[kLinesChunk];
    for (long got = 1; error == 0 && got > 0;) {
      got = ReadSome(run->lines_fd, chunk, sizeof chunk);
      if (got < 0) error = errno;
      if (got > 0) ConsoleWrite(std::string_view(chunk, static_cast<size_t>(got)));
    }
    if (error != 0) return error;
  }
  ConsoleWrite(run->lines_pending);
  run->lines_pending.clear();
  return 0;
}

void ShowProgress(Run* run, bool now) {
  if (!ProgressDue(&run->progress, now)) return;
  std::string line;
  AppendFormat(&line, "%zu of %zu done, %zu failed", run->done, run->total, run->done_failed);
  ShowProgressText(&run->progress, line);
}

void ClearProgress(const Run& run) { ClearProgressLine(run.progress); }

// Its line, and its entry in the manifest.
void Report(Run* run, const Pending& pair) {
  const PairOutcome& outcome = pair.outcome;
  std::string line, entry;
  if (outcome.ok) {
    ++run->backed_up;
    line = "ok\t" + outcome.file + "\n";
    entry = ManifestOkEntry(run->first_entry, pair.printer, pair.queue, outcome.file,
                            outcome.size, outcome.sha256);
  } else {
    ++run->failed;
    line = "failed\t" + ShownName(pair.printer);
    if (!pair.whole) line += "." + ShownName(pair.queue);
    line += "\t" + ShownName(outcome.reason) + "\n";
    entry = ManifestFailedEntry(run->first_entry, pair.printer, pair.queue, pair.whole,
                                outcome.error, outcome.text);
  }
  run->first_entry = false;
  LinesAppend(run, line);
  ManifestAppend(run, entry);
}

std::string PathIn(const Run& run, std::string_view name) {
  return run.directory + "/" + std::string(name);
}

// Flushes the files of the pairs ready, keeps them for the renames and
// reports every ready pair, in order.
void FlushReady(Run* run) {
  if (run->ready == 0) return;
  auto end = run->pending.begin();
  std::advance(end, run->ready);
  bool any_file = false;
  for (auto at = run->pending.begin(); at != end; ++at)
    any_file = any_file || at->second.outcome.ok;
  int flushed = any_file ? SyncFileSystem(run->directory_fd) : 0;
  for (auto at = run->pending.begin(); at != end; ++at) {
    PairOutcome& outcome = at->second.outcome;
    if (!outcome.ok) continue;
    int error = flushed;
    if (error == 0 && !AddTemporaryName(run->temporaries, outcome.temporary)) error = ENOMEM;
    if (error == 0) {
      run->final_names.append(outcome.file).push_back('\0');
      continue;
    }
    RemoveFile(PathIn(*run, outcome.temporary));
    outcome = FailedWithReason(SystemReason("can't flush the backup file", error));
  }
  ClearProgress(*run);
  for (auto at = run->pending.begin(); at != end; ++at) Report(run, at->second);
  run->pending.erase(run->pending.begin(), end);
  run->ready = 0;
  ShowProgress(run, true);
}

// Takes a pair's outcome; whatever is in order moves on to be flushed.
void Finish(Run* run, size_t index, PairOutcome outcome) {
  ++run->done;
  if (!outcome.ok) ++run->done_failed;
  Pending& pair = run->pending[index];
  pair.outcome = std::move(outcome);
  pair.done = true;
  for (auto next = run->pending.find(run->next_in_order);
       next != run->pending.end() && next->second.done; ++next) {
    ++run->next_in_order;
    ++run->ready;
  }
  if (run->ready >= kRenameBatch) FlushReady(run);
  ShowProgress(run, false);
}

// Gives the next pair of the walk its index and its way: failed at once,
// or to a worker.
void Submit(Run* run, std::string_view printer, std::string_view queue, int printer_error) {
  size_t index = run->submitted++;
  Pending& pair = run->pending[index];
  pair.printer = printer;
  pair.queue = queue;
  pair.whole = printer_error != kNoErrorNumber;
  PairResult failed;
  if (FailsWithoutBackup(printer, printer_error, &failed))
    return Finish(run, index, OutcomeOf(std::move(failed), ""));
  SubmitPair(&run->engine, index, printer, queue);
}

void TakeResult(void* context, size_t index, PairResult result) {
  auto* run = static_cast<Run*>(context);
  const Pending& pair = run->pending[index];
  std::string file;
  if (!BackupFileName(pair.printer, pair.queue, &file)) {
    if (result.ok()) RemoveFile(PathIn(*run, result.temporary));
    return Finish(run, index, FailedWithReason("can't compute the file's name"));
  }
  Finish(run, index, OutcomeOf(std::move(result), std::move(file)));
}

void SubmitFailedPrinter(void* context, std::string_view printer, int error) {
  Submit(static_cast<Run*>(context), printer, "", error);
}

void SubmitQueue(void* context, std::string_view printer, std::string_view queue) {
  Submit(static_cast<Run*>(context), printer, queue, kNoErrorNumber);
}

void CountFailedPrinter(void* context, std::string_view, int) {
  ++static_cast<Run*>(context)->total;
}

void CountQueue(void* context, std::string_view, std::string_view) {
  ++static_cast<Run*>(context)->total;
}

int CannotRun(std::initializer_list<std::string_view> pieces) {
  std::string text = kBackupAllProgram;
  text += ": ";
  for (std::string_view piece : pieces) text += piece;
  WriteDiagnosticLine({text});
  return kExitCannotRun;
}

// Removes the new files not renamed yet: those of the pairs from the
// first'th on, and the manifest's.
void RemoveNewFiles(Run* run, size_t first) {
  std::string_view names = TemporaryNamesText(run->temporaries);
  for (size_t index = 0; !names.empty(); ++index) {
    std::string_view name = names.substr(0, names.find('\0'));
    if (index >= first) RemoveFile(PathIn(*run, name));
    names.remove_prefix(name.size() + 1);
  }
  RemoveFile(PathIn(*run, run->manifest_temporary));
}

// Writes the manifest's end and flushes it, so that it is whole before any
// file of the run replaces one of an earlier run; then renames the pairs'
// files into place, then the manifest, and flushes the directory. On a
// failure nothing more is renamed and every new file left is removed;
// returns CannotRun's status then, else 0.
int PutFilesInPlace(Run* run) {
  ManifestAppend(run, ManifestEnd(run->first_entry), true);
  int error = run->manifest_error;
  if (error == 0) error = SyncFile(run->manifest_fd);
  int closed = CloseFile(run->manifest_fd);
  if (error == 0) error = closed;
  if (error != 0) {
    RemoveNewFiles(run, 0);
    return CannotRun({"can't write the manifest in ", run->directory, ": ", std::strerror(error)});
  }
  std::string_view temporaries = TemporaryNamesText(run->temporaries);
  std::string_view finals = run->final_names;
  for (size_t index = 0; !temporaries.empty(); ++index) {
    std::string_view temporary = temporaries.substr(0, temporaries.find('\0'));
    std::string_view file = finals.substr(0, finals.find('\0'));
    if (int failed = RenameFile(PathIn(*run, temporary), PathIn(*run, file))) {
      RemoveNewFiles(run, index);
      return CannotRun({"can't put the backup file in place: ", PathIn(*run, file), ": ",
                        std::strerror(failed)});
    }
    temporaries.remove_prefix(temporary.size() + 1);
    finals.remove_prefix(file.size() + 1);
  }
  std::string temporary = PathIn(*run, run->manifest_temporary);
  if (int failed = RenameFile(temporary, PathIn(*run, kManifestName))) {
    RemoveFile(temporary);
    return CannotRun({"can't write the manifest in ", run->directory, ": ", std::strerror(failed)});
  }
  if (int failed = SyncFile(run->directory_fd))
    return CannotRun({"can't write the manifest in ", run->directory, ": ", std::strerror(failed)});
  return 0;
}

}  // namespace

int BackupAll(const std::string& directory, int jobs) {
  std::string time = UtcTimeNow();
  ProfileUse uses[2];
  std::string diagnostic;
  if (!LoadLiveProfiles(uses, &diagnostic)) return CannotRun({diagnostic});

  Run run;
  run.directory = directory;
  // A first walk only counts the pairs: nothing of them is held.
  LivePairWalk walk;
  walk.context = &run;
  walk.printer_failed = CountFailedPrinter;
  walk.pair = CountQueue;
  WalkLivePairs(walk);

  std::string failed;
  if (!MakeDirectories(directory, &failed))
    return CannotRun({"can't make the directory ", directory, ": ", std::strerror(errno)});
  // One that was there already must be a directory.
  if (!IsDirectoryPath(directory.c_str()))
    return CannotRun({"can't make the directory ", directory, ": ", std::strerror(ENOTDIR)});
  run.directory_fd = OpenDirectory(directory);
  if (run.directory_fd < 0)
    return CannotRun({"can't open the directory ", directory, ": ", std::strerror(errno)});
  run.temporaries = ListTemporaryNames(run.directory_fd);
  run.lines_fd = OpenAnonymousFile(directory);
  // The manifest's new file, and each pair's in its worker, goes on a
  // signal.
  ListNewestUniqueFile();
  run.manifest_fd = CreateTemporaryIn(directory, &run.manifest_temporary);
  if (run.manifest_fd < 0)
    return CannotRun({"can't write the manifest in ", directory, ": ", std::strerror(errno)});
  ManifestAppend(&run, ManifestHead(time, uses[0].path, uses[1].path));

  OpenProgressLine(&run.progress);
  ShowProgress(&run, true);
  run.engine.directory = directory;
  run.engine.done = TakeResult;
  run.engine.context = &run;
  StartPairEngine(&run.engine, std::min(static_cast<size_t>(jobs), run.total));
  walk.printer_failed = SubmitFailedPrinter;
  walk.pair = SubmitQueue;
  WalkLivePairs(walk);
  while (TakePairResults(&run.engine, run.progress.on ? kProgressMilliseconds : -1))
    ShowProgress(&run, false);
  FinishPairEngine(&run.engine);
  FlushReady(&run);
  ClearProgress(run);

  if (int status = PutFilesInPlace(&run)) return status;
  ForgetTemporaryNames(run.temporaries);
  // A line never tells of a file that is not in place.
  if (int error = PrintLines(&run))
    return CannotRun({"can't read back the output lines: ", std::strerror(error)});
  std::string totals;
  AppendFormat(&totals, "%zu backed up, %zu failed\n", run.backed_up, run.failed);
  ConsoleWrite(totals);
  return run.failed == 0 ? kExitAllBackedUp : kExitSomeFailed;
}
