/*
 * Escapes a string in one pass, byte by byte; bytes from 0x80 up pass unchanged.
 */
#include "restore/restore_text.h"

std::string ShownName(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (char byte : text) {
    // Where char is signed, 0xC3 would be negative and be taken for a control byte.
    auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    } else {
      shown += byte;
    }
  }
  return shown;
}
