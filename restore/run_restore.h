// One restore, from the command line's options to the profiles changed:
// the backups read and checked, the plan made and proven on the profiles as
// they are locked, and the change applied (or, for a dry run, only checked).
#pragma once

#include <string>
#include <vector>

inline constexpr int kExitRestored = 0;
inline constexpr int kExitDamaged = 1;  // also a failed verification
inline constexpr int kExitUsage = 2;    // also a backup that cannot be read
inline constexpr int kExitConflict = 3;
inline constexpr int kExitProfile = 4;  // an unusable profile, or a failed write

struct RestoreOptions {
  bool dry_run = false;
  bool replace = false;
  bool renamed = false;
  std::string printer, queue;  // --as: the new names (queue empty: the backup's)
  std::vector<std::string> backups;
};

// Restores into the profiles at user_path and system_path (as
// ChangeProfileFiles takes them), or, with paths null, into those the
// settings name. Prints the report on standard output and every failure on
// standard error; returns the exit status. Out of memory before the commit
// is thrown as std::bad_alloc, with nothing changed.
int RunRestore(const RestoreOptions& options, const std::string* user_path = nullptr,
               const std::string* system_path = nullptr);

// Prints "vestril-restore: REASON" on standard error.
void Complain(std::string_view reason);
