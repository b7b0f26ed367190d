#include "platform/profile_editor.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/profile_index.h"
#include "platform/profile_parser.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsBareNameByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return c != '=' && c != '"' && c != '[' && c != ']' && c != '#';
}

// Appends bytes in double quotes, escaped.
void AppendQuoted(std::string_view bytes, std::string* out) {
  out->push_back('"');
  for (char byte : bytes) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(byte);
    } else if (c < 0x20 || c >= 0x7F) {
      out->append("\\x");
      out->push_back(kHexDigits[c >> 4]);
      out->push_back(kHexDigits[c & 0xF]);
    } else {
      out->push_back(byte);
    }
  }
  out->push_back('"');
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
  for (char byte : value) {
    unsigned char c = static_cast<unsigned char>(byte);
    out->push_back(' ');
    out->push_back(kHexDigits[c >> 4]);
    out->push_back(kHexDigits[c & 0xF]);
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
  std::string value;
};

// What the text holds of an application that an edit names.
struct EditedApplication {
  bool has_header = false;
  size_t insert_at = 0;  // after the last item of its last section, else that section's header
  std::unordered_map<std::string_view, size_t> edits;  // key -> index of its edit
  std::vector<std::string> new_lines;                  // for a new section at the end
};

// A piece of the new text: the bytes [begin, end) of the old one give way to
// text (an insertion when begin == end).
struct Splice {
  size_t begin;
  size_t end;
  std::string text;
};

// Appends a line of the new text, first giving a last line its line end.
void AppendLine(std::string_view line, std::string_view line_end, std::string* out) {
  if (!out->empty() && out->back() != '\n') out->append(line_end);
  out->append(line);
}

}  // namespace

ProfileEditOutcome EditProfileText(std::string_view text, const std::vector<ProfileEdit>& edits,
                                   std::string* edited, ProfileParseError* error) {
  // Every fault of the text, a duplicate key included, is found as the
  // profile reads find it.
  {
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
        section->insert_at = entry.line_end;
        auto it = section->edits.find(entry.name);
        if (it != section->edits.end())
          found[it->second] = FoundItem{entry.line_begin, entry.line_end, std::string(entry.value)};
      },
      error);
  if (!parsed) return ProfileEditOutcome::kMalformedText;

  const std::string_view line_end = NewLineEnd(text);
  std::vector<Splice> splices;
  for (size_t i = 0; i < edits.size(); ++i) {
    const ProfileEdit& edit = edits[i];
    const std::optional<FoundItem>& item = found[i];
    if (edit.remove) {
      if (item) splices.push_back({item->line_begin, item->line_end, std::string()});
      continue;
    }
    if (item && item->value == edit.value) continue;
    std::string line;
    if (item) {
      line = KeySpelling(text, item->line_begin);
    } else {
      AppendProfileName(edit.key, &line);
    }
    line += " = ";
    AppendProfileValue(edit.value, &line);
    if (item) {
      line += OwnLineEnd(text, item->line_end);
      splices.push_back({item->line_begin, item->line_end, std::move(line)});
      continue;
    }
    line += line_end;
    EditedApplication& application = applications[edit.application];
    if (application.has_header) {
      splices.push_back({application.insert_at, application.insert_at, std::move(line)});
    } else {
      if (application.new_lines.empty()) new_applications.push_back(edit.application);
      application.new_lines.push_back(std::move(line));
    }
  }

  // Lines keep their order. An insertion at a place goes before the line
  // that starts there, and insertions at one place keep their edits' order.
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.begin == a.end && b.begin != b.end;
  });
  edited->clear();
  edited->reserve(text.size() + splices.size() * 64);
  size_t at = 0;
  for (const Splice& splice : splices) {
    edited->append(text.substr(at, splice.begin - at));
    if (splice.begin == splice.end) {
      AppendLine(splice.text, line_end, edited);
    } else {
      edited->append(splice.text);
    }
    at = splice.end;
  }
  edited->append(text.substr(at));
  for (std::string_view name : new_applications) {
    std::string header = "[";
    AppendProfileName(name, &header);
    header += "]";
    header += line_end;
    if (!edited->empty() && !EndsWithBlankLine(*edited)) AppendLine(line_end, line_end, edited);
    AppendLine(header, line_end, edited);
    for (const std::string& line : applications[name].new_lines) edited->append(line);
  }
  return ProfileEditOutcome::kEdited;
}
