/*
 * Converts text between code page 850 and UTF-8. Both ways use one table of the characters from
 * byte 0x80 up: the way to UTF-8 indexes it and the way back searches it, so a change to an entry
 * changes both. Bytes below 0x80 pass through as they are, NUL and control characters included.
 */
#include "text/code_page.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr unsigned char kFirstNonAscii = 0x80;

// Code page 850, bytes 0x80 to 0xFF; below them it is ASCII.
constexpr uint16_t kCodePage850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

uint32_t CodePage850ToUnicode(unsigned char byte) {
  return byte < kFirstNonAscii ? byte : kCodePage850High[byte - kFirstNonAscii];
}

std::string CodePage850ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    uint32_t point = CodePage850ToUnicode(static_cast<unsigned char>(c));
    // The table's values have 16 bits, so three bytes are the most a character needs. Byte 0x82 is
    // U+00E9 and gives C3 A9; byte 0xC4 is U+2500 and gives E2 94 80.
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

// Sets *out only when the whole text converts; on failure it keeps what it had. C3 A9 gives 0xE9,
// found at index 2 of the table, so the result is byte 0x82.
bool Utf8ToCodePage850(std::string_view text, std::string* out) {
  std::string result;
  result.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    auto lead = static_cast<unsigned char>(text[at]);
    // 0 marks a byte that cannot start a sequence here: a continuation byte, or the lead of a
    // four-byte sequence, whose characters the 16-bit table could not hold.
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    // A sequence cut off by the end of the text fails here, before the loop would read past it.
    if (length == 0 || at + length > text.size()) return false;
    uint32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
    for (size_t i = 1; i < length; ++i) {
      auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    at += length;
    if (point < kFirstNonAscii) {
      // Overlong forms are not UTF-8.
      if (length != 1) return false;
      result += static_cast<char>(point);
      continue;
    }
    const uint16_t* found = std::find(std::begin(kCodePage850High), std::end(kCodePage850High), point);
    // A character without a byte in this code page, such as U+20AC, fails the whole text; nothing
    // is put in its place.
    if (found == std::end(kCodePage850High)) return false;
    result += static_cast<char>(kFirstNonAscii + (found - std::begin(kCodePage850High)));
  }
  *out = std::move(result);
  return true;
}
