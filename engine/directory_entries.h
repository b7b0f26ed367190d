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

// One entry of a manifest's "pairs" whose status is "ok" or "failed".
struct ManifestPair {
  size_t number = 0;  // its place in "pairs", from 1
  bool ok = false;    // else failed
  ManifestEntry listed;  // ok: the file, its size and SHA-256
  // failed: the names and text as the manifest holds them (UTF-8), and in
  // code page 850 where they convert (else the UTF-8 bytes).
  bool has_printer = false, has_queue = false, has_text = false;
  std::string printer_utf8, queue_utf8, text_utf8;
  std::string printer, queue, text;
};

// The manifest of directory, read without following a link and without
// blocking: false with *reason ("PATH: can't read the manifest: ...").
bool ReadManifestText(const std::string& directory, std::string* text, std::string* reason);

// Reads a manifest's text as it is parsed, one entry of "pairs" at a time,
// and hands each "ok" and "failed" entry to visit, in order; other entries
// are skipped. The whole document is never held, only the entry at hand.
// False with *reason when ReadManifest would refuse the manifest, with its
// reason; visit may have seen entries by then.
bool ReadManifestPairs(std::string_view text, const std::function<void(ManifestPair&&)>& visit,
                       std::string* reason);

// Checks a backup's bytes as a restore takes them: the inspector's checks,
// the consistency checks and no key twice. False with *reason, "offset N:
// WHAT" of the first fault.
bool CheckBackupBytes(std::string_view bytes, BackupSummary* summary, std::string* reason);

// Reads the file that entry lists in directory, without following a link,
// and checks its size, SHA-256 and bytes. True when it is whole, with its
// bytes in *bytes and their summary in *summary (its views point into
// *bytes); else false with *reason ("can't read the file: ...", "holds N
// bytes, the manifest says M", "its SHA-256 differs from the manifest's",
// or a fault as above).
bool ReadListedFile(const std::string& directory, const ManifestEntry& entry, std::string* bytes,
                    BackupSummary* summary, std::string* reason);

// The regular files named *.bak in directory (not hidden) that names do not hold, sorted
// by byte. False when the directory cannot be listed.
bool UnlistedBackups(const std::string& directory, const std::vector<std::string>& names,
                     std::vector<std::string>* unlisted);
