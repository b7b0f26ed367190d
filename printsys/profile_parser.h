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

namespace profile_parser_internal {

// The walk over size bytes of text, line by line: parse_line(end,
// in_section, entry, reason) parses the line that starts at
// entry->line_begin and ends at end (its LF and a CR before it left out),
// as ParseProfileLine does; visit gets every header and item.
template <typename ParseLine, typename Visit>
bool WalkProfileLines(const char* text, size_t size, ParseLine&& parse_line, Visit&& visit,
                      ProfileParseError* error) {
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
    switch (parse_line(end, in_section, &entry, &reason)) {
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

}  // namespace profile_parser_internal

// Parses size bytes of text line by line, decoding names and values in
// place (the text changes), and calls visit(const ProfileEntry&) for every
// header and item in file order. Returns true at the end of the text;
// false at the first malformed line with *error set. Duplicate keys are
// not the parser's to find.
template <typename Visit>
bool ParseProfileLines(char* text, size_t size, Visit&& visit, ProfileParseError* error) {
  auto in_place = [text](size_t end, bool in_section, ProfileEntry* entry, const char** reason) {
    return profile_parser_internal::ParseProfileLine(text, end, in_section, entry, reason);
  };
  return profile_parser_internal::WalkProfileLines(text, size, in_place, visit, error);
}

// The same for a text that must stay as it is: each line is copied to a
// buffer of its own and decoded there, so an entry's name and value point
// into that buffer, and hold only until visit returns.
template <typename Visit>
bool ParseProfileLinesCopied(std::string_view text, Visit&& visit, ProfileParseError* error) {
  std::string line;
  auto copied = [&](size_t end, bool in_section, ProfileEntry* entry, const char** reason) {
    size_t begin = entry->line_begin;
    // The line alone, with a byte behind it as a text has.
    line.assign(text.data() + begin, end - begin);
    line.push_back('\0');
    entry->line_begin = 0;
    auto kind = profile_parser_internal::ParseProfileLine(line.data(), end - begin, in_section,
                                                          entry, reason);
    entry->line_begin = begin;
    return kind;
  };
  return profile_parser_internal::WalkProfileLines(text.data(), text.size(), copied, visit, error);
}
