#include "printsys/profile_editor.h"

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/large_block.h"
#include "printsys/profile_index.h"
#include "printsys/profile_parser.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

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

// What the text holds of an application that an edit names.
struct EditedApplication {
  bool has_header = false;
  size_t insert_at = 0;    // after the last item of its last section, else that section's header
  size_t rank = SIZE_MAX;  // its place among the new sections at the end, once it is one
};

inline constexpr size_t kNoEdit = SIZE_MAX;

// A piece of the new text: the bytes [begin, end) of the old one give way to
// the line of edit (nothing for kNoEdit; an insertion when begin == end). A
// changed item's line keeps its key's spelling and its line end; an
// insertion ends as new lines do.
struct Splice {
  size_t begin;
  size_t end;
  size_t edit = kNoEdit;
};

// The (application, key) pairs of a list of edits, found by hashing: one
// table of indices for every item, so that an edit costs a few bytes here.
class EditedNames {
 public:
  explicit EditedNames(size_t count) {
    if (count >= kEmpty) throw std::bad_alloc();
    slots_.assign(count + count / 2 + 16, kEmpty);  // at most two thirds full
  }

  // Adds the pair of names(index) unless one equal to it is in; false then.
  template <typename Names>
  bool Add(size_t index, const Names& names) {
    auto [application, key] = names(index);
    for (size_t at = Start(application, key);; at = at + 1 == slots_.size() ? 0 : at + 1) {
      if (slots_[at] == kEmpty) {
        slots_[at] = static_cast<uint32_t>(index);
        return true;
      }
      auto [a, k] = names(slots_[at]);
      if (a == application && k == key) return false;
    }
  }

  // The index of the pair, else kNoEdit.
  template <typename Names>
  size_t Find(std::string_view application, std::string_view key, const Names& names) const {
    for (size_t at = Start(application, key);; at = at + 1 == slots_.size() ? 0 : at + 1) {
      if (slots_[at] == kEmpty) return kNoEdit;
      auto [a, k] = names(slots_[at]);
      if (a == application && k == key) return slots_[at];
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  size_t Start(std::string_view application, std::string_view key) const {
    size_t hash = std::hash<std::string_view>()(application) * 0x9E3779B97F4A7C15ull ^
                  std::hash<std::string_view>()(key);
    return hash % slots_.size();
  }
  std::vector<uint32_t> slots_;
};

size_t QuotedSizeOf(std::string_view bytes) {
  size_t size = 2;
  for (char byte : bytes) size += QuotedSize(static_cast<unsigned char>(byte));
  return size;
}

bool IsStringValue(std::string_view value) {
  return !value.empty() && value.find('\0') == value.size() - 1;
}

// The bytes of the line Splice or a new section writes for an edit.
size_t ItemLineSize(std::string_view edit_key, std::string_view edit_value,
                    std::string_view key_spelling, std::string_view line_end) {
  size_t key = !key_spelling.empty()         ? key_spelling.size()
               : IsBareProfileName(edit_key) ? edit_key.size()
                                             : QuotedSizeOf(edit_key);
  std::string_view text = edit_value;
  size_t value = IsStringValue(text) ? QuotedSizeOf(text.substr(0, text.size() - 1))  // no NUL
                                     : 4 + 3 * text.size();
  return key + 3 + value + line_end.size();
}

// Appends NAME = VALUE and line_end, the name as key_spelling gives it (when
// not empty) or as the edit's key is written.
void AppendItemLine(std::string_view edit_key, std::string_view edit_value,
                    std::string_view key_spelling, std::string_view line_end, std::string* out) {
  if (key_spelling.empty())
    AppendProfileName(edit_key, out);
  else
    out->append(key_spelling);
  out->append(" = ");
  AppendProfileValue(edit_value, out);
  out->append(line_end);
}

// Gives a last line without a line end its line end, before a line is added.
void EndLastLine(std::string_view line_end, std::string* out) {
  if (!out->empty() && out->back() != '\n') out->append(line_end);
}

template <typename Edit>
ProfileEditOutcome EditMoving(std::string_view text, const std::vector<Edit>& moved,
                              const std::vector<Edit>& edits, std::string* edited,
                              ProfileParseError* error, bool text_checked) {
  // Every fault of the text, a duplicate key included, is found as the
  // profile reads find it.
  if (!text_checked) {
    ProfileIndex index;
    if (!BuildProfileIndex(text, &index, error)) return ProfileEditOutcome::kMalformedText;
  }
  auto edit_names = [&](size_t i) {
    return std::pair<std::string_view, std::string_view>(edits[i].application, edits[i].key);
  };
  auto moved_names = [&](size_t i) {
    return std::pair<std::string_view, std::string_view>(moved[i].application, moved[i].key);
  };
  std::unordered_map<std::string_view, EditedApplication> applications;
  EditedNames edited_names(edits.size()), moved_set(moved.size());
  // Each list's names are checked, and no item may stand in it twice.
  auto take = [&](const std::vector<Edit>& list, EditedNames* set, auto names) {
    for (size_t i = 0; i < list.size(); ++i) {
      const Edit& edit = list[i];
      if (std::string_view(edit.application).find('\0') != std::string_view::npos ||
          std::string_view(edit.key).find('\0') != std::string_view::npos) {
        *error = {0, "a name holds a NUL byte"};
        return false;
      }
      applications.try_emplace(edit.application);
      if (!set->Add(i, names)) {
        *error = {0, "an item is edited twice"};
        return false;
      }
    }
    return true;
  };
  if (!take(edits, &edited_names, edit_names) || !take(moved, &moved_set, moved_names))
    return ProfileEditOutcome::kBadEdit;

  // The lines that give way, in the text's order: moved items, removed
  // ones and changed ones. An item set to the bytes it holds stays.
  std::vector<Splice> splices;
  std::vector<bool> found(edits.size());
  std::string copy(text);  // the parser decodes in place
  EditedApplication* section = nullptr;
  std::string_view section_name;
  bool parsed = ParseProfileLines(
      copy.data(), copy.size(),
      [&](const ProfileEntry& entry) {
        if (entry.is_section) {
          auto it = applications.find(entry.name);
          section = it == applications.end() ? nullptr : &it->second;
          if (section != nullptr) {
            section_name = it->first;
            section->has_header = true;
            section->insert_at = entry.line_end;
          }
          return;
        }
        if (section == nullptr) return;
        // A moved item is gone before anything is placed: it is no place.
        if (!moved.empty() && moved_set.Find(section_name, entry.name, moved_names) != kNoEdit) {
          splices.push_back({entry.line_begin, entry.line_end, kNoEdit});
          return;
        }
        section->insert_at = entry.line_end;
        size_t i = edited_names.Find(section_name, entry.name, edit_names);
        if (i == kNoEdit) return;
        found[i] = true;
        const Edit& edit = edits[i];
        if (edit.remove)
          splices.push_back({entry.line_begin, entry.line_end, kNoEdit});
        else if (entry.value != std::string_view(edit.value))
          splices.push_back({entry.line_begin, entry.line_end, i});
      },
      error);
  if (!parsed) return ProfileEditOutcome::kMalformedText;
  std::string().swap(copy);

  const std::string_view line_end = NewLineEnd(text);
  std::vector<uint32_t> new_lines;  // edits of new sections at the end
  size_t new_sections = 0;
  for (size_t i = 0; i < edits.size(); ++i) {
    const Edit& edit = edits[i];
    if (edit.remove || found[i]) continue;
    EditedApplication& application = applications.find(edit.application)->second;
    if (application.has_header) {
      splices.push_back({application.insert_at, application.insert_at, i});
    } else {
      if (application.rank == SIZE_MAX) application.rank = new_sections++;
      new_lines.push_back(static_cast<uint32_t>(i));
    }
  }
  // New sections in the order of their first edit, each's items in the
  // order of the edits.
  std::stable_sort(new_lines.begin(), new_lines.end(), [&](uint32_t a, uint32_t b) {
    return applications.find(edits[a].application)->second.rank <
           applications.find(edits[b].application)->second.rank;
  });

  // Lines keep their order. An insertion at a place goes before the line
  // that starts there, and insertions at one place keep their edits' order.
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.begin == a.end && b.begin != b.end;
  });
  auto key_spelling = [&](const Splice& splice) {
    return splice.begin == splice.end ? std::string_view() : KeySpelling(text, splice.begin);
  };
  auto own_line_end = [&](const Splice& splice) {
    return splice.begin == splice.end ? line_end : OwnLineEnd(text, splice.end);
  };
  // Every line is written in place, into room taken at once: values run to
  // megabytes, and neither a line nor the text is copied as it grows.
  size_t room = text.size() + line_end.size();
  for (const Splice& splice : splices)
    if (splice.edit != kNoEdit)
      room += line_end.size() + ItemLineSize(edits[splice.edit].key, edits[splice.edit].value,
                                             key_spelling(splice), own_line_end(splice));
  for (size_t n = 0; n < new_lines.size(); ++n) {
    const Edit& edit = edits[new_lines[n]];
    if (n == 0 ||
        std::string_view(edits[new_lines[n - 1]].application) != std::string_view(edit.application))
      room += 3 * line_end.size() + 2 + QuotedSizeOf(edit.application);
    room += ItemLineSize(edit.key, edit.value, {}, line_end);
  }
  edited->clear();
  edited->reserve(room);
  PrepareLargeRoom(edited->data(), room, true);
  size_t at = 0;
  for (const Splice& splice : splices) {
    edited->append(text.substr(at, splice.begin - at));
    if (splice.begin == splice.end) EndLastLine(line_end, edited);
    if (splice.edit != kNoEdit)
      AppendItemLine(edits[splice.edit].key, edits[splice.edit].value, key_spelling(splice),
                     own_line_end(splice), edited);
    at = splice.end;
  }
  edited->append(text.substr(at));
  for (size_t n = 0; n < new_lines.size(); ++n) {
    const Edit& edit = edits[new_lines[n]];
    if (n == 0 || std::string_view(edits[new_lines[n - 1]].application) !=
                      std::string_view(edit.application)) {
      if (!edited->empty() && !EndsWithBlankLine(*edited)) {
        EndLastLine(line_end, edited);
        edited->append(line_end);
      }
      EndLastLine(line_end, edited);
      edited->append("[");
      AppendProfileName(edit.application, edited);
      edited->append("]");
      edited->append(line_end);
    }
    AppendItemLine(edit.key, edit.value, {}, line_end, edited);
  }
  return ProfileEditOutcome::kEdited;
}

}  // namespace

ProfileEditOutcome EditProfileText(std::string_view text, const std::vector<ProfileEdit>& edits,
                                   std::string* edited, ProfileParseError* error,
                                   bool text_checked) {
  return EditMoving<ProfileEdit>(text, {}, edits, edited, error, text_checked);
}

ProfileEditOutcome EditProfileTextMoving(std::string_view text,
                                         const std::vector<ProfileEdit>& moved,
                                         const std::vector<ProfileEdit>& edits, std::string* edited,
                                         ProfileParseError* error, bool text_checked) {
  return EditMoving(text, moved, edits, edited, error, text_checked);
}

ProfileEditOutcome EditProfileTextMoving(std::string_view text,
                                         const std::vector<ProfileEditView>& moved,
                                         const std::vector<ProfileEditView>& edits,
                                         std::string* edited, ProfileParseError* error,
                                         bool text_checked) {
  return EditMoving(text, moved, edits, edited, error, text_checked);
}
