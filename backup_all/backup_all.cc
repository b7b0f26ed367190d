#include "backup_all/backup_all.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup_all/file_names.h"
#include "backup_all/pair_backup.h"
#include "base/catalogue.h"
#include "config/printer_walk.h"
#include "engine/progress_line.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/backup_reader.h"
#include "platform/directory_files.h"
#include "platform/format.h"
#include "platform/profile_snapshots.h"

namespace {

using Json = nlohmann::ordered_json;

// Files are flushed with one syncfs per batch of this many pairs, then
// renamed into place, and their lines printed.
constexpr size_t kRenameBatch = 1024;
constexpr size_t kManifestChunk = 64 * 1024;
constexpr int kProgressMilliseconds = 100;
constexpr char kManifestName[] = "manifest.json";

// The pairs of one printer as the walk gives them: a pair listed twice is a
// queue listed twice in one printer's list, since the walk gives each
// printer once with its queues together.
struct PairSource {
  std::string printer;
  std::vector<std::string> queues;  // of that printer, so far
  // Whether printer.queue is new; remembers it.
  bool IsNew(std::string_view name, std::string_view queue) {
    if (printer != name) {
      printer = name;
      queues.clear();
    }
    for (const std::string& seen : queues)
      if (seen == queue) return false;
    queues.emplace_back(queue);
    return true;
  }
};

std::string SystemReason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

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

  int manifest_fd = -1;
  std::string manifest_temporary;
  std::string manifest_pending;
  int manifest_error = 0;
  bool first_entry = true;

  ProgressLine progress;

  PairSource source;
};

void ManifestAppend(Run* run, std::string_view bytes, bool force = false) {
  run->manifest_pending += bytes;
  if (run->manifest_pending.size() < kManifestChunk && !force) return;
  if (run->manifest_error == 0)
    run->manifest_error = WriteWhole(run->manifest_fd, run->manifest_pending);
  run->manifest_pending.clear();
}

void ShowProgress(Run* run, bool now) {
  if (!ProgressDue(&run->progress, now)) return;
  std::string line;
  AppendFormat(&line, "%zu of %zu done, %zu failed", run->done, run->total, run->done_failed);
  ShowProgressText(&run->progress, line);
}

void ClearProgress(const Run& run) { ClearProgressLine(run.progress); }

std::string Dump(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Its line, and its entry in the manifest.
void Report(Run* run, const Pending& pair) {
  const PairOutcome& outcome = pair.outcome;
  std::string line;
  Json entry;
  entry["printer"] = CodePage850ToUtf8(pair.printer);
  entry["queue"] = pair.whole ? Json(nullptr) : Json(CodePage850ToUtf8(pair.queue));
  if (outcome.ok) {
    ++run->backed_up;
    line = "ok\t" + outcome.file + "\n";
    entry["file"] = outcome.file;
    entry["status"] = "ok";
    entry["size"] = outcome.size;
    entry["sha256"] = outcome.sha256;
  } else {
    ++run->failed;
    line = "failed\t" + ShownName(pair.printer);
    if (!pair.whole) line += "." + ShownName(pair.queue);
    line += "\t" + ShownName(outcome.reason) + "\n";
    entry["file"] = nullptr;
    entry["status"] = "failed";
    entry["error"] = outcome.error == kNoErrorNumber ? Json(nullptr) : Json(outcome.error);
    entry["text"] = CodePage850ToUtf8(outcome.text);
  }
  ConsoleWrite(line);
  ManifestAppend(run, run->first_entry ? "\n    " : ",\n    ");
  run->first_entry = false;
  ManifestAppend(run, Dump(entry));
}

std::string PathIn(const Run& run, std::string_view name) {
  return run.directory + "/" + std::string(name);
}

// Flushes the files of the pairs ready, renames them into place and reports
// every ready pair, in order.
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
    std::string temporary = PathIn(*run, outcome.temporary);
    int error = flushed;
    const char* reason = "can't flush the backup file";
    if (error == 0) {
      error = RenameFile(temporary, PathIn(*run, outcome.file));
      reason = "can't put the backup file in place";
    }
    if (error != 0) {
      RemoveFile(temporary);
      outcome = FailedWithReason(SystemReason(reason, error));
    }
  }
  ClearProgress(*run);
  for (auto at = run->pending.begin(); at != end; ++at) Report(run, at->second);
  ConsoleFlush();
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
void Submit(Run* run, std::string_view printer, std::string_view queue, uint16_t printer_error) {
  size_t index = run->submitted++;
  Pending& pair = run->pending[index];
  pair.printer = printer;
  pair.queue = queue;
  pair.whole = printer_error != 0;
  if (printer_error != 0) return Finish(run, index, FailedWithError(printer_error));
  // The backup's command line splits its argument at the first '.'.
  if (printer.find('.') != std::string_view::npos)
    return Finish(run, index,
                  FailedWithReason("a printer whose name holds '.' cannot be named to the backup"));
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

void SubmitFailedPrinter(void* context, const char* printer, uint16_t error, const ErrorDetail&) {
  Submit(static_cast<Run*>(context), printer, "", error);
}

void SubmitQueue(void* context, const char* printer, std::string_view queue, std::string_view) {
  auto* run = static_cast<Run*>(context);
  if (run->source.IsNew(printer, queue)) Submit(run, printer, queue, 0);
}

void CountFailedPrinter(void* context, const char*, uint16_t, const ErrorDetail&) {
  ++static_cast<Run*>(context)->total;
}

void CountQueue(void* context, const char* printer, std::string_view queue, std::string_view) {
  auto* run = static_cast<Run*>(context);
  if (run->source.IsNew(printer, queue)) ++run->total;
}

// The manifest's members before its pairs.
std::string ManifestHead(const std::string& time, const ProfileUse uses[2]) {
  Json profiles;
  profiles["system"] = uses[0].path;
  profiles["user"] = uses[1].path.empty() ? Json(nullptr) : Json(uses[1].path);
  return "{\n  \"time\": " + Dump(time) + ",\n  \"profiles\": " + Dump(profiles) +
         ",\n  \"pairs\": [";
}

int CannotRun(std::initializer_list<std::string_view> pieces) {
  std::string text = kBackupAllProgram;
  text += ": ";
  for (std::string_view piece : pieces) text += piece;
  WriteDiagnosticLine({text});
  return kExitCannotRun;
}

// Writes the manifest's end, flushes it and puts it in place; then the
// directory is flushed. Returns 0 or the system's error number.
int FinishManifest(Run* run) {
  ManifestAppend(run, run->first_entry ? "]\n}\n" : "\n  ]\n}\n", true);
  int error = run->manifest_error;
  if (error == 0) error = SyncFile(run->manifest_fd);
  int closed = CloseFile(run->manifest_fd);
  if (error == 0) error = closed;
  std::string temporary = PathIn(*run, run->manifest_temporary);
  if (error == 0) error = RenameFile(temporary, PathIn(*run, kManifestName));
  if (error != 0) {
    RemoveFile(temporary);
    return error;
  }
  return SyncFile(run->directory_fd);
}

}  // namespace

int BackupAll(const std::string& directory, int jobs) {
  InitPgm();
  // The run's own shortage of memory is reported by its caller, not as error
  // 5 (each backup's child installs its own handler again).
  std::set_new_handler(nullptr);
  std::string time = UtcTimeNow();

  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  for (const ProfileUse& use : uses)
    if (!use.usable) return CannotRun({use.diagnostic});

  Run run;
  run.directory = directory;
  // A first walk only counts the pairs: nothing of them is held.
  PrinterWalk walk;
  walk.context = &run;
  walk.printer_failed = CountFailedPrinter;
  walk.queue = CountQueue;
  WalkPrinters(walk);
  run.source = PairSource();

  std::string failed;
  if (!MakeDirectories(directory, &failed))
    return CannotRun({"can't make the directory ", directory, ": ", std::strerror(errno)});
  // One that was there already must be a directory.
  if (!IsDirectoryPath(directory.c_str()))
    return CannotRun({"can't make the directory ", directory, ": ", std::strerror(ENOTDIR)});
  run.directory_fd = OpenDirectory(directory);
  if (run.directory_fd < 0)
    return CannotRun({"can't open the directory ", directory, ": ", std::strerror(errno)});
  run.manifest_fd = CreateTemporaryIn(directory, &run.manifest_temporary);
  if (run.manifest_fd < 0)
    return CannotRun({"can't write the manifest in ", directory, ": ", std::strerror(errno)});
  ManifestAppend(&run, ManifestHead(time, uses));

  OpenProgressLine(&run.progress);
  ShowProgress(&run, true);
  run.engine.directory = directory;
  run.engine.done = TakeResult;
  run.engine.context = &run;
  StartPairEngine(&run.engine, std::min(static_cast<size_t>(jobs), run.total));
  walk.printer_failed = SubmitFailedPrinter;
  walk.queue = SubmitQueue;
  WalkPrinters(walk);
  while (TakePairResults(&run.engine, run.progress.on ? kProgressMilliseconds : -1))
    ShowProgress(&run, false);
  FinishPairEngine(&run.engine);
  FlushReady(&run);
  ClearProgress(run);

  std::string totals;
  AppendFormat(&totals, "%zu backed up, %zu failed\n", run.backed_up, run.failed);
  ConsoleWrite(totals);
  if (int error = FinishManifest(&run))
    return CannotRun({"can't write the manifest in ", directory, ": ", std::strerror(error)});
  return run.failed == 0 ? kExitAllBackedUp : kExitSomeFailed;
}
