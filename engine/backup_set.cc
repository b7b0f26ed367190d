#include "engine/backup_set.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "backup/record_layout.h"
#include "platform/backup_reader.h"
#include "platform/digest.h"
#include "platform/format.h"

namespace {

constexpr char kManifestName[] = "manifest.json";
constexpr size_t kDigestDigits = 64;

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != kManifestName &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool IsLowerHexDigest(const std::string& text) {
  if (text.size() != kDigestDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Far above the manifest of a million pairs: a file larger than this is no
// manifest, and is refused before it is read.
constexpr uint64_t kMaxManifestSize = uint64_t{256} << 20;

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
  std::string manifest_path = directory + "/" + kManifestName;
  std::string text;
  if (int read = ReadRegularFileNoLinks(manifest_path.c_str(), kMaxManifestSize, &text)) {
    *failure = {kBackupUnreadable,
                ShownName(manifest_path) + ": can't read the manifest: " + ReadFailureText(read)};
    return false;
  }
  std::vector<ManifestEntry> listed;
  std::string reason;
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

}  // namespace

bool ReadManifest(std::string_view text, std::vector<ManifestEntry>* entries, std::string* reason) {
  // The parser takes a NUL for the end of its input; no JSON text holds one.
  nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || text.find('\0') != std::string_view::npos) {
    *reason = "not valid JSON";
    return false;
  }
  if (!manifest.is_object() || !manifest.contains("pairs") || !manifest["pairs"].is_array()) {
    *reason = "not one JSON object whose \"pairs\" is an array";
    return false;
  }
  size_t number = 0;
  for (const nlohmann::json& pair : manifest["pairs"]) {
    ++number;
    if (!pair.is_object()) continue;
    auto status = pair.find("status");
    if (status == pair.end() || !status->is_string() || *status != "ok") continue;
    std::string where = "pair " + std::to_string(number) + ": ";
    auto file = pair.find("file");
    if (file == pair.end() || !file->is_string() || !IsPlainFileName(file->get<std::string>())) {
      *reason = where + "no plain file name";
      return false;
    }
    auto size = pair.find("size");
    if (size == pair.end() || !size->is_number_integer() ||
        (size->is_number_integer() && !size->is_number_unsigned() && size->get<int64_t>() < 0)) {
      *reason = where + "no integer size";
      return false;
    }
    auto digest = pair.find("sha256");
    if (digest == pair.end() || !digest->is_string() ||
        !IsLowerHexDigest(digest->get<std::string>())) {
      *reason = where + "no sha256 of 64 lower-case hex digits";
      return false;
    }
    entries->push_back(
        {file->get<std::string>(), size->get<uint64_t>(), digest->get<std::string>()});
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
    if (const std::optional<ManifestEntry>& entry = slot.listed) {
      std::string digest;
      if (backup.bytes.size() != entry->size) {
        *failure = {kBackupDamaged, ShownName(backup.path) + ": holds " +
                                        std::to_string(backup.bytes.size()) +
                                        " bytes, the manifest says " + std::to_string(entry->size)};
        return false;
      }
      if (!Sha256Hex(backup.bytes, &digest)) {
        *failure = {kBackupUnreadable, ShownName(backup.path) + ": can't compute its SHA-256"};
        return false;
      }
      if (digest != entry->sha256) {
        *failure = {kBackupDamaged,
                    ShownName(backup.path) + ": its SHA-256 differs from the manifest's"};
        return false;
      }
    }
    if (!BeginsAsBackup(backup.bytes)) {
      *failure = {kBackupDamaged, ShownName(backup.path) + ": not a backup written by vestril"};
      return false;
    }
    BackupFault fault;
    if (!InspectBackup(backup.bytes, &backup.summary, &fault) ||
        !CheckBackupConsistency(backup.summary, &fault)) {
      std::string line = ShownName(backup.path) + ": offset ";
      AppendFormat(&line, "%llu: %s", static_cast<unsigned long long>(fault.offset),
                   fault.reason.c_str());
      *failure = {kBackupDamaged, line};
      return false;
    }
    // Held for the whole restore: no room beyond the keys.
    backup.summary.keys.shrink_to_fit();
    // No profile can hold one key twice in an application.
    std::unordered_set<std::string_view> names;
    for (const PropertyKey& key : backup.summary.keys) {
      if (names.insert(key.name).second) continue;
      uint64_t offset = static_cast<uint64_t>(key.name.data() - backup.bytes.data()) -
                        kSourceFieldSize - kLengthFieldSize;
      std::string line = ShownName(backup.path) + ": offset ";
      AppendFormat(&line, "%llu: key-name record repeats an earlier key",
                   static_cast<unsigned long long>(offset));
      *failure = {kBackupDamaged, line};
      return false;
    }
    backup.printer = backup.summary.printer;
    backup.queue = backup.summary.queue;
  }
  return true;
}
