// Backs up every printer and queue of the listing's walk into one directory,
// each pair by the backup program's own code in a forked child, all from one
// snapshot of the profiles, with a manifest of what succeeded.
#pragma once

#include <string>

inline constexpr int kExitAllBackedUp = 0;
inline constexpr int kExitSomeFailed = 1;
// A wrong command line, a directory that cannot be made, an unusable
// profile, or a manifest that cannot be written.
inline constexpr int kExitCannotRun = 2;

inline constexpr char kBackupAllProgram[] = "vestril-backup-all";

// Runs up to jobs backups at once (jobs >= 1). Prints a line for each pair
// and the totals; returns the exit status.
int BackupAll(const std::string& directory, int jobs);
