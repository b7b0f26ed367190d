#include "platform/profile_editor.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/profile_index.h"
#include "platform/profile_parser.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsBareNameByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return c != '=' && c != '"' && c != '[' && c != ']' && c != '#';
}

// Appends bytes in double quotes, escaped.
// The bytes a byte takes inside quotes: 2 for \" and \\, 4 for \xHH, else 1.
size_t QuotedSize(unsigned char c) {
  if (c == '"' || c == '\\') return 2;
  return c < 0x20 || c >= 0x7F ? 4 : 1;
}

void AppendQuoted(std::string_view bytes, std::string* out) {
  // Sized first and written in place: values run to megabytes.
  size_t size = 2;
  for (char byte : bytes) size += QuotedSize(static_cast<unsigned char>(byte));
  size_t at = out->size();
  out->resize(at + size);
  char* to = out->data() + at;
  *to++ = '"';
  for (char byte : bytes) {
    unsigned char c = static_cast<unsigned char>(byte);
    switch (QuotedSize(c)) {
      case 1: *to++ = byte; break;
      case 2:
        *to++ = '\\';
        *to++ = byte;
        break;
      default:
        *to++ = '\\';
        *to++ = 'x';
        *to++ = kHexDigits[c >> 4];
        *to++ = kHexDigits[c & 0xF];
    }
  }
  *to = '"';
}

}  // namespace

bool IsBareProfileName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsBareNameByte(static_cast<unsigned char>(c))) return false;
  return true;
}

bool AppendProfileName(std::string_view name, std::string* out) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (IsBareProfileName(name)) {
    out->append(name);
  } else {
    AppendQuoted(name, out);
  }
  return true;
}

void AppendProfileValue(std::string_view value, std::string* out) {
  if (!value.empty() && value.find('\0') == value.size() - 1) {
    AppendQuoted(value.substr(0, value.size() - 1), out);
    return;
  }
  out->append("hex:");
  size_t at = out->size();
  out->resize(at + 3 * value.size());
  char* to = out->data() + at;
  for (char byte : value) {
    unsigned char c = static_cast<unsigned char>(byte);
    *to++ = ' ';
    *to++ = kHexDigits[c >> 4];
    *to++ = kHexDigits[c & 0xF];
  }
}

namespace {

bool IsBlankByte(char c) { return c == ' ' || c == '\t'; }

// The line end a new line takes: that of the text's first line.
std::string_view NewLineEnd(std::string_view text) {
  size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The line end of the line that ends at end: CR LF, LF or none.
std::string_view OwnLineEnd(std::string_view text, size_t end) {
  if (end == 0 || text[end - 1] != '\n') return "";
  return end >= 2 && text[end - 2] == '\r' ? "\r\n" : "\n";
}

// The key as the item's line spells it: from its first non-blank byte, a
// quoted name to its closing quote, else the run of bare-name bytes. The
// line is known to be a valid item.
std::string_view KeySpelling(std::string_view text, size_t line_begin) {
  size_t begin = line_begin;
  while (IsBlankByte(text[begin])) ++begin;
  size_t end = begin;
  if (text[begin] == '"') {
    for (end = begin + 1; text[end] != '"'; ++end)
      if (text[end] == '\\') ++end;  // the escaped byte cannot close the name
    ++end;
  } else {
    while (end < text.size() && IsBareNameByte(static_cast<unsigned char>(text[end]))) ++end;
  }
  return text.substr(begin, end - begin);
}

// Whether the text's last line holds nothing but blanks.
bool EndsWithBlankLine(std::string_view text) {
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  if (end > 0 && text[end - 1] == '\r') --end;
  size_t begin = text.find_last_of('\n', end == 0 ? 0 : end - 1);
  begin = begin == std::string_view::npos || begin >= end ? 0 : begin + 1;
  for (size_t i = begin; i < end; ++i)
    if (!IsBlankByte(text[i])) return false;
  return true;
}

// Where an item lies, as the parser found it.
struct FoundItem {
  size_t line_begin = 0;
  size_t line_end = 0;
  std::string_view value;  // decoded, in the parser's copy of the text
};

// What the text holds of an application that an edit names.
struct EditedApplication {
  bool has_header = false;
  size_t insert_at = 0;  // after the last item of its last section, else that section's header
  std::unordered_map<std::string_view, size_t> edits;  // key -> index of its edit
  std::unordered_set<std::string_view> moved;          // keys taken from where they stand
  std::vector<size_t> new_lines;  // edits of a new section at the end, by index
};

inline constexpr size_t kNoEdit = SIZE_MAX;

// A piece of the new text: the bytes [begin, end) of the old one give way to
// the line of edit (nothing for kNoEdit; an insertion when begin == end).
// A changed item's line keeps its key's spelling and its line end.
struct Splice {
  size_t begin;
  size_t end;
  size_t edit = kNoEdit;
  std::string_view key_spelling;  // empty: the key is written anew
  std::string_view line_end;
};

size_t QuotedSizeOf(std::string_view bytes) {
  size_t size = 2;
  for (char byte : bytes) size += QuotedSize(static_cast<unsigned char>(byte));
  return size;
}

bool IsStringValue(std::string_view value) {
  return !value.empty() && value.find('\0') == value.size() - 1;
}

// The bytes of the line Splice or a new section writes for edit.
size_t ItemLineSize(const ProfileEdit& edit, std::string_view key_spelling,
                    std::string_view line_end) {
  size_t key = !key_spelling.empty()         ? key_spelling.size()
               : IsBareProfileName(edit.key) ? edit.key.size()
                                             : QuotedSizeOf(edit.key);
  std::string_view text = edit.value;
  size_t value = IsStringValue(text) ? QuotedSizeOf(text.substr(0, text.size() - 1))  // no NUL
                                     : 4 + 3 * text.size();
  return key + 3 + value + line_end.size();
}

// Appends NAME = VALUE and line_end, the name as key_spelling gives it (when
// not empty) or as the edit's key is written.
void AppendItemLine(const ProfileEdit& edit, std::string_view key_spelling,
                    std::string_view line_end, std::string* out) {
  if (key_spelling.empty())
    AppendProfileName(edit.key, out);
  else
    out->append(key_spelling);
  out->append(" = ");
  AppendProfileValue(edit.value, out);
  out->append(line_end);
}

// Gives a last line without a line end its line end, before a line is added.
void EndLastLine(std::string_view line_end, std::string* out) {
  if (!out->empty() && out->back() != '\n') out->append(line_end);
}

}  // namespace

ProfileEditOutcome EditProfileText(std::string_view text, const std::vector<ProfileEdit>& edits,
                                   std::string* edited, ProfileParseError* error,
                                   bool text_checked) {
  return EditProfileTextMoving(text, {}, edits, edited, error, text_checked);
}

ProfileEditOutcome EditProfileTextMoving(std::string_view text,
                                         const std::vector<ProfileEdit>& moved,
                                         const std::vector<ProfileEdit>& edits,
                                         std::string* edited, ProfileParseError* error,
                                         bool text_checked) {
  // Every fault of the text, a duplicate key included, is found as the
  // profile reads find it.
  if (!text_checked) {
    ProfileIndex index;
    if (!BuildProfileIndex(text, &index, error)) return ProfileEditOutcome::kMalformedText;
  }
  std::unordered_map<std::string_view, EditedApplication> applications;
  std::vector<std::string_view> new_applications;  // in the order of their first edit
  for (size_t i = 0; i < edits.size(); ++i) {
    const ProfileEdit& edit = edits[i];
    if (edit.application.find('\0') != std::string::npos ||
        edit.key.find('\0') != std::string::npos) {
      *error = {0, "a name holds a NUL byte"};
      return ProfileEditOutcome::kBadEdit;
    }
    if (!applications[edit.application].edits.emplace(edit.key, i).second) {
      *error = {0, "an item is edited twice"};
      return ProfileEditOutcome::kBadEdit;
    }
  }
  for (const ProfileEdit& item : moved) {
    if (item.application.find('\0') != std::string::npos ||
        item.key.find('\0') != std::string::npos) {
      *error = {0, "a name holds a NUL byte"};
      return ProfileEditOutcome::kBadEdit;
    }
    if (!applications[item.application].moved.emplace(item.key).second) {
      *error = {0, "an item is edited twice"};
      return ProfileEditOutcome::kBadEdit;
    }
  }
  std::vector<std::pair<size_t, size_t>> moved_lines;  // where a moved item stood

  std::vector<std::optional<FoundItem>> found(edits.size());
  std::string copy(text);  // the parser decodes in place
  EditedApplication* section = nullptr;
  bool parsed = ParseProfileLines(
      copy.data(), copy.size(),
      [&](const ProfileEntry& entry) {
        if (entry.is_section) {
          auto it = applications.find(entry.name);
          section = it == applications.end() ? nullptr : &it->second;
          if (section != nullptr) {
            section->has_header = true;
            section->insert_at = entry.line_end;
          }
          return;
        }
        if (section == nullptr) return;
        // A moved item is gone before anything is placed: it is no place.
        if (section->moved.contains(entry.name)) {
          moved_lines.emplace_back(entry.line_begin, entry.line_end);
          return;
        }
        section->insert_at = entry.line_end;
        auto it = section->edits.find(entry.name);
        if (it != section->edits.end())
          found[it->second] = FoundItem{entry.line_begin, entry.line_end, entry.value};
      },
      error);
  if (!parsed) return ProfileEditOutcome::kMalformedText;

  const std::string_view line_end = NewLineEnd(text);
  std::vector<Splice> splices;
  for (auto [begin, end] : moved_lines) splices.push_back({begin, end, kNoEdit, {}, {}});
  for (size_t i = 0; i < edits.size(); ++i) {
    const ProfileEdit& edit = edits[i];
    const std::optional<FoundItem>& item = found[i];
    if (edit.remove) {
      if (item) splices.push_back({item->line_begin, item->line_end, kNoEdit, {}, {}});
      continue;
    }
    if (item && item->value == edit.value) continue;
    if (item) {
      splices.push_back({item->line_begin, item->line_end, i, KeySpelling(text, item->line_begin),
                         OwnLineEnd(text, item->line_end)});
      continue;
    }
    EditedApplication& application = applications[edit.application];
    if (application.has_header) {
      splices.push_back({application.insert_at, application.insert_at, i, {}, line_end});
    } else {
      if (application.new_lines.empty()) new_applications.push_back(edit.application);
      application.new_lines.push_back(i);
    }
  }

  // Lines keep their order. An insertion at a place goes before the line
  // that starts there, and insertions at one place keep their edits' order.
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.begin == a.end && b.begin != b.end;
  });
  // Every line is written in place, into room taken at once: values run to
  // megabytes, and neither a line nor the text is copied as it grows.
  size_t room = text.size() + line_end.size();
  for (const Splice& splice : splices)
    if (splice.edit != kNoEdit)
      room +=
          line_end.size() + ItemLineSize(edits[splice.edit], splice.key_spelling, splice.line_end);
  for (std::string_view name : new_applications) {
    room += 3 * line_end.size() + 2 + QuotedSizeOf(name);
    for (size_t i : applications[name].new_lines) room += ItemLineSize(edits[i], {}, line_end);
  }
  edited->clear();
  edited->reserve(room);
  size_t at = 0;
  for (const Splice& splice : splices) {
    edited->append(text.substr(at, splice.begin - at));
    if (splice.begin == splice.end) EndLastLine(line_end, edited);
    if (splice.edit != kNoEdit)
      AppendItemLine(edits[splice.edit], splice.key_spelling, splice.line_end, edited);
    at = splice.end;
  }
  edited->append(text.substr(at));
  for (std::string_view name : new_applications) {
    if (!edited->empty() && !EndsWithBlankLine(*edited)) {
      EndLastLine(line_end, edited);
      edited->append(line_end);
    }
    EndLastLine(line_end, edited);
    edited->append("[");
    AppendProfileName(name, edited);
    edited->append("]");
    edited->append(line_end);
    for (size_t i : applications[name].new_lines) AppendItemLine(edits[i], {}, line_end, edited);
  }
  return ProfileEditOutcome::kEdited;
}
