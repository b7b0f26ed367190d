/*
 * Checks one file that a directory's manifest lists, and finds the backup files in a directory
 * that a given list of names leaves out.
 */
#include "engine/directory_entries.h"

#include <algorithm>
#include <unordered_set>

#include "host/directory_listing.h"
#include "text/format.h"

namespace {

constexpr std::string_view kBackupSuffix = ".bak";
}  // namespace

BackupVerdict ReadListedFile(const std::string& directory, const ManifestEntry& entry,
                             std::string* bytes, BackupSummary* summary, std::string* reason) {
  BackupVerdict read = ReadListedBytes(directory + "/" + entry.file, entry, bytes, reason);
  // On failure the reason is already set and the bytes are not to be checked.
  if (read != BackupVerdict::kWhole) return read;
  return CheckReadBackup(*bytes, &entry, summary, reason);
}

bool UnlistedBackups(const std::string& directory, const std::vector<std::string>& names,
                     std::vector<std::string>* unlisted) {
  std::vector<std::string> all;
  if (ListDirectory(directory, &all) != 0) return false;
  std::unordered_set<std::string_view> listed(names.begin(), names.end());
  // The file system is asked last, only about names that passed the cheaper tests. The set views
  // names, not all, so moving a name out below leaves it intact.
  for (std::string& name : all) {
    // As a shell's *.bak takes them: a name that starts with '.' is hidden.
    if (name.starts_with('.') || !name.ends_with(kBackupSuffix) || listed.count(name) != 0 ||
        !IsRegularFileNoLinks(directory + "/" + name))
      continue;
    unlisted->push_back(std::move(name));
  }
  // Sorts the whole vector, including anything the caller had in it before.
  std::sort(unlisted->begin(), unlisted->end());
  return true;
}
