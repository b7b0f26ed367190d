#include "platform/format.h"

#include <cstdio>
#include <cstring>

namespace {

// The conversions the program's own formats use, "%s" with an optional '-'
// flag and a width, and "%%", are formatted here, byte for byte as printf
// would, without the cost of a printf call per listing row. Returns false,
// with out as it was, at any other conversion.
bool AppendPlain(std::string* out, const char* format, va_list args) {
  const size_t start = out->size();
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      out->push_back(*at);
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
    if (!left && padding > 0) out->append(padding, ' ');
    out->append(text, length);
    if (left && padding > 0) out->append(padding, ' ');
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
