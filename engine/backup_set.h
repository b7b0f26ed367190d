// The backups of one restore: read from their files (or the files a
// directory's manifest lists), checked, and named as they are restored.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/backup_check.h"
#include "engine/manifest.h"
#include "engine/progress_line.h"

struct RestoreBackup {
  std::string path;       // as named on the command line, or DIRECTORY/FILE
  std::string bytes;      // the whole file
  BackupSummary summary;  // its views point into bytes
  std::string printer;    // the names it is restored under (--as)
  std::string queue;
};

// Why reading the backups stopped: the exit status it gives and one line.
struct BackupSetFailure {
  int status = 0;
  std::string reason;
};

inline constexpr int kBackupUnreadable = 2;  // a file that cannot be read
inline constexpr int kBackupDamaged = 1;     // damaged, cut or inconsistent

// Checks a backup's bytes as a restore takes them: the inspector's checks,
// the consistency checks and no key twice. False with *reason, "offset N:
// WHAT" of the first fault.
bool CheckBackupBytes(std::string_view bytes, BackupSummary* summary, std::string* reason);

// What reading or checking one backup gives: whole, damaged (1) or a file
// that cannot be read (2).
enum class BackupVerdict { kWhole, kDamaged, kUnreadable };

// Reads the file at path that a manifest's entry lists, without following a
// link and no further than one byte past its listed size. Missing, a link
// or no regular file is damaged, as is one that holds more than its size;
// any other failure of the read is unreadable. *reason, without the path:
// "can't read the file: ..." or "holds more than the N bytes the manifest
// says".
BackupVerdict ReadListedBytes(const std::string& path, const ManifestEntry& entry,
                              std::string* bytes, std::string* reason);

// Checks a backup's bytes as a restore does once they are read: for a
// listed file (entry not null) its size and SHA-256 first (a SHA-256 that
// cannot be computed is unreadable), then that it begins as a backup ("not a
// backup written by vestril"), then CheckBackupBytes.
BackupVerdict CheckReadBackup(std::string_view bytes, const ManifestEntry* entry,
                              BackupSummary* summary, std::string* reason);

// Reads every argument (a backup file, "-" for standard input, or a
// directory of them), checks each backup (that it begins as a backup, the
// inspector's checks and CheckBackupConsistency) and appends it to *backups
// with the names of the backup. The first failure stops it; the status of
// reading (2) comes before that of checking (1): every manifest and file is
// read before any is checked, a damaged manifest in its place among them. A
// manifest that is no regular file cannot be read; no file of a directory
// is read past one byte more than its manifest size. Each file read and each
// checked is a step of progress (which may be null).
bool ReadBackupSet(const std::vector<std::string>& arguments,
                   std::vector<std::unique_ptr<RestoreBackup>>* backups, BackupSetFailure* failure,
                   ProgressLine* progress = nullptr);
