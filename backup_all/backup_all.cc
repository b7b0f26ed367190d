#include "backup_all/backup_all.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/child_backup.h"
#include "backup_all/file_names.h"
#include "base/catalogue.h"
#include "base/globals.h"
#include "base/messages.h"
#include "config/printer_walk.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/digest.h"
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
constexpr char kTemporaryPrefix[] = ".vestril-";
constexpr char kTemporarySuffix[] = ".tmp";  // never a backup's final name
constexpr char kManifestName[] = "manifest.json";
constexpr int kNoErrorNumber = -1;

struct Pair {
  std::string printer;
  std::string queue;
  uint16_t printer_error = 0;  // not 0: the printer failed as a whole
};

// What became of one pair.
struct Done {
  bool ok = false;
  std::string file;       // its name in the directory
  std::string temporary;  // ok, not yet renamed: where its bytes are
  uint64_t size = 0;
  std::string sha256;
  int error = kNoErrorNumber;  // failed: the error number, if there is one
  std::string reason;          // failed: the error line, or the reason
  std::string text;            // failed: the manifest's text
};

struct Collected {
  std::vector<Pair> pairs;
  std::unordered_set<std::string> seen;
};

void CollectFailedPrinter(void* context, const char* printer, uint16_t error) {
  auto* collected = static_cast<Collected*>(context);
  std::string key = std::string(printer) + '\1';
  if (collected->seen.insert(std::move(key)).second)
    collected->pairs.push_back(Pair{printer, "", error});
}

void CollectQueue(void* context, const char* printer, std::string_view queue, std::string_view) {
  auto* collected = static_cast<Collected*>(context);
  std::string key = std::string(printer) + '\0' + std::string(queue);
  if (collected->seen.insert(std::move(key)).second)
    collected->pairs.push_back(Pair{printer, std::string(queue), 0});
}

// A name as the console shows it, with control bytes, tab and '\' as \xHH.
std::string ShownName(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\')
      AppendFormat(&out, "\\x%02x", byte);
    else
      out += c;
  }
  return out;
}

std::string ErrorLine(int number) {
  std::string line;
  if (number >= kErrPrinterNotFound && number <= kLastErrorNumber)
    AppendFormat(&line, Message(kMsgErrorLine), number, ErrorStrArray[number - 1]);
  else
    AppendFormat(&line, Message(kMsgUnknownErrorLine), number);
  return line;
}

Done Failed(int error, std::string reason, std::string text) {
  Done done;
  done.error = error;
  done.reason = std::move(reason);
  done.text = std::move(text);
  return done;
}

Done FailedWithReason(const std::string& reason) { return Failed(kNoErrorNumber, reason, reason); }

Done FailedWithError(int number) {
  std::string line = ErrorLine(number);
  std::string text = number >= kErrPrinterNotFound && number <= kLastErrorNumber
                         ? std::string(ErrorStrArray[number - 1])
                         : line.substr(line.find(": ") + 2);
  return Failed(number, line, text);
}

// A backup that ended through its error path printed the error line last:
// "Error #NN: text".
Done FailedBackup(std::string_view console_text) {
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

std::string SystemReason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

struct Run {
  std::string directory;
  int directory_fd = -1;
  std::vector<Pair> pairs;
  std::vector<std::string> files;  // each pair's file name; empty for none

  std::map<size_t, Done> finished;             // done, waiting for the pairs before it
  std::vector<std::pair<size_t, Done>> ready;  // in order, waiting for the flush
  size_t next_in_order = 0;

  size_t done = 0, done_failed = 0;  // for the progress line
  size_t backed_up = 0, failed = 0;  // for the totals

  int manifest_fd = -1;
  std::string manifest_temporary;
  std::string manifest_pending;
  int manifest_error = 0;
  bool first_entry = true;

  bool progress = false;
  long long progress_shown = 0;
};

std::string PathIn(const Run& run, const std::string& name) { return run.directory + "/" + name; }

void ManifestAppend(Run* run, std::string_view bytes, bool force = false) {
  run->manifest_pending += bytes;
  if (run->manifest_pending.size() < kManifestChunk && !force) return;
  if (run->manifest_error == 0)
    run->manifest_error = WriteWhole(run->manifest_fd, run->manifest_pending);
  run->manifest_pending.clear();
}

void ShowProgress(Run* run, bool now) {
  if (!run->progress) return;
  long long at = MonotonicMilliseconds();
  if (!now && at - run->progress_shown < kProgressMilliseconds) return;
  run->progress_shown = at;
  std::string line;
  AppendFormat(&line, "\r%zu of %zu done, %zu failed\x1b[K", run->done, run->pairs.size(),
               run->done_failed);
  WriteStandardError(line);
}

void ClearProgress(const Run& run) {
  if (run.progress) WriteStandardError("\r\x1b[K");
}

// Its line, and its entry in the manifest.
void Report(Run* run, size_t index, const Done& done) {
  const Pair& pair = run->pairs[index];
  bool whole = pair.printer_error != 0;
  std::string line;
  Json entry;
  entry["printer"] = CodePage850ToUtf8(pair.printer);
  entry["queue"] = whole ? Json(nullptr) : Json(CodePage850ToUtf8(pair.queue));
  if (done.ok) {
    ++run->backed_up;
    line = "ok\t" + done.file + "\n";
    entry["file"] = done.file;
    entry["status"] = "ok";
    entry["size"] = done.size;
    entry["sha256"] = done.sha256;
  } else {
    ++run->failed;
    line = "failed\t" + ShownName(pair.printer);
    if (!whole) line += "." + ShownName(pair.queue);
    line += "\t" + ShownName(done.reason) + "\n";
    entry["file"] = nullptr;
    entry["status"] = "failed";
    entry["error"] = done.error == kNoErrorNumber ? Json(nullptr) : Json(done.error);
    entry["text"] = CodePage850ToUtf8(done.text);
  }
  ConsoleWrite(line);
  ManifestAppend(run, run->first_entry ? "\n    " : ",\n    ");
  run->first_entry = false;
  ManifestAppend(run, entry.dump(-1, ' ', true, Json::error_handler_t::replace));
}

// Flushes the files of the pairs ready, renames them into place and reports
// every ready pair, in order.
void FlushReady(Run* run) {
  if (run->ready.empty()) return;
  bool any_file = false;
  for (const auto& [index, done] : run->ready) any_file = any_file || done.ok;
  int flushed = any_file ? SyncFileSystem(run->directory_fd) : 0;
  for (auto& [index, done] : run->ready) {
    if (!done.ok) continue;
    std::string temporary = PathIn(*run, done.temporary);
    int error = flushed;
    std::string reason = "can't flush the backup file";
    if (error == 0) {
      error = RenameFile(temporary, PathIn(*run, done.file));
      reason = "can't put the backup file in place";
    }
    if (error != 0) {
      RemoveFile(temporary);
      done = FailedWithReason(SystemReason(reason.c_str(), error));
    }
  }
  ClearProgress(*run);
  for (const auto& [index, done] : run->ready) Report(run, index, done);
  ConsoleFlush();
  run->ready.clear();
  ShowProgress(run, true);
}

// Takes a pair's outcome; whatever is in order moves on to be flushed.
void Finish(Run* run, size_t index, Done done) {
  ++run->done;
  if (!done.ok) ++run->done_failed;
  run->finished.emplace(index, std::move(done));
  for (auto next = run->finished.begin();
       next != run->finished.end() && next->first == run->next_in_order;
       next = run->finished.erase(next)) {
    run->ready.emplace_back(next->first, std::move(next->second));
    ++run->next_in_order;
  }
  if (run->ready.size() >= kRenameBatch) FlushReady(run);
  ShowProgress(run, false);
}

// A finished backup's bytes into a new file beside its final name.
Done WriteBackup(Run* run, size_t index, const std::string& bytes) {
  Done done;
  done.file = run->files[index];
  if (!Sha256Hex(bytes, &done.sha256)) return FailedWithReason("can't compute the checksum");
  int fd = CreateUniqueFile(run->directory, kTemporaryPrefix, kTemporarySuffix, &done.temporary);
  if (fd < 0) return FailedWithReason(SystemReason("can't create the backup file", errno));
  int error = WriteWhole(fd, bytes);
  int closed = CloseFile(fd);
  if (error == 0) error = closed;
  if (error != 0) {
    RemoveFile(PathIn(*run, done.temporary));
    return FailedWithReason(SystemReason("can't write the backup file", error));
  }
  done.ok = true;
  done.size = bytes.size();
  return done;
}

Done Evaluate(Run* run, size_t index, const ChildOutcome& outcome) {
  switch (outcome.end) {
    case ChildEnd::kExited:
      if (outcome.status == 0) return WriteBackup(run, index, outcome.file);
      return FailedBackup(outcome.text);
    case ChildEnd::kKilled: {
      std::string reason;
      AppendFormat(&reason, "the backup's process was ended by signal %d", outcome.signal);
      return FailedWithReason(reason);
    }
    case ChildEnd::kNotStarted:
      return FailedWithReason(SystemReason("can't start the backup's process", outcome.error));
    case ChildEnd::kLost: break;
  }
  return FailedWithReason("the backup's process ended without its result");
}

struct Running {
  size_t index;
  ChildRun run;
};

// Starts, collects and reports every pair, at most jobs at once.
void BackUpEveryPair(Run* run, size_t jobs) {
  std::vector<Running> running;
  std::vector<int> fds;
  std::vector<bool> readable;
  size_t next = 0;
  const size_t count = run->pairs.size();
  while (next < count || !running.empty()) {
    while (running.size() < jobs && next < count) {
      const Pair& pair = run->pairs[next];
      if (pair.printer_error != 0) {
        Finish(run, next++, FailedWithError(pair.printer_error));
        continue;
      }
      // The backup's command line splits its argument at the first '.'.
      if (pair.printer.find('.') != std::string::npos) {
        Finish(run, next++,
               FailedWithReason("a printer whose name holds '.' cannot be named to the backup"));
        continue;
      }
      if (run->files[next].empty()) {
        Finish(run, next++, FailedWithReason("can't compute the file's name"));
        continue;
      }
      std::string argument = pair.printer + "." + pair.queue;
      ChildRun child;
      ChildOutcome outcome;
      if (!StartBackupInChild(argument.c_str(), run->files[next].c_str(), &child, &outcome)) {
        // Out of processes or descriptors for now: one that ends frees some.
        if (!running.empty()) break;
        Finish(run, next, Evaluate(run, next, outcome));
        ++next;
        continue;
      }
      running.push_back(Running{next++, child});
    }
    if (running.empty()) continue;
    fds.clear();
    for (const Running& slot : running) fds.push_back(slot.run.fd);
    WaitReadable(fds, run->progress ? kProgressMilliseconds : -1, &readable);
    size_t kept = 0;
    for (size_t i = 0; i < running.size(); ++i) {
      if (!readable[i]) {
        running[kept++] = running[i];
        continue;
      }
      ChildOutcome outcome;
      CollectChild(&running[i].run, &outcome);
      Finish(run, running[i].index, Evaluate(run, running[i].index, outcome));
    }
    running.resize(kept);
    ShowProgress(run, false);
  }
  FlushReady(run);
}

// The manifest's members before its pairs.
std::string ManifestHead(const std::string& time, const ProfileUse uses[2]) {
  Json profiles;
  profiles["system"] = uses[0].path;
  profiles["user"] = uses[1].path.empty() ? Json(nullptr) : Json(uses[1].path);
  auto dump = [](const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  return "{\n  \"time\": " + dump(time) + ",\n  \"profiles\": " + dump(profiles) +
         ",\n  \"pairs\": [";
}

int CannotRun(std::initializer_list<std::string_view> pieces) {
  std::vector<std::string_view> line = {kBackupAllProgram, ": "};
  line.insert(line.end(), pieces.begin(), pieces.end());
  std::string text;
  for (std::string_view piece : line) text += piece;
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
  // The parent's shortage of memory is the caller's to report, not error 5.
  std::set_new_handler(nullptr);
  std::string time = UtcTimeNow();

  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  for (const ProfileUse& use : uses)
    if (!use.usable) return CannotRun({use.diagnostic});

  Collected collected;
  PrinterWalk walk;
  walk.context = &collected;
  walk.printer_failed = CollectFailedPrinter;
  walk.queue = CollectQueue;
  WalkPrinters(walk);
  collected.seen = {};

  Run run;
  run.directory = directory;
  run.pairs = std::move(collected.pairs);
  run.files.resize(run.pairs.size());
  for (size_t i = 0; i < run.pairs.size(); ++i)
    if (run.pairs[i].printer_error == 0)
      BackupFileName(run.pairs[i].printer, run.pairs[i].queue, &run.files[i]);

  if (int error = MakeDirectories(directory))
    return CannotRun({"can't make the directory ", directory, ": ", std::strerror(error)});
  run.directory_fd = OpenDirectory(directory);
  if (run.directory_fd < 0)
    return CannotRun({"can't open the directory ", directory, ": ", std::strerror(errno)});
  run.manifest_fd =
      CreateUniqueFile(directory, kTemporaryPrefix, kTemporarySuffix, &run.manifest_temporary);
  if (run.manifest_fd < 0)
    return CannotRun({"can't write the manifest in ", directory, ": ", std::strerror(errno)});
  ManifestAppend(&run, ManifestHead(time, uses));

  run.progress = StandardErrorIsTerminal();
  ShowProgress(&run, true);
  BackUpEveryPair(&run, static_cast<size_t>(jobs));
  ClearProgress(run);

  std::string totals;
  AppendFormat(&totals, "%zu backed up, %zu failed\n", run.backed_up, run.failed);
  ConsoleWrite(totals);
  if (int error = FinishManifest(&run))
    return CannotRun({"can't write the manifest in ", directory, ": ", std::strerror(error)});
  return run.failed == 0 ? kExitAllBackedUp : kExitSomeFailed;
}
