// What became of one pair of the run: its file in the directory, or its
// failure, as the manifest and the output lines tell it. The engine below
// backs up the pairs; this is the run's reading of its results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/pair_engine.h"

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

// The outcome of a pair from the engine's result, its final name file.
PairOutcome OutcomeOf(PairResult result, std::string file);
