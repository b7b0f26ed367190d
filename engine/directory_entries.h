// A directory of backups entry by entry, as its manifest lists them: the
// "ok" files checked one by one, each with its own verdict, and the pairs
// that failed at backup time, for the tools that report on every entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_check.h"
#include "engine/backup_set.h"
#include "engine/manifest.h"

// Reads the file that entry lists in directory and checks it, as a restore
// of the directory reads and checks it (ReadListedBytes, CheckReadBackup).
// Whole: its bytes in *bytes and their summary in *summary (its views point
// into *bytes); else *reason, without the path.
BackupVerdict ReadListedFile(const std::string& directory, const ManifestEntry& entry,
                             std::string* bytes, BackupSummary* summary, std::string* reason);

// The regular files named *.bak in directory (not hidden) that names do not hold, sorted
// by byte. False when the directory cannot be listed.
bool UnlistedBackups(const std::string& directory, const std::vector<std::string>& names,
                     std::vector<std::string>* unlisted);
