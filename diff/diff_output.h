// vestril-diff's output: one line per difference and the summary line, or
// one JSON document, written pair by pair as the pairs are compared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup_compare.h"

enum class PairStatus { kSame, kDiffer, kOnlyFirst, kOnlySecond };

// A side of a one-sided pair: present, absent, or a live backup that failed.
struct PairPresence {
  enum Kind { kPresent, kAbsent, kFailed } kind = kAbsent;
  int error = -1;     // kFailed: the error number, -1 for none
  std::string line;   // kFailed: the error line or the reason
  std::string text;   // kFailed: the text without "Error #NN: "
};

struct PairReport {
  std::string_view printer, queue;
  bool whole = false;  // a printer that failed as a whole: no queue
  PairStatus status = PairStatus::kSame;
  std::vector<BackupDifference> differences;  // kDiffer
  PairPresence first, second;                 // kOnlyFirst, kOnlySecond
};

struct DiffCounts {
  size_t same = 0, differ = 0, only_first = 0, only_second = 0;
};

struct DiffOutput {
  bool json = false;
  bool first_pair = true;
  DiffCounts counts;
};

// The document's head (JSON only): the paths given, none for the live
// profiles.
void WriteDiffHead(DiffOutput* output, const std::string& first,
                   const std::optional<std::string>& second);
// A pair's lines (or element), counted.
void WritePair(DiffOutput* output, const PairReport& pair);
// The summary line, or the document's tail.
void WriteDiffTail(DiffOutput* output);
