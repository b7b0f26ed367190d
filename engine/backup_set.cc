#include "engine/backup_set.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include "backup/record_layout.h"
#include "host/bounded_reader.h"
#include "text/format.h"

namespace {

constexpr char kStandardInputName[] = "-";

// What the reading of the arguments gives for one backup, or for a damaged
// manifest: the checks take them in this order.
struct BackupSlot {
  std::string path;
  std::optional<ManifestEntry> listed;  // for a file of a directory
  std::string damaged;  // a damaged manifest, or a listed file that is missing or a link
};

// Reads a directory's manifest and appends a slot for each file it lists,
// or one for the manifest when it is damaged. Fails with status 2 when the
// manifest cannot be read (also when it is no regular file: a pipe is
// never waited on).
bool ReadDirectory(const std::string& directory, std::vector<BackupSlot>* slots,
                   BackupSetFailure* failure) {
  std::string manifest_path = ManifestPath(directory);
  std::string text, reason;
  if (!ReadManifestText(directory, kMaxManifestSize, &text, &reason)) {
    *failure = {kBackupUnreadable, reason};
    return false;
  }
  std::vector<ManifestEntry> listed;
  if (!ReadManifest(text, &listed, &reason)) {
    slots->push_back(
        {manifest_path, std::nullopt, ShownName(manifest_path) + ": damaged manifest: " + reason});
    return true;
  }
  for (ManifestEntry& entry : listed) {
    std::string path = directory + "/" + entry.file;
    slots->push_back({std::move(path), std::move(entry), {}});
  }
  return true;
}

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
    uint64_t offset =
        static_cast<uint64_t>(key.name.data() - bytes.data()) - kSourceFieldSize - kLengthFieldSize;
    *reason = FaultReason(offset, "key-name record repeats an earlier key");
    return false;
  }
  return true;
}

BackupVerdict ReadListedBytes(const std::string& path, const ManifestEntry& entry,
                              std::string* bytes, std::string* reason) {
  // Read no further than what tells the file from its size.
  int read = ReadRegularFileNoLinks(path.c_str(), std::min(entry.size, kMaxBackupFileSize), bytes);
  if (read == 0) return BackupVerdict::kWhole;
  if (read == kReadTooLarge) {
    *reason = "holds more than the " + std::to_string(entry.size) + " bytes the manifest says";
    return BackupVerdict::kDamaged;
  }
  *reason = std::string("can't read the file: ") + ReadFailureText(read);
  return read == ENOENT || read == kReadNotRegular || read == ELOOP ? BackupVerdict::kDamaged
                                                                    : BackupVerdict::kUnreadable;
}

BackupVerdict CheckReadBackup(std::string_view bytes, const ManifestEntry* entry,
                              BackupSummary* summary, std::string* reason) {
  bool unreadable = false;
  if (entry != nullptr && !MatchesManifestEntry(bytes, *entry, reason, &unreadable))
    return unreadable ? BackupVerdict::kUnreadable : BackupVerdict::kDamaged;
  if (!BeginsAsBackup(bytes)) {
    *reason = "not a backup written by vestril";
    return BackupVerdict::kDamaged;
  }
  return CheckBackupBytes(bytes, summary, reason) ? BackupVerdict::kWhole : BackupVerdict::kDamaged;
}

bool ReadBackupSet(const std::vector<std::string>& arguments,
                   std::vector<std::unique_ptr<RestoreBackup>>* backups, BackupSetFailure* failure,
                   ProgressLine* progress) {
  std::vector<BackupSlot> slots;
  for (const std::string& argument : arguments) {
    if (argument != kStandardInputName && IsDirectoryPath(argument.c_str())) {
      if (!ReadDirectory(argument, &slots, failure)) return false;
    } else {
      slots.push_back({argument, std::nullopt, {}});
    }
  }

  // Every file that can be read is read before any is checked: a file that
  // cannot be read (2) decides over a damaged one (1).
  size_t first = backups->size();
  BeginProgressStep(progress, "read", slots.size());
  for (BackupSlot& slot : slots) {
    StepProgress(progress);
    auto backup = std::make_unique<RestoreBackup>();
    backup->path = slot.path;
    if (slot.damaged.empty()) {
      if (slot.listed) {
        std::string reason;
        BackupVerdict read = ReadListedBytes(slot.path, *slot.listed, &backup->bytes, &reason);
        reason = ShownName(slot.path) + ": " + reason;
        if (read == BackupVerdict::kUnreadable) {
          *failure = {kBackupUnreadable, reason};
          return false;
        }
        if (read == BackupVerdict::kDamaged) slot.damaged = reason;
      } else {
        const char* path = slot.path == kStandardInputName ? nullptr : slot.path.c_str();
        if (int read = ReadBackupFile(path, kMaxBackupFileSize, &backup->bytes)) {
          *failure = {kBackupUnreadable,
                      ShownName(slot.path) + ": can't read the file: " + ReadFailureText(read)};
          return false;
        }
      }
    }
    backups->push_back(std::move(backup));
  }

  BeginProgressStep(progress, "checked", slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    const BackupSlot& slot = slots[i];
    StepProgress(progress);
    RestoreBackup& backup = *(*backups)[first + i];
    if (!slot.damaged.empty()) {
      *failure = {kBackupDamaged, slot.damaged};
      return false;
    }
    std::string reason;
    BackupVerdict verdict = CheckReadBackup(backup.bytes, slot.listed ? &*slot.listed : nullptr,
                                            &backup.summary, &reason);
    if (verdict != BackupVerdict::kWhole) {
      *failure = {verdict == BackupVerdict::kUnreadable ? kBackupUnreadable : kBackupDamaged,
                  ShownName(backup.path) + ": " + reason};
      return false;
    }
    // Held for the whole restore: no room beyond the keys.
    backup.summary.keys.shrink_to_fit();
    backup.printer = backup.summary.printer;
    backup.queue = backup.summary.queue;
  }
  return true;
}
