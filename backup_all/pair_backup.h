// One pair's backup, as a worker process of the run makes it: the backup
// program's own code in a forked child, its finished bytes into a new file
// in the directory, and the outcome handed to the run in one frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/directory_files.h"

inline constexpr int kNoErrorNumber = -1;

// What became of one pair.
struct PairOutcome {
  bool ok = false;
  std::string file;       // ok: its final name in the directory
  std::string temporary;  // ok: the new file that holds its bytes
  uint64_t size = 0;
  std::string sha256;
  int error = kNoErrorNumber;  // failed: the error number, if there is one
  std::string reason;          // failed: the error line, or the reason
  std::string text;            // failed: the manifest's text
};

PairOutcome FailedWithReason(const std::string& reason);

// The error line of number, and the outcome of a pair that failed with it.
std::string ErrorLine(int number);
PairOutcome FailedWithError(int number);

// Backs up printer.queue in a forked child and writes its finished bytes to
// a new file in directory, named as mkstemp names one.
PairOutcome BackUpPair(const std::string& directory, std::string_view printer,
                       std::string_view queue);

// A request for the pair with index as one frame, and back.
std::string EncodeRequest(uint32_t index, std::string_view printer, std::string_view queue);
// Reads one request from fd; false at the pipe's end or on a broken frame.
bool ReadRequest(int fd, uint32_t* index, std::string* printer, std::string* queue);

// The outcome of the pair with index as one frame, and back.
std::string EncodeOutcome(uint32_t index, const PairOutcome& outcome);
// Reads one frame from fd; false at the pipe's end or on a broken frame.
bool ReadOutcome(int fd, uint32_t* index, PairOutcome* outcome);

// The new files' names: never a backup's or the manifest's final name.
inline constexpr char kTemporaryPrefix[] = ".vestril-";
inline constexpr char kTemporarySuffix[] = ".tmp";
inline constexpr size_t kTemporaryNameSize =
    sizeof kTemporaryPrefix - 1 + kUniqueNameLetters + sizeof kTemporarySuffix - 1;

// Creates a new file of a temporary name in directory (mode 0666 less the
// umask), as mkstemp does; *name its name there. Returns the descriptor, or
// -1 with errno.
int CreateTemporaryIn(const std::string& directory, std::string* name);
