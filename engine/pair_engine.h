// Backing up many printer and queue pairs from one snapshot of the profiles:
// worker processes forked once from the caller (its snapshot shared with
// them), each backing up the pairs it is sent one after the other, every one
// in a child of its own by the backup program's own code, and each pair's
// result handed back to the caller as a record of fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/child.h"
#include "host/unique_files.h"
#include "printsys/profile_snapshots.h"

inline constexpr int kNoErrorNumber = -1;

// How a pair's backup ended.
enum class PairEnd : uint32_t {
  kBackedUp,    // the backup finished
  kError,       // the backup program ended with an error of its own
  kKilled,      // a signal ended its process
  kNotStarted,  // its process could not start, or there was no worker
  kLost,        // its process or worker ended without a whole result
  kNotWritten,  // finished, but its file could not be written
};

// What one pair's backup gave.
struct PairResult {
  PairEnd end = PairEnd::kLost;
  std::string bytes;      // kBackedUp without a directory: the backup file's bytes
  std::string temporary;  // kBackedUp with a directory: the new file there that holds them
  uint64_t size = 0;      // kBackedUp: the file's size
  std::string sha256;     // kBackedUp with a directory: its SHA-256, lower-case hex
  int error = kNoErrorNumber;  // kError: the backup's error number, where it raised one
  int signal = 0;              // kKilled: the signal
  std::string reason;          // failed: the backup's error line ("Error #NN: text"), or why
  std::string text;            // failed: the error's catalogue text, or the reason
  std::string explanation;     // kError: the backup's explanation of it, without "vestril: "

  bool ok() const { return end == PairEnd::kBackedUp; }
};

// A failed result whose reason and text are reason.
PairResult FailedPair(PairEnd end, const std::string& reason);

// The failed result of an error the backup program raised: its number, its
// line ("Error #NN: text") and its catalogue text.
PairResult FailedWithErrorNumber(int number);

// Backs up printer.queue in a child forked from this process, from the
// snapshots it holds. The catalogue is loaded for an error's line if it is
// not yet. expected_size: the backup's size where it is known, else 0.
PairResult BackUpPairInChild(std::string_view printer, std::string_view queue,
                             size_t expected_size = 0);

// The new files' names: never a backup's or the manifest's final name.
inline constexpr char kTemporaryPrefix[] = ".vestril-";
inline constexpr char kTemporarySuffix[] = ".tmp";
inline constexpr size_t kTemporaryNameSize =
    sizeof kTemporaryPrefix - 1 + kUniqueNameLetters + sizeof kTemporarySuffix - 1;

// Creates a new file of a temporary name in directory (mode 0666 less the
// umask), as mkstemp does; *name its name there. Returns the descriptor, or
// -1 with errno.
int CreateTemporaryIn(const std::string& directory, std::string* name);

// Takes the result of the pair the caller gave index.
using PairDone = void (*)(void* context, size_t index, PairResult result);

struct PairWorker {
  ChildRun run;
  int requests = -1;   // the caller writes requests here
  int responses = -1;  // and reads their results here
  std::deque<uint32_t> in_flight;
};

struct PairEngine {
  // Set before StartPairEngine.
  std::string directory;  // not empty: each finished backup goes to a new file there
  PairDone done = nullptr;
  void* context = nullptr;

  std::vector<PairWorker> workers;
  size_t active = SIZE_MAX;  // pairs go to the first this many workers
  std::string not_started;   // why there is no worker, when there is none
  int parent = 0;
};

// Forks up to jobs workers (at least one is tried) from this process's
// state as it is now. A pair submitted with no worker left fails.
void StartPairEngine(PairEngine* engine, size_t jobs);

// Hands printer.queue to a worker with room for it, waiting for results
// (each given to done) while every worker is busy.
void SubmitPair(PairEngine* engine, size_t index, std::string_view printer,
                std::string_view queue);

// Whether the backup program can be named printer's pairs: it splits its
// argument at the first '.', so a printer whose name holds one cannot.
bool NameableToBackup(std::string_view printer);

// Whether a pair of the listing's walk fails with no backup made, and then
// *result: a printer that fails as a whole (printer_error not
// kNoErrorNumber) with that error, and one whose name holds '.' with that
// reason (the backup program splits its argument at the first '.').
bool FailsWithoutBackup(std::string_view printer, int printer_error, PairResult* result);

// Waits at most timeout_ms (-1: no limit) for results and gives done every
// one that has come. Returns false when no pair is in flight.
bool TakePairResults(PairEngine* engine, int timeout_ms);

// Gives the first count workers sources (system, user) as the snapshot to
// back up the pairs submitted after it from, in place of the one they were
// forked with (as InstallProfileSnapshots installs it); only those take pairs
// from then on. Call it with no pair in flight. False, with *diagnostic as
// ProfileUse tells it, when a profile that has a path cannot be used.
bool SendPairSnapshot(PairEngine* engine, const ProfileSource sources[2], size_t count,
                      std::string* diagnostic);

// Waits for every result in flight (the workers stay for more pairs).
void TakeEveryPairResult(PairEngine* engine);

// Waits for every result, then ends the workers.
void FinishPairEngine(PairEngine* engine);

// From now on drops every result instead of giving it to done.
void DropPairResults(PairEngine* engine);

// Ends the workers at once; what they held is dropped.
void AbandonPairEngine(PairEngine* engine);
