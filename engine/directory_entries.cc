#include "engine/directory_entries.h"

#include <algorithm>
#include <unordered_set>

#include "backup/record_layout.h"
#include "platform/backup_reader.h"
#include "platform/digest.h"
#include "platform/directory_listing.h"
#include "platform/format.h"

namespace {

constexpr std::string_view kBackupSuffix = ".bak";
std::string FaultReason(uint64_t offset, const std::string& what) {
  std::string reason;
  AppendFormat(&reason, "offset %llu: %s", static_cast<unsigned long long>(offset), what.c_str());
  return reason;
}

}  // namespace

bool CheckBackupBytes(std::string_view bytes, BackupSummary* summary, std::string* reason) {
  BackupFault fault;
  if (!InspectBackup(bytes, summary, &fault) || !CheckBackupConsistency(*summary, &fault)) {
    *reason = FaultReason(fault.offset, fault.reason);
    return false;
  }
  // No profile can hold one key twice in an application.
  std::unordered_set<std::string_view> names;
  for (const PropertyKey& key : summary->keys) {
    if (names.insert(key.name).second) continue;
    uint64_t offset = static_cast<uint64_t>(key.name.data() - bytes.data()) - kSourceFieldSize -
                      kLengthFieldSize;
    *reason = FaultReason(offset, "key-name record repeats an earlier key");
    return false;
  }
  return true;
}

bool ReadListedFile(const std::string& directory, const ManifestEntry& entry, std::string* bytes_out,
                    BackupSummary* summary, std::string* reason) {
  std::string path = directory + "/" + entry.file;
  std::string& bytes = *bytes_out;
  if (int read = ReadRegularFileNoLinks(path.c_str(), kMaxBackupFileSize, &bytes)) {
    *reason = std::string("can't read the file: ") + ReadFailureText(read);
    return false;
  }
  if (bytes.size() != entry.size) {
    *reason = "holds " + std::to_string(bytes.size()) + " bytes, the manifest says " +
              std::to_string(entry.size);
    return false;
  }
  std::string digest;
  if (!Sha256Hex(bytes, &digest)) {
    *reason = "can't compute its SHA-256";
    return false;
  }
  if (digest != entry.sha256) {
    *reason = "its SHA-256 differs from the manifest's";
    return false;
  }
  return CheckBackupBytes(bytes, summary, reason);
}

bool UnlistedBackups(const std::string& directory, const std::vector<std::string>& names,
                     std::vector<std::string>* unlisted) {
  std::vector<std::string> all;
  if (ListDirectory(directory, &all) != 0) return false;
  std::unordered_set<std::string_view> listed(names.begin(), names.end());
  for (std::string& name : all) {
    // As a shell's *.bak takes them: a name that starts with '.' is hidden.
    if (name.starts_with('.') || !name.ends_with(kBackupSuffix) ||
        listed.count(name) != 0 || !IsRegularFileNoLinks(directory + "/" + name))
      continue;
    unlisted->push_back(std::move(name));
  }
  std::sort(unlisted->begin(), unlisted->end());
  return true;
}
