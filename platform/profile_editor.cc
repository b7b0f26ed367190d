#include "platform/profile_editor.h"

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
