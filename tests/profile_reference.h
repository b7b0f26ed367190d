// An independent reading of the profile file format, for the tests and fuzz
// targets that check the parser, the index and the profile reads: written
// from the format's rules alone, byte by byte, into a std::map. It shares no
// code with the host layer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// After a fault the three containers are empty: items read before the bad line are not kept.
struct ReferenceProfile {
  bool well_formed = true;
  uint32_t fault_line = 0;  // when not well formed: the first malformed line or repeated key
  std::map<std::pair<std::string, std::string>, std::string> items;  // (application, key) -> value
  std::map<std::string, std::vector<std::string>> keys;  // application -> its keys in order
  // A section enters at its first item, not at its header, so one without items is absent here and
  // in keys.
  std::vector<std::string> applications;                 // in order of first appearance
};

namespace profile_reference {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline bool IsBareByte(char c) {
  // Unsigned, so that bytes from 0x80 up pass as bare bytes instead of comparing as negative.
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return false;
  return std::string_view("=\"[]#").find(c) == std::string_view::npos;
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line being read; at is the next byte.
struct Line {
  std::string_view bytes;
  size_t at = 0;
  bool AtEnd() const { return at >= bytes.size(); }
  char Peek() const { return bytes[at]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++at;
  }
};

// A quoted text at the opening quote: its bytes, escapes decoded.
inline bool ReadQuoted(Line& line, std::string* out) {
  ++line.at;
  while (!line.AtEnd()) {
    char c = line.bytes[line.at++];
    if (c == '"') return true;
    // A raw NUL is refused here and \x00 below, so decoded text never holds a NUL.
    if (c == '\0') return false;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (line.AtEnd()) return false;
    char e = line.bytes[line.at++];
    if (e == '\\' || e == '"') {
      out->push_back(e);
      continue;
    }
    if (e != 'x' || line.at + 2 > line.bytes.size()) return false;
    int high = HexValue(line.bytes[line.at]), low = HexValue(line.bytes[line.at + 1]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    // For \x41 this is 4 * 16 + 1 = 65, the letter A.
    out->push_back(static_cast<char>(high * 16 + low));
    line.at += 2;
  }
  // The line ended before a closing quote.
  return false;
}

inline bool ReadName(Line& line, std::string* out) {
  if (!line.AtEnd() && line.Peek() == '"') return ReadQuoted(line, out);
  size_t start = line.at;
  while (!line.AtEnd() && IsBareByte(line.Peek())) ++line.at;
  *out = std::string(line.bytes.substr(start, line.at - start));
  // A bare name needs at least one byte, while the quoted name "" is accepted as empty.
  return line.at > start;
}

inline bool ReadValue(Line& line, std::string* out) {
  if (!line.AtEnd() && line.Peek() == '"') {
    if (!ReadQuoted(line, out)) return false;
    // A quoted value is stored with a terminating NUL, so "ab" gives three bytes. A hex value gets
    // none: its bytes are exactly those listed.
    out->push_back('\0');
    line.SkipBlanks();
    return line.AtEnd();
  }
  // At the line's end substr yields an empty view, so a missing value fails here too.
  if (line.bytes.substr(line.at, 4) != "hex:") return false;
  line.at += 4;
  for (;;) {
    // Blanks may stand between pairs but not inside one: "hex:41 42" gives two bytes, "hex:4 1"
    // fails. A bare "hex:" is a valid empty value.
    line.SkipBlanks();
    if (line.AtEnd()) return true;
    if (line.at + 2 > line.bytes.size()) return false;
    int high = HexValue(line.bytes[line.at]), low = HexValue(line.bytes[line.at + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    line.at += 2;
  }
}

}  // namespace profile_reference

inline ReferenceProfile ReadReferenceProfile(std::string_view text) {
  using profile_reference::Line;
  ReferenceProfile profile;
  std::string section;
  bool in_section = false;
  uint32_t number = 0;
  // number is captured by reference, so the fault carries the line being read at the time of the
  // call.
  auto fault = [&profile, &number] {
    profile = ReferenceProfile();
    profile.well_formed = false;
    profile.fault_line = number;
    return profile;
  };
  for (size_t start = 0; start < text.size();) {
    // Blank and comment lines count too, so the first line of the text is 1.
    ++number;
    size_t lf = text.find('\n', start);
    Line line{
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start)};
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    // A CR is dropped only before an LF. On a last line without LF it stays, and is neither a
    // blank nor a bare byte.
    if (lf != std::string_view::npos && !line.bytes.empty() && line.bytes.back() == '\r')
      line.bytes.remove_suffix(1);
    line.SkipBlanks();
    // A # starts a comment only as the first byte after blanks; after a header or a quoted value
    // it is a fault.
    if (line.AtEnd() || line.Peek() == '#') continue;
    if (line.Peek() == '[') {
      ++line.at;
      line.SkipBlanks();
      std::string name;
      if (!profile_reference::ReadName(line, &name)) return fault();
      line.SkipBlanks();
      if (line.AtEnd() || line.Peek() != ']') return fault();
      ++line.at;
      line.SkipBlanks();
      if (!line.AtEnd()) return fault();
      // The same header may come again; its items then join those already under that name.
      section = name;
      in_section = true;
      continue;
    }
    if (!in_section) return fault();
    std::string key, value;
    if (!profile_reference::ReadName(line, &key)) return fault();
    line.SkipBlanks();
    if (line.AtEnd() || line.Peek() != '=') return fault();
    ++line.at;
    line.SkipBlanks();
    if (!profile_reference::ReadValue(line, &value)) return fault();
    // emplace refuses a key the section already holds, even when the section was reopened in
    // between, and the fault names the second occurrence's line.
    if (!profile.items.emplace(std::make_pair(section, key), value).second) return fault();
    std::vector<std::string>& keys = profile.keys[section];
    if (keys.empty()) profile.applications.push_back(section);
    keys.push_back(key);
  }
  return profile;
}
