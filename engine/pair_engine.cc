/*
 * Backs up printer and queue pairs in a pool of forked worker processes, each joined to the caller
 * by one pipe for requests and one for responses. StartPairEngine forks the workers,
 * SendPairSnapshot gives them the profiles, and SubmitPair queues pairs, whose results come back
 * through the engine's done callback as TakePairResults reads them. A worker runs each backup in a
 * child of its own and, where the engine has a directory, writes the file itself. A worker whose
 * pipe fails is dropped and the pairs it held are reported as lost. FinishPairEngine takes the
 * outstanding results before it stops the workers; AbandonPairEngine discards them.
 */
#include "engine/pair_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

#include "backup/child_backup.h"
#include "base/catalogue.h"
#include "base/error.h"
#include "base/globals.h"
#include "host/digest.h"
#include "host/files.h"
#include "text/format.h"
#include "printsys/profile_snapshots.h"
#include "host/descriptors.h"
#include "host/paths.h"
#include "host/pipes.h"
#include "host/this_process.h"
#include "host/unique_files.h"

namespace {

// Requests a worker holds at once: the next is there when one is done.
constexpr size_t kRequestsPerWorker = 2;
constexpr std::string_view kExplanationPrefix = "vestril: ";

// A request: this header, then the strings of each size in order.
enum RequestKind : uint32_t {
  kBackUpPair,   // sizes: printer, queue
  kUseSnapshot,  // sizes: system path and text, user path and text; index: which exist
};
// Sent as its raw bytes: both ends are the same program after a fork, so layout and byte order
// agree. Sizes a request does not use stay 0 and read back as empty strings.
struct RequestHeader {
  uint32_t kind;
  uint32_t index;
  uint64_t sizes[4];
};

// WorkerBody reuses one Request for its whole life; ReadRequest overwrites every member.
struct Request {
  uint32_t kind = kBackUpPair;
  uint32_t index = 0;
  std::string strings[4];
};

// Takes at most four strings, as many as the header has sizes. Printer "LASER" and queue "RAW"
// give sizes {5, 3, 0, 0} and a frame of the header plus 8 bytes.
std::string EncodeRequest(uint32_t kind, uint32_t index,
                          std::initializer_list<std::string_view> strings) {
  RequestHeader header = {kind, index, {}};
  size_t at = 0, total = sizeof header;
  for (std::string_view string : strings) {
    header.sizes[at++] = string.size();
    total += string.size();
  }
  std::string frame;
  frame.reserve(total);
  frame.append(reinterpret_cast<const char*>(&header), sizeof header);
  for (std::string_view string : strings) frame += string;
  return frame;
}

// Reads one request from fd; false at the pipe's end or on a broken frame.
bool ReadRequest(int fd, Request* request) {
  RequestHeader header;
  if (!ReadExactly(fd, &header, sizeof header)) return false;
  request->kind = header.kind;
  request->index = header.index;
  for (size_t i = 0; i < std::size(header.sizes); ++i) {
    // Resized for a size of 0 too, which empties what the preceding request left here.
    request->strings[i].resize(header.sizes[i]);
    if (!ReadExactly(fd, request->strings[i].data(), header.sizes[i])) return false;
  }
  return true;
}

// The index of the answer to a snapshot request.
constexpr uint32_t kSnapshotAnswer = UINT32_MAX;

// The snapshot a request gives, installed (the texts are copied); the
// answer tells whether a profile that has a path cannot be used.
PairResult UseSnapshot(Request* request) {
  // Bit 0 of index stands for the system profile, bit 1 for the user's: 3 means both exist, 1 the
  // system's only. SendPairSnapshot sets the same bits.
  ProfileSource sources[2] = {
      {request->strings[0], request->strings[1], (request->index & 1) != 0},
      {request->strings[2], request->strings[3], (request->index & 2) != 0}};
  ProfileUse uses[2];
  InstallProfileSnapshots(sources, uses);
  // Swapping with an empty temporary gives the memory back, where clear() may keep it: the request
  // lives as long as the worker, and the texts are already installed.
  for (std::string& string : request->strings) std::string().swap(string);
  for (const ProfileUse& use : uses)
    if (!use.usable && !use.path.empty()) return FailedPair(PairEnd::kNotStarted, use.diagnostic);
  PairResult usable;
  usable.end = PairEnd::kBackedUp;
  return usable;
}

// A result's frame: this header, then the strings of each length in order.
struct ResultHeader {
  // The caller's index of the pair, or kSnapshotAnswer.
  uint32_t index;
  uint32_t end;
  int32_t error;
  int32_t signal;
  // The backup's size, which still holds when the bytes went to a file and the frame carries none.
  uint64_t size;
  uint32_t lengths[6];  // bytes, temporary, sha256, reason, text, explanation
};

// Trailing newlines are dropped first, so "a\nb\n\n" gives "b". The view points into text and is
// empty when text is empty or only newlines.
std::string_view LastLine(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t newline = text.rfind('\n');
  return newline == std::string_view::npos ? text : text.substr(newline + 1);
}

// The result as one frame; its bytes go in the same write.
std::string EncodeResult(uint32_t index, const PairResult& result) {
  // The order here, in ReadResult and in the header's lengths must stay the same, as the strings
  // follow each other without any mark between them.
  const std::string* strings[] = {&result.bytes,  &result.temporary, &result.sha256,
                                  &result.reason, &result.text,      &result.explanation};
  ResultHeader header = {index,         static_cast<uint32_t>(result.end), result.error,
                         result.signal, result.size,                       {}};
  size_t total = sizeof header;
  for (const std::string* string : strings) total += string->size();
  std::string frame;
  frame.reserve(total);
  // Leaves room for the header, which is copied in at the end, once the loop has filled its
  // lengths.
  frame.resize(sizeof header);
  for (size_t i = 0; i < std::size(strings); ++i) {
    header.lengths[i] = static_cast<uint32_t>(strings[i]->size());
    frame += *strings[i];
  }
  std::memcpy(frame.data(), &header, sizeof header);
  return frame;
}

// Reads one frame from fd; false at the pipe's end or on a broken frame.
bool ReadResult(int fd, uint32_t* index, PairResult* result) {
  ResultHeader header;
  if (!ReadExactly(fd, &header, sizeof header)) return false;
  // Checked before the cast below, so a number above the last accepted end counts as a broken
  // frame and costs the caller that worker.
  if (header.end > static_cast<uint32_t>(PairEnd::kNotWritten)) return false;
  std::string* strings[] = {&result->bytes,  &result->temporary, &result->sha256,
                            &result->reason, &result->text,      &result->explanation};
  for (size_t i = 0; i < std::size(strings); ++i) {
    strings[i]->resize(header.lengths[i]);
    if (!ReadExactly(fd, strings[i]->data(), header.lengths[i])) return false;
  }
  *index = header.index;
  result->end = static_cast<PairEnd>(header.end);
  result->error = header.error;
  result->signal = header.signal;
  result->size = header.size;
  return true;
}

// A finished backup's bytes into a new file in directory; the result keeps
// their size and digest, not the bytes.
void WriteBackup(const std::string& directory, PairResult* result) {
  // Moved out and then cleared, since a moved-from string may hold anything: the frame that goes
  // back must carry no bytes.
  std::string bytes = std::move(result->bytes);
  result->bytes.clear();
  // The digest comes before the file, so a failure here leaves nothing to remove.
  if (!Sha256Hex(bytes, &result->sha256)) {
    *result = FailedPair(PairEnd::kNotWritten, "can't compute the checksum");
    return;
  }
  int fd = CreateTemporaryIn(directory, &result->temporary);
  if (fd < 0) {
    *result = FailedPair(PairEnd::kNotWritten, SystemReason("can't create the backup file", errno));
    return;
  }
  // The first error wins, but a failed close counts as well: some file systems report a failed
  // write only then.
  int error = WriteWhole(fd, bytes);
  int closed = CloseFile(fd);
  if (error == 0) error = closed;
  if (error != 0) {
    // Removed before the result is replaced, because the replacement loses the temporary's name.
    RemoveFile(directory + "/" + result->temporary);
    *result = FailedPair(PairEnd::kNotWritten, SystemReason("can't write the backup file", error));
  }
}

// Lives on StartPairEngine's stack; the worker reads the copy that the fork gave it.
struct WorkerContext {
  const PairEngine* engine;
  size_t number;    // its place in engine->workers
  int run_ends[2];  // the caller's ends of its own pipes
};

// Reads requests until the caller closes its end; answers each with a frame.
void WorkerBody(void* context) {
  const auto* worker = static_cast<const WorkerContext*>(context);
  const PairEngine& engine = *worker->engine;
  EndWithParent(engine.parent);
  // In the worker's copy of the engine this slot holds the worker's own ends, not the caller's.
  const PairWorker& own = engine.workers[worker->number];
  // The ends of the workers before it would keep their pipes open.
  for (size_t i = 0; i < worker->number; ++i) {
    CloseFile(engine.workers[i].requests);
    CloseFile(engine.workers[i].responses);
  }
  // The first is the write end of this worker's own request pipe. Kept open, it would stop
  // ReadRequest from ever seeing the pipe's end, and StopWorker would wait for a worker that never
  // leaves its loop.
  CloseFile(worker->run_ends[0]);
  CloseFile(worker->run_ends[1]);
  Request request;
  while (ReadRequest(own.requests, &request)) {
    if (request.kind == kUseSnapshot) {
      if (WriteWhole(own.responses, EncodeResult(kSnapshotAnswer, UseSnapshot(&request))) != 0)
        break;
      continue;
    }
    PairResult result = BackUpPairInChild(request.strings[0], request.strings[1]);
    // With a directory the file is written here, in the worker, and only its name, size and digest
    // cross the pipe. Without one the bytes go to the caller in the frame.
    if (result.ok() && !engine.directory.empty()) WriteBackup(engine.directory, &result);
    if (WriteWhole(own.responses, EncodeResult(request.index, result)) != 0) break;
  }
}

// Both pipes are closed before the child is collected: the closed request pipe ends the worker's
// loop, and the closed response pipe releases a worker blocked in a write. The -1 marks the slot
// as gone; slots are never removed, so the other workers keep their numbers.
void StopWorker(PairWorker* worker) {
  CloseFile(worker->requests);
  CloseFile(worker->responses);
  worker->requests = worker->responses = -1;
  ChildOutcome ended;
  CollectChild(&worker->run, &ended);
}

// What a worker held fails once it is gone.
void LoseWorker(PairEngine* engine, PairWorker* worker) {
  std::deque<uint32_t> lost;
  // Emptied before done is called, so the callback finds no pair still held by a worker that is
  // gone.
  lost.swap(worker->in_flight);
  StopWorker(worker);
  // Kept in the engine as well: SubmitPair gives it as the reason once no worker is left.
  engine->not_started = "the backup's worker process ended";
  for (uint32_t index : lost)
    engine->done(engine->context, index, FailedPair(PairEnd::kLost, engine->not_started));
}

}  // namespace

// The text starts out the same as the reason; FailedWithErrorNumber replaces it with the
// catalogue's text for the number.
PairResult FailedPair(PairEnd end, const std::string& reason) {
  PairResult result;
  result.end = end;
  result.reason = reason;
  result.text = reason;
  return result;
}

PairResult FailedWithErrorNumber(int number) {
  PairResult result = FailedPair(PairEnd::kError, ErrorLine(number));
  result.error = number;
  result.text = ErrorLineText(number);
  return result;
}

int CreateTemporaryIn(const std::string& directory, std::string* name) {
  std::string path;
  int fd = CreateUniqueFile(InDirectory(directory, kTemporaryPrefix), kTemporarySuffix,
                            kNewFileMode, &path);
  // Only the last part of the path is kept, so whoever uses the name must put the directory in
  // front again, as WriteBackup does. On failure name is left as it was.
  if (fd >= 0) *name = path.substr(path.size() - kTemporaryNameSize);
  return fd;
}

// Names the pair to the backup as one argument, "LASER.RAW" for printer "LASER" and queue "RAW",
// and turns each way the child can end into a PairResult.
PairResult BackUpPairInChild(std::string_view printer, std::string_view queue,
                             size_t expected_size) {
  std::string argument(printer);
  argument += '.';
  argument += queue;
  ChildOutcome child;
  ExpectOutputFileSize(expected_size);
  BackupInChild(argument.c_str(), "-", &child);
  // Set back to 0 so that this pair's expected size does not carry over to the next backup in this
  // process.
  ExpectOutputFileSize(0);
  PairResult result;
  switch (child.end) {
    case ChildEnd::kExited: {
      if (child.status == 0) {
        result.end = PairEnd::kBackedUp;
        // Taken before the move below, which leaves child.file without its contents.
        result.size = child.file.size();
        result.bytes = std::move(child.file);
        return result;
      }
      if (int number = BackupErrorNumber(child); number > 0) {
        // The error lines are the catalogue's; a shortage here is no error 5.
        if (ErrorStrArray[0] == nullptr) {
          InitPgm();
          // InitPgm installs the program's own handler; without one, a failed new throws
          // std::bad_alloc.
          std::set_new_handler(nullptr);
        }
        result = FailedWithErrorNumber(number);
      } else {
        // It ended before its error path could name an error.
        std::string_view line = LastLine(child.text);
        result = FailedPair(PairEnd::kError, line.empty() ? "the backup failed" : std::string(line));
      }
      std::string_view detail = LastLine(child.diagnostics);
      if (detail.starts_with(kExplanationPrefix)) detail.remove_prefix(kExplanationPrefix.size());
      result.explanation = detail;
      return result;
    }
    case ChildEnd::kKilled: {
      std::string reason;
      AppendFormat(&reason, "the backup's process was ended by signal %d", child.signal);
      result = FailedPair(PairEnd::kKilled, reason);
      result.signal = child.signal;
      return result;
    }
    case ChildEnd::kNotStarted:
      return FailedPair(PairEnd::kNotStarted,
                        SystemReason("can't start the backup's process", child.error));
    case ChildEnd::kLost: break;
  }
  return FailedPair(PairEnd::kLost, "the backup's process ended without its result");
}

// Starts up to jobs workers and stops at the first failure. Fewer than asked for is no error:
// not_started keeps its reason only when none started.
void StartPairEngine(PairEngine* engine, size_t jobs) {
  engine->parent = CurrentProcessId();
  engine->workers.reserve(jobs);
  for (size_t number = 0; number < jobs; ++number) {
    int requests[2], responses[2];
    if (int error = MakePipe(requests)) {
      engine->not_started = SystemReason("can't start the backup's process", error);
      break;
    }
    if (int error = MakePipe(responses)) {
      CloseFile(requests[0]);
      CloseFile(requests[1]);
      engine->not_started = SystemReason("can't start the backup's process", error);
      break;
    }
    // The worker's own ends stand in its slot while it is forked.
    engine->workers.push_back(PairWorker{{}, requests[0], responses[1], {}});
    // The caller's ends, which the worker must close: it inherits them in the fork, but its slot
    // does not list them.
    WorkerContext context = {engine, number, {requests[1], responses[0]}};
    PairWorker started;
    ChildOutcome outcome;
    bool ok = StartChild(WorkerBody, &context, &started.run, &outcome);
    // The caller gives up the worker's ends. If it kept the response pipe's write end, a worker's
    // death would never show as the end of that pipe.
    CloseFile(requests[0]);
    CloseFile(responses[1]);
    if (!ok) {
      CloseFile(requests[1]);
      CloseFile(responses[0]);
      engine->workers.pop_back();
      engine->not_started = SystemReason("can't start the backup's process", outcome.error);
      break;
    }
    started.requests = requests[1];
    started.responses = responses[0];
    engine->workers.back() = std::move(started);
  }
  if (!engine->workers.empty()) engine->not_started.clear();
}

// False only when no worker holds a pair; a wait that times out still returns true. Takes at most
// one result from each readable worker, and may call done several times.
bool TakePairResults(PairEngine* engine, int timeout_ms) {
  std::vector<int> fds;
  std::vector<size_t> waited;
  for (size_t i = 0; i < engine->workers.size(); ++i) {
    const PairWorker& worker = engine->workers[i];
    if (worker.responses >= 0 && !worker.in_flight.empty()) {
      fds.push_back(worker.responses);
      waited.push_back(i);
    }
  }
  if (fds.empty()) return false;
  std::vector<bool> readable;
  WaitReadable(fds, timeout_ms, &readable);
  for (size_t i = 0; i < waited.size(); ++i) {
    if (!readable[i]) continue;
    PairWorker& worker = engine->workers[waited[i]];
    uint32_t index;
    PairResult result;
    // A worker answers in the order it was asked, so the frame must belong to the oldest pair it
    // holds; any other index means the frames are out of step.
    if (ReadResult(worker.responses, &index, &result) && worker.in_flight.front() == index) {
      worker.in_flight.pop_front();
      engine->done(engine->context, index, std::move(result));
      continue;
    }
    // A worker that ended or broke its frames.
    LoseWorker(engine, &worker);
  }
  return true;
}

// Gives the pair to the live worker that holds the fewest, the lowest-numbered on a tie: with 2, 1
// and 1 held, the second gets it. May block, and may call done for other pairs, or for this one,
// before it returns.
void SubmitPair(PairEngine* engine, size_t index, std::string_view printer,
                std::string_view queue) {
  std::string request =
      EncodeRequest(kBackUpPair, static_cast<uint32_t>(index), {printer, queue});
  for (;;) {
    PairWorker* chosen = nullptr;
    bool any = false;
    for (size_t i = 0; i < std::min(engine->active, engine->workers.size()); ++i) {
      PairWorker& worker = engine->workers[i];
      if (worker.requests < 0) continue;
      any = true;
      if (worker.in_flight.size() < kRequestsPerWorker &&
          (chosen == nullptr || worker.in_flight.size() < chosen->in_flight.size()))
        chosen = &worker;
    }
    if (!any) {
      std::string reason = engine->not_started.empty() ? "no backup process" : engine->not_started;
      return engine->done(engine->context, index, FailedPair(PairEnd::kNotStarted, reason));
    }
    if (chosen == nullptr) {
      // Every live worker is full, so there is a result to wait for; the choice then starts
      // afresh, as workers may have been lost meanwhile.
      TakePairResults(engine, -1);
      continue;
    }
    if (WriteWhole(chosen->requests, request) == 0) {
      chosen->in_flight.push_back(static_cast<uint32_t>(index));
      return;
    }
    // This pair was not yet in the worker's in_flight, so it is not reported lost with the others;
    // the loop offers it to another worker.
    LoseWorker(engine, chosen);
  }
}

// The backup gets printer and queue joined by '.', so printer "A.B" with queue "C" would read the
// same as "A" with "B.C".
bool NameableToBackup(std::string_view printer) {
  return printer.find('.') == std::string_view::npos;
}

// On true, result is the pair's final result and no backup is to be run; on false it is untouched.
// The printer's own error goes before the check of its name.
bool FailsWithoutBackup(std::string_view printer, int printer_error, PairResult* result) {
  if (printer_error != kNoErrorNumber) {
    *result = FailedWithErrorNumber(printer_error);
    return true;
  }
  if (NameableToBackup(printer)) return false;
  *result = FailedPair(PairEnd::kNotStarted,
                       "a printer whose name holds '.' cannot be named to the backup");
  return true;
}

// Call it with no pair in flight: the next frame from each worker must be its snapshot answer, and
// a pair's result in its place would cost that worker.
bool SendPairSnapshot(PairEngine* engine, const ProfileSource sources[2], size_t count,
                      std::string* diagnostic) {
  const std::string_view strings[] = {sources[0].path, sources[0].text, sources[1].path,
                                      sources[1].text};
  RequestHeader header = {kUseSnapshot,
                          (sources[0].exists ? 1u : 0u) | (sources[1].exists ? 2u : 0u),
                          {}};
  for (size_t i = 0; i < std::size(strings); ++i) header.sizes[i] = strings[i].size();
  // The texts go as they are, never copied into one frame.
  engine->active = std::min(count, engine->workers.size());
  for (size_t i = 0; i < engine->active; ++i) {
    PairWorker& worker = engine->workers[i];
    if (worker.requests < 0) continue;
    int error = WriteWhole(
        worker.requests, std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
    // Nothing more is sent after an error, since the worker could no longer tell where a string
    // begins.
    for (std::string_view string : strings)
      if (error == 0) error = WriteWhole(worker.requests, string);
    if (error != 0) LoseWorker(engine, &worker);
  }
  // Every worker answers once it holds the snapshot; each gives the same answer.
  bool usable = true;
  // Read only after every worker has been sent its snapshot, so that they install it side by side.
  for (size_t i = 0; i < engine->active; ++i) {
    PairWorker& worker = engine->workers[i];
    if (worker.responses < 0) continue;
    uint32_t index;
    PairResult answer;
    if (!ReadResult(worker.responses, &index, &answer) || index != kSnapshotAnswer) {
      LoseWorker(engine, &worker);
      continue;
    }
    // The first refusal gives the diagnostic, but the loop goes on, so that no answer stays in a
    // pipe to be taken for a pair's result.
    if (usable && !answer.ok()) {
      usable = false;
      *diagnostic = std::move(answer.reason);
    }
  }
  return usable;
}

void TakeEveryPairResult(PairEngine* engine) {
  while (TakePairResults(engine, -1)) {
  }
}

// Results still to come are then read and thrown away, and the former context is no longer touched
// by the engine.
void DropPairResults(PairEngine* engine) {
  engine->done = [](void*, size_t, PairResult) {};
  engine->context = nullptr;
}

void AbandonPairEngine(PairEngine* engine) {
  for (PairWorker& worker : engine->workers) {
    // Cleared without calling done: the pairs still held are never reported.
    worker.in_flight.clear();
    if (worker.requests >= 0) StopWorker(&worker);
  }
}

void FinishPairEngine(PairEngine* engine) {
  // Once every result is taken the workers are idle, waiting for a request, and end as soon as
  // their pipes close.
  TakeEveryPairResult(engine);
  for (PairWorker& worker : engine->workers)
    if (worker.requests >= 0) StopWorker(&worker);
}
