#include "engine/backup_set.h"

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

// Reads a directory's manifest and appends its files. Fails with status 2
// when the manifest cannot be read, 1 when it is damaged.
bool ReadDirectory(const std::string& directory, std::vector<std::string>* paths,
                   std::vector<ManifestEntry>* entries, BackupSetFailure* failure) {
  std::string manifest_path = directory + "/" + kManifestName;
  std::string text;
  if (int read = ReadBackupFile(manifest_path.c_str(), kMaxBackupFileSize, &text)) {
    *failure = {kBackupUnreadable,
                ShownName(manifest_path) + ": can't read the manifest: " + ReadFailureText(read)};
    return false;
  }
  std::vector<ManifestEntry> listed;
  std::string reason;
  if (!ReadManifest(text, &listed, &reason)) {
    *failure = {kBackupDamaged, ShownName(manifest_path) + ": damaged manifest: " + reason};
    return false;
  }
  for (ManifestEntry& entry : listed) {
    paths->push_back(directory + "/" + entry.file);
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool ReadManifest(std::string_view text, std::vector<ManifestEntry>* entries, std::string* reason) {
  nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded()) {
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
  // Each path, and for a file of a directory what its manifest says of it.
  std::vector<std::string> paths;
  std::vector<std::optional<ManifestEntry>> listed;
  for (const std::string& argument : arguments) {
    if (!IsDirectoryPath(argument.c_str())) {
      paths.push_back(argument);
      listed.emplace_back();
      continue;
    }
    std::vector<ManifestEntry> entries;
    if (!ReadDirectory(argument, &paths, &entries, failure)) return false;
    for (ManifestEntry& entry : entries) listed.emplace_back(std::move(entry));
  }

  size_t first = backups->size();
  // A listed file that is missing or a link is damaged: told when its turn
  // comes in the checks, after every file that can be read is read.
  std::vector<std::string> damaged(paths.size());
  BeginProgressStep(progress, "read", paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    StepProgress(progress);
    auto backup = std::make_unique<RestoreBackup>();
    backup->path = paths[i];
    int read = listed[i]
                   ? ReadRegularFileNoLinks(paths[i].c_str(), kMaxBackupFileSize, &backup->bytes)
                   : ReadBackupFile(paths[i].c_str(), kMaxBackupFileSize, &backup->bytes);
    std::string reason = ShownName(paths[i]) + ": can't read the file: " + ReadFailureText(read);
    if (listed[i] && (read == ENOENT || read == kReadNotRegular || read == ELOOP)) {
      damaged[i] = reason;
    } else if (read != 0) {
      *failure = {kBackupUnreadable, reason};
      return false;
    }
    backups->push_back(std::move(backup));
  }

  BeginProgressStep(progress, "checked", paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    StepProgress(progress);
    RestoreBackup& backup = *(*backups)[first + i];
    if (!damaged[i].empty()) {
      *failure = {kBackupDamaged, damaged[i]};
      return false;
    }
    if (const std::optional<ManifestEntry>& entry = listed[i]) {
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
    BackupFault fault;
    if (!InspectBackup(backup.bytes, &backup.summary, &fault) ||
        !CheckBackupConsistency(backup.summary, &fault)) {
      std::string line = ShownName(backup.path) + ": offset ";
      AppendFormat(&line, "%llu: %s", static_cast<unsigned long long>(fault.offset),
                   fault.reason.c_str());
      *failure = {kBackupDamaged, line};
      return false;
    }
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
