#include "engine/directory_entries.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "backup/record_layout.h"
#include "platform/backup_reader.h"
#include "platform/code_page.h"
#include "platform/digest.h"
#include "platform/directory_listing.h"
#include "platform/format.h"

namespace {

constexpr char kManifestName[] = "manifest.json";
constexpr std::string_view kBackupSuffix = ".bak";

// A string member of entry: false when it is missing or not a string.
bool StringMember(const nlohmann::json& entry, const char* name, std::string* utf8,
                  std::string* shown) {
  auto member = entry.find(name);
  if (member == entry.end() || !member->is_string()) return false;
  *utf8 = member->get<std::string>();
  if (!Utf8ToCodePage850(*utf8, shown)) *shown = *utf8;
  return true;
}

std::string FaultReason(uint64_t offset, const std::string& what) {
  std::string reason;
  AppendFormat(&reason, "offset %llu: %s", static_cast<unsigned long long>(offset), what.c_str());
  return reason;
}

}  // namespace

bool ReadManifestText(const std::string& directory, std::string* text, std::string* reason) {
  std::string path = directory + "/" + kManifestName;
  if (int read = ReadRegularFileNoLinks(path.c_str(), kMaxBackupFileSize, text)) {
    *reason = ShownName(path) + ": can't read the manifest: " + ReadFailureText(read);
    return false;
  }
  return true;
}

std::vector<ManifestPair> ReadManifestPairs(std::string_view text) {
  std::vector<ManifestPair> pairs;
  nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("pairs") ||
      !manifest["pairs"].is_array())
    return pairs;
  size_t number = 0;
  for (const nlohmann::json& entry : manifest["pairs"]) {
    ++number;
    if (!entry.is_object()) continue;
    auto status = entry.find("status");
    if (status == entry.end() || !status->is_string()) continue;
    ManifestPair pair;
    pair.number = number;
    if (*status == "ok") {
      pair.ok = true;
      auto file = entry.find("file");
      auto size = entry.find("size");
      auto digest = entry.find("sha256");
      if (file != entry.end() && file->is_string()) pair.listed.file = file->get<std::string>();
      if (size != entry.end() && size->is_number_unsigned())
        pair.listed.size = size->get<uint64_t>();
      if (digest != entry.end() && digest->is_string())
        pair.listed.sha256 = digest->get<std::string>();
    } else if (*status != "failed") {
      continue;
    }
    pair.has_printer = StringMember(entry, "printer", &pair.printer_utf8, &pair.printer);
    pair.has_queue = StringMember(entry, "queue", &pair.queue_utf8, &pair.queue);
    pair.has_text = StringMember(entry, "text", &pair.text_utf8, &pair.text);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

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
