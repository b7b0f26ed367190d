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
    uint64_t offset = static_cast<uint64_t>(key.name.data() - bytes.data()) - kSourceFieldSize -
                      kLengthFieldSize;
    *reason = FaultReason(offset, "key-name record repeats an earlier key");
    return false;
  }
  return true;
}

bool ReadBackupSet(const std::vector<std::string>& arguments,
                   std::vector<std::unique_ptr<RestoreBackup>>* backups,
                   BackupSetFailure* failure, ProgressLine* progress) {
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
      const char* path = slot.path == kStandardInputName ? nullptr : slot.path.c_str();
      // A listed file is read no further than what tells it from its size.
      uint64_t limit =
          slot.listed ? std::min(slot.listed->size, kMaxBackupFileSize) : kMaxBackupFileSize;
      int read = slot.listed ? ReadRegularFileNoLinks(path, limit, &backup->bytes)
                             : ReadBackupFile(path, limit, &backup->bytes);
      std::string reason =
          ShownName(slot.path) + ": can't read the file: " + ReadFailureText(read);
      if (slot.listed && read == kReadTooLarge) {
        slot.damaged = ShownName(slot.path) + ": holds more than the " +
                       std::to_string(slot.listed->size) + " bytes the manifest says";
      } else if (slot.listed && (read == ENOENT || read == kReadNotRegular || read == ELOOP)) {
        slot.damaged = reason;
      } else if (read != 0) {
        *failure = {kBackupUnreadable, reason};
        return false;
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
    bool unreadable = false;
    if (slot.listed && !MatchesManifestEntry(backup.bytes, *slot.listed, &reason, &unreadable)) {
      *failure = {unreadable ? kBackupUnreadable : kBackupDamaged,
                  ShownName(backup.path) + ": " + reason};
      return false;
    }
    if (!BeginsAsBackup(backup.bytes)) {
      *failure = {kBackupDamaged, ShownName(backup.path) + ": not a backup written by vestril"};
      return false;
    }
    if (!CheckBackupBytes(backup.bytes, &backup.summary, &reason)) {
      *failure = {kBackupDamaged, ShownName(backup.path) + ": " + reason};
      return false;
    }
    // Held for the whole restore: no room beyond the keys.
    backup.summary.keys.shrink_to_fit();
    backup.printer = backup.summary.printer;
    backup.queue = backup.summary.queue;
  }
  return true;
}
