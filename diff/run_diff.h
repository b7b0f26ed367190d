// What vestril-diff does once its command line is read: both sides read and
// checked, their pairs matched by name and compared, the lines printed.
#pragma once

#include <optional>
#include <string>

inline constexpr int kExitSame = 0;
inline constexpr int kExitDiffer = 1;
inline constexpr int kExitTrouble = 2;  // also a wrong command line

inline constexpr char kDiffProgram[] = "vestril-diff";

struct DiffOptions {
  bool json = false;
  std::string first;
  std::optional<std::string> second;  // none: the live profiles
};

// Reads both sides; on trouble prints nothing on standard output and one
// line on standard error. Returns the exit status.
int RunDiff(const DiffOptions& options);
