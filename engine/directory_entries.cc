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
constexpr size_t kDigestDigits = 64;

// The rules of a manifest's "ok" entries, as the reading of a set of
// backups takes them.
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

bool ReadManifestPairs(std::string_view text, const std::function<void(ManifestPair&&)>& visit,
                       std::string* reason) {
  using Event = nlohmann::json::parse_event_t;
  // The depths of the parser: the document's members at 1, the entries of
  // its "pairs" at 2.
  constexpr int kMemberDepth = 1, kEntryDepth = 2;
  std::string member;
  bool in_pairs = false;
  size_t number = 0;
  std::string first_fault;
  auto entry_ended = [&](const nlohmann::json& entry) {
    ManifestPair pair;
    pair.number = number;
    auto status = entry.find("status");
    if (status == entry.end() || !status->is_string()) return;
    if (*status == "ok") {
      pair.ok = true;
      std::string where = "pair " + std::to_string(number) + ": ";
      auto file = entry.find("file");
      auto size = entry.find("size");
      auto digest = entry.find("sha256");
      std::string fault;
      if (file == entry.end() || !file->is_string() || !IsPlainFileName(file->get<std::string>()))
        fault = where + "no plain file name";
      else if (size == entry.end() || !size->is_number_integer() ||
               (!size->is_number_unsigned() && size->get<int64_t>() < 0))
        fault = where + "no integer size";
      else if (digest == entry.end() || !digest->is_string() ||
               !IsLowerHexDigest(digest->get<std::string>()))
        fault = where + "no sha256 of 64 lower-case hex digits";
      if (!fault.empty()) {
        if (first_fault.empty()) first_fault = fault;
        return;
      }
      pair.listed = {file->get<std::string>(), size->get<uint64_t>(), digest->get<std::string>()};
    } else if (*status != "failed") {
      return;
    }
    pair.has_printer = StringMember(entry, "printer", &pair.printer_utf8, &pair.printer);
    pair.has_queue = StringMember(entry, "queue", &pair.queue_utf8, &pair.queue);
    pair.has_text = StringMember(entry, "text", &pair.text_utf8, &pair.text);
    visit(std::move(pair));
  };
  nlohmann::json manifest = nlohmann::json::parse(
      text,
      [&](int depth, Event event, nlohmann::json& parsed) {
        if (depth == kMemberDepth) {
          if (event == Event::key) member = parsed.get<std::string>();
          if (event == Event::array_start) in_pairs = member == "pairs";
          if (event == Event::array_end) in_pairs = false;
          return true;
        }
        if (depth != kEntryDepth || !in_pairs) return true;
        if (event == Event::value || event == Event::object_start ||
            event == Event::array_start)
          ++number;
        if (event == Event::object_end) {
          entry_ended(parsed);
          return false;  // the entry is done with: the document keeps none
        }
        return true;
      },
      false);
  if (manifest.is_discarded()) {
    *reason = "not valid JSON";
    return false;
  }
  if (!manifest.is_object() || !manifest.contains("pairs") || !manifest["pairs"].is_array()) {
    *reason = "not one JSON object whose \"pairs\" is an array";
    return false;
  }
  if (!first_fault.empty()) {
    *reason = first_fault;
    return false;
  }
  return true;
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
