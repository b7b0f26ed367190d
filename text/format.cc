#include "text/format.h"

#include <cstdio>
#include <cstring>

namespace {

// The conversions the program's own formats use, "%s" with an optional '-'
// flag and a width, and "%%", are formatted here, byte for byte as printf
// would, without the cost of a printf call per listing row. Returns false,
// with out as it was, at any other conversion.
bool AppendPlain(std::string* out, const char* format, va_list args) {
  // The listing of 40,000 rows (L at 4x) takes 32 ms so, 40 ms through
  // vsnprintf.
  const size_t start = out->size();
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      // The literal run up to the next conversion, in one piece.
      const char* run = at;
      while (at[1] != '\0' && at[1] != '%') ++at;
      out->append(run, static_cast<size_t>(at - run + 1));
      continue;
    }
    ++at;
    if (*at == '%') {
      out->push_back('%');
      continue;
    }
    bool left = *at == '-';
    if (left) ++at;
    size_t width = 0;
    while (*at >= '0' && *at <= '9') width = width * 10 + static_cast<size_t>(*at++ - '0');
    if (*at != 's') {
      out->resize(start);
      return false;
    }
    const char* text = va_arg(args, const char*);
    if (text == nullptr) text = "(null)";
    size_t length = std::strlen(text);
    size_t padding = length < width ? width - length : 0;
    if (!left) out->append(padding, ' ');
    out->append(text, length);
    if (left) out->append(padding, ' ');
  }
  return true;
}

// Any other format: vsnprintf into the string's spare room, once more with
// the room it asked for when that was too small.
void AppendPrintf(std::string* out, const char* format, va_list args) {
  constexpr size_t kRoom = 256;
  va_list again;
  va_copy(again, args);
  size_t old_size = out->size();
  out->resize(old_size + kRoom);
  int length = std::vsnprintf(out->data() + old_size, kRoom, format, args);
  if (length < 0) {
    out->resize(old_size);
  } else if (static_cast<size_t>(length) < kRoom) {
    out->resize(old_size + static_cast<size_t>(length));
  } else {
    out->resize(old_size + static_cast<size_t>(length) + 1);
    std::vsnprintf(out->data() + old_size, static_cast<size_t>(length) + 1, format, again);
    out->resize(old_size + static_cast<size_t>(length));
  }
  va_end(again);
}

}  // namespace

void AppendFormatV(std::string* out, const char* format, va_list args) {
  va_list plain;
  va_copy(plain, args);
  bool done = AppendPlain(out, format, plain);
  va_end(plain);
  if (!done) AppendPrintf(out, format, args);
}

void AppendFormat(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(out, format, args);
  va_end(args);
}

size_t EscapeControlBytesInto(std::string_view* text, std::string_view kept, char* out,
                              size_t capacity) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  static constexpr size_t kEscapeSize = 4;  // \xHH
  size_t used = 0;
  size_t taken = 0;
  for (; taken < text->size() && capacity - used >= kEscapeSize; ++taken) {
    char c = (*text)[taken];
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && kept.find(c) == std::string_view::npos) {
      out[used++] = '\\';
      out[used++] = 'x';
      out[used++] = kHexDigits[byte >> 4];
      out[used++] = kHexDigits[byte & 0x0F];
    } else {
      out[used++] = c;
    }
  }
  text->remove_prefix(taken);
  return used;
}

std::string EscapeControlBytes(std::string_view text, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  char piece[256];
  while (!text.empty()) out.append(piece, EscapeControlBytesInto(&text, kept, piece, sizeof piece));
  return out;
}

std::string ShownName(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (char byte : text) {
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

std::string SystemReason(std::string_view what, int error) {
  std::string reason(what);
  reason += ": ";
  reason += std::strerror(error);
  return reason;
}
