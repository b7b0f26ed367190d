#include "engine/manifest.h"

#include <nlohmann/json.hpp>

#include "host/bounded_reader.h"
#include "text/code_page.h"
#include "host/digest.h"
#include "text/format.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kDigestDigits = 64;

// Paths and texts that are not UTF-8 are written with U+FFFD in place of
// each ill-formed sequence; names are ASCII with \uXXXX escapes.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string EntryText(bool first, const Json& entry) {
  return (first ? "\n    " : ",\n    ") + Dump(entry);
}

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

// An "ok" entry's file, size and digest; else the reason it is refused.
std::string ReadOkEntry(const nlohmann::json& entry, size_t number, ManifestEntry* listed) {
  std::string where = "pair " + std::to_string(number) + ": ";
  auto file = entry.find("file");
  if (file == entry.end() || !file->is_string() || !IsPlainFileName(file->get<std::string>()))
    return where + "no plain file name";
  auto size = entry.find("size");
  if (size == entry.end() || !size->is_number_integer() ||
      (!size->is_number_unsigned() && size->get<int64_t>() < 0))
    return where + "no integer size";
  auto digest = entry.find("sha256");
  if (digest == entry.end() || !digest->is_string() ||
      !IsLowerHexDigest(digest->get<std::string>()))
    return where + "no sha256 of 64 lower-case hex digits";
  *listed = {file->get<std::string>(), size->get<uint64_t>(), digest->get<std::string>()};
  return "";
}

}  // namespace

std::string ManifestPath(const std::string& directory) { return directory + "/" + kManifestName; }

std::string ManifestHead(const std::string& time, const std::string& system_path,
                         const std::string& user_path) {
  Json profiles;
  profiles["system"] = system_path;
  profiles["user"] = user_path.empty() ? Json(nullptr) : Json(user_path);
  return "{\n  \"time\": " + Dump(time) + ",\n  \"profiles\": " + Dump(profiles) +
         ",\n  \"pairs\": [";
}

std::string ManifestOkEntry(bool first, std::string_view printer, std::string_view queue,
                            const std::string& file, uint64_t size, const std::string& sha256) {
  Json entry;
  entry["printer"] = CodePage850ToUtf8(printer);
  entry["queue"] = CodePage850ToUtf8(queue);
  entry["file"] = file;
  entry["status"] = "ok";
  entry["size"] = size;
  entry["sha256"] = sha256;
  return EntryText(first, entry);
}

std::string ManifestFailedEntry(bool first, std::string_view printer, std::string_view queue,
                                bool whole, int error, std::string_view text) {
  Json entry;
  entry["printer"] = CodePage850ToUtf8(printer);
  entry["queue"] = whole ? Json(nullptr) : Json(CodePage850ToUtf8(queue));
  entry["file"] = nullptr;
  entry["status"] = "failed";
  entry["error"] = error < 0 ? Json(nullptr) : Json(error);
  entry["text"] = CodePage850ToUtf8(text);
  return EntryText(first, entry);
}

std::string ManifestEnd(bool none) { return none ? "]\n}\n" : "\n  ]\n}\n"; }

bool MatchesManifestEntry(std::string_view bytes, const ManifestEntry& entry, std::string* reason,
                          bool* unreadable) {
  *unreadable = false;
  if (bytes.size() != entry.size) {
    *reason = "holds " + std::to_string(bytes.size()) + " bytes, the manifest says " +
              std::to_string(entry.size);
    return false;
  }
  std::string digest;
  if (!Sha256Hex(bytes, &digest)) {
    *unreadable = true;
    *reason = "can't compute its SHA-256";
    return false;
  }
  if (digest != entry.sha256) {
    *reason = "its SHA-256 differs from the manifest's";
    return false;
  }
  return true;
}

bool ReadManifestText(const std::string& directory, uint64_t limit, std::string* text,
                      std::string* reason) {
  std::string path = ManifestPath(directory);
  if (int read = ReadRegularFileNoLinks(path.c_str(), limit, text)) {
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
      std::string fault = ReadOkEntry(entry, number, &pair.listed);
      if (!fault.empty()) {
        if (first_fault.empty()) first_fault = fault;
        return;
      }
    } else if (*status != "failed") {
      return;
    }
    pair.has_printer = StringMember(entry, "printer", &pair.printer_utf8, &pair.printer);
    pair.has_queue = StringMember(entry, "queue", &pair.queue_utf8, &pair.queue);
    pair.has_text = StringMember(entry, "text", &pair.text_utf8, &pair.text);
    visit(std::move(pair));
  };
  // Only what the checks read is built: the entry at hand, and "pairs" in
  // the document. Destroying a JSON object or array allocates, and a
  // destructor that fails ends the program: what is built is emptied first.
  bool object_document = false;
  nlohmann::json manifest = nlohmann::json::parse(
      text,
      [&](int depth, Event event, nlohmann::json& parsed) {
        if (depth == 0) {
          if (event == Event::object_start) object_document = true;
          return true;
        }
        if (depth == kMemberDepth) {
          if (!object_document) return false;
          if (event == Event::key) {
            member = parsed.get<std::string>();
            return member == "pairs";
          }
          if (event == Event::array_start) in_pairs = member == "pairs";
          if (event == Event::array_end) in_pairs = false;
          return event != Event::object_start;
        }
        if (!in_pairs) return false;
        if (depth > kEntryDepth) return event != Event::object_start && event != Event::array_start;
        if (event == Event::value || event == Event::object_start ||
            event == Event::array_start)
          ++number;
        if (event == Event::object_end) {
          entry_ended(parsed);
          parsed.clear();
          return false;  // the entry is done with: the document keeps none
        }
        return event == Event::object_start;
      },
      false);
  bool whole = !manifest.is_discarded() && manifest.is_object() && manifest.contains("pairs") &&
               manifest["pairs"].is_array();
  if (manifest.is_object()) manifest.erase("pairs");
  if (manifest.is_discarded()) {
    *reason = "not valid JSON";
    return false;
  }
  if (!whole) {
    *reason = "not one JSON object whose \"pairs\" is an array";
    return false;
  }
  if (!first_fault.empty()) {
    *reason = first_fault;
    return false;
  }
  return true;
}

bool ReadManifest(std::string_view text, std::vector<ManifestEntry>* entries, std::string* reason) {
  // The parser takes a NUL for the end of its input; no JSON text holds one.
  if (text.find('\0') != std::string_view::npos) {
    *reason = "not valid JSON";
    return false;
  }
  std::vector<ManifestEntry> listed;
  auto take = [&](ManifestPair&& pair) {
    if (pair.ok) listed.push_back(std::move(pair.listed));
  };
  if (!ReadManifestPairs(text, take, reason)) return false;
  for (ManifestEntry& entry : listed) entries->push_back(std::move(entry));
  return true;
}
