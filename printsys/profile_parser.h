// The profile file parser: one loop over a profile's lines that hands each
// section header and item to its caller. What is kept of them (an index, an
// editor's map of the file) is the caller's. Internal to the host layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct ProfileParseError {
  uint32_t line = 0;  // 0: the text as a whole
  std::string reason;
};

// One section header or item, as the parser hands it on.
struct ProfileEntry {
  bool is_section;         // a section header "[name]"; else an item "name = value"
  uint32_t line;           // counted from 1
  size_t line_begin;       // offset of the line's first byte in the text
  size_t line_end;         // offset just past the line's LF, or the text's end
                           // for a last line without one
  std::string_view name;   // decoded section name or key (points into the text)
  std::string_view value;  // decoded value, a string item's NUL included; empty for a section
  bool string_value;       // the value was a quoted string (else hex:)
};

// A byte that may stand in a bare (unquoted) name, as the parser reads
// names and the editor writes them.
constexpr bool IsBareNameByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return c != '=' && c != '"' && c != '[' && c != ']' && c != '#';
}

// Texts of this size or more are refused as a whole ("file too large"): line
// numbers are 32-bit.
inline constexpr size_t kLargestProfileText = UINT32_MAX;

namespace profile_parser_internal {

enum class LineKind { kNothing, kEntry, kMalformed };

// Parses the line's bytes [entry->line_begin, end), its LF and a CR before
// it left out, decoding its names and value in place. kEntry with the
// entry's kind, name and value set; kNothing for a blank line or a comment;
// kMalformed with *reason set.
LineKind ParseProfileLine(char* text, size_t end, bool in_section, ProfileEntry* entry,
                          const char** reason);

}  // namespace profile_parser_internal

// Parses size bytes of text line by line, decoding names and values in
// place (the text changes), and calls visit(const ProfileEntry&) for every
// header and item in file order. Returns true at the end of the text;
// false at the first malformed line with *error set. Duplicate keys are
// not the parser's to find.
template <typename Visit>
bool ParseProfileLines(char* text, size_t size, Visit&& visit, ProfileParseError* error) {
  using profile_parser_internal::LineKind;
  if (size >= kLargestProfileText) {
    *error = {0, "file too large"};
    return false;
  }
  bool in_section = false;
  ProfileEntry entry{};
  entry.line = 0;
  for (size_t begin = 0; begin < size; begin = entry.line_end) {
    ++entry.line;
    entry.line_begin = begin;
    const void* lf = std::memchr(text + begin, '\n', size - begin);
    size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text) : size;
    entry.line_end = lf != nullptr ? end + 1 : size;
    if (lf != nullptr && end > begin && text[end - 1] == '\r') --end;
    const char* reason = nullptr;
    switch (profile_parser_internal::ParseProfileLine(text, end, in_section, &entry, &reason)) {
      case LineKind::kNothing: break;
      case LineKind::kEntry:
        in_section = in_section || entry.is_section;
        visit(static_cast<const ProfileEntry&>(entry));
        break;
      case LineKind::kMalformed: *error = {entry.line, reason}; return false;
    }
  }
  return true;
}
