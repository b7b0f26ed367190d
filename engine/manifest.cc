#include "engine/manifest.h"

#include <array>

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

// A member of an entry of "pairs", as far as the checks read it: a string,
// an integer, or anything else (another type, or a nested value).
struct EntryMember {
  enum Kind { kMissing, kString, kUnsigned, kNegative, kOther } kind = kMissing;
  std::string text;
  uint64_t number = 0;
};

// The members an entry's checks read; any other is skipped.
enum EntryField { kStatus, kFile, kSize, kSha256, kPrinter, kQueue, kText, kFieldCount };
constexpr const char* kFieldNames[kFieldCount] = {"status", "file",  "size", "sha256",
                                                  "printer", "queue", "text"};

using Entry = std::array<EntryMember, kFieldCount>;

// A string member of entry: false when it is missing or not a string.
bool StringMember(const Entry& entry, EntryField field, std::string* utf8, std::string* shown) {
  const EntryMember& member = entry[field];
  if (member.kind != EntryMember::kString) return false;
  *utf8 = member.text;
  if (!Utf8ToCodePage850(*utf8, shown)) *shown = *utf8;
  return true;
}

// An "ok" entry's file, size and digest; else the reason it is refused.
std::string ReadOkEntry(const Entry& entry, size_t number, ManifestEntry* listed) {
  std::string where = "pair " + std::to_string(number) + ": ";
  const EntryMember& file = entry[kFile];
  if (file.kind != EntryMember::kString || !IsPlainFileName(file.text))
    return where + "no plain file name";
  const EntryMember& size = entry[kSize];
  if (size.kind != EntryMember::kUnsigned) return where + "no integer size";
  const EntryMember& digest = entry[kSha256];
  if (digest.kind != EntryMember::kString || !IsLowerHexDigest(digest.text))
    return where + "no sha256 of 64 lower-case hex digits";
  *listed = {file.text, size.number, digest.text};
  return "";
}

// Reads a manifest event by event and builds no JSON value: only the entry
// at hand, as plain strings and numbers. A JSON value's destruction
// allocates, so a shortage in the middle of a document built as values
// would end the program; here it is an exception like any other.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ManifestReader(const std::function<void(ManifestPair&&)>& visit) : visit_(visit) {}

  bool null() override { return Scalar({EntryMember::kOther, {}, 0}); }
  bool boolean(bool) override { return Scalar({EntryMember::kOther, {}, 0}); }
  bool number_integer(number_integer_t value) override {
    if (value < 0) return Scalar({EntryMember::kNegative, {}, 0});
    return Scalar({EntryMember::kUnsigned, {}, static_cast<uint64_t>(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar({EntryMember::kUnsigned, {}, value});
  }
  bool number_float(number_float_t, const string_t&) override {
    return Scalar({EntryMember::kOther, {}, 0});
  }
  bool string(string_t& value) override { return Scalar({EntryMember::kString, value, 0}); }
  bool binary(binary_t&) override { return Scalar({EntryMember::kOther, {}, 0}); }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      member_ = name;
    } else if (depth_ == 3 && entry_open_) {
      field_ = kFieldCount;
      for (int f = 0; f < kFieldCount; ++f)
        if (name == kFieldNames[f]) field_ = static_cast<EntryField>(f);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    valid_ = false;
    return false;
  }

  bool valid_ = true;
  bool object_document_ = false;
  bool pairs_array_ = false;  // the last "pairs" member is an array
  std::string first_fault_;

 private:
  // Inside the entry being read, at its members' depth.
  bool InEntry() const { return entry_open_ && depth_ == 3; }
  EntryMember* Member() { return field_ == kFieldCount ? nullptr : &entry_[field_]; }

  // A scalar at the current depth: a member of the entry at hand, the
  // document's "pairs" (then no array), or an entry of "pairs" of its own.
  bool Scalar(EntryMember value) {
    if (InEntry()) {
      if (EntryMember* member = Member()) *member = std::move(value);
    }
    if (depth_ == 1 && member_ == "pairs") pairs_array_ = false;
    if (in_pairs_ && depth_ == 2) ++number_;
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0) {
      object_document_ = object;
    } else if (depth_ == 1) {
      if (member_ == "pairs") pairs_array_ = !object;
      in_pairs_ = !object && member_ == "pairs";
    } else if (depth_ == 2 && in_pairs_) {
      ++number_;
      entry_open_ = object;
      if (object) entry_ = Entry();
    } else if (InEntry()) {
      // A nested value stands for no member the checks can read.
      if (EntryMember* member = Member()) *member = {EntryMember::kOther, {}, 0};
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    if (depth_ == 1) in_pairs_ = false;
    if (depth_ == 2 && entry_open_) {
      entry_open_ = false;
      EntryEnded();
    }
    return true;
  }
  void EntryEnded() {
    ManifestPair pair;
    pair.number = number_;
    const EntryMember& status = entry_[kStatus];
    if (status.kind != EntryMember::kString) return;
    if (status.text == "ok") {
      pair.ok = true;
      std::string fault = ReadOkEntry(entry_, number_, &pair.listed);
      if (!fault.empty()) {
        if (first_fault_.empty()) first_fault_ = fault;
        return;
      }
    } else if (status.text != "failed") {
      return;
    }
    pair.has_printer = StringMember(entry_, kPrinter, &pair.printer_utf8, &pair.printer);
    pair.has_queue = StringMember(entry_, kQueue, &pair.queue_utf8, &pair.queue);
    pair.has_text = StringMember(entry_, kText, &pair.text_utf8, &pair.text);
    visit_(std::move(pair));
  }

  const std::function<void(ManifestPair&&)>& visit_;
  int depth_ = 0;
  std::string member_;  // the document's member at hand
  bool in_pairs_ = false;
  size_t number_ = 0;  // entries of "pairs" so far
  bool entry_open_ = false;
  Entry entry_;
  EntryField field_ = kFieldCount;
};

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
  // The parser takes a NUL for the end of its input; no JSON text holds one.
  if (text.find('\0') != std::string_view::npos) {
    *reason = "not valid JSON";
    return false;
  }
  ManifestReader reader(visit);
  bool parsed = nlohmann::json::sax_parse(text, &reader);
  if (!parsed || !reader.valid_) {
    *reason = "not valid JSON";
    return false;
  }
  if (!reader.object_document_ || !reader.pairs_array_) {
    *reason = "not one JSON object whose \"pairs\" is an array";
    return false;
  }
  if (!reader.first_fault_.empty()) {
    *reason = reader.first_fault_;
    return false;
  }
  return true;
}

bool ReadManifest(std::string_view text, std::vector<ManifestEntry>* entries, std::string* reason) {
  std::vector<ManifestEntry> listed;
  auto take = [&](ManifestPair&& pair) {
    if (pair.ok) listed.push_back(std::move(pair.listed));
  };
  if (!ReadManifestPairs(text, take, reason)) return false;
  for (ManifestEntry& entry : listed) entries->push_back(std::move(entry));
  return true;
}
