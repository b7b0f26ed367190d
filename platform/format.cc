#include "platform/format.h"

#include <cstdio>
#include <cstring>

namespace {

// The conversions the program's own formats use, "%s" with an optional '-'
// flag and a width, and "%%", are formatted here, byte for byte as printf
// would, without the cost of a printf call per listing row: the arguments
// are measured first, then the whole text is written in place. Returns
// false, with out as it was, at any other conversion or at more than
// kConversions of them.
constexpr int kConversions = 8;

struct Conversion {
  const char* text;
  size_t length;
  size_t padding;
  bool left;
};

// Moves at past a conversion's flag and width; *left and *width get them.
const char* SkipFlagAndWidth(const char* at, bool* left, size_t* width) {
  *left = *at == '-';
  if (*left) ++at;
  *width = 0;
  while (*at >= '0' && *at <= '9') *width = *width * 10 + static_cast<size_t>(*at++ - '0');
  return at;
}

char* Fill(char* at, size_t blanks) {
  std::memset(at, ' ', blanks);
  return at + blanks;
}

bool AppendPlain(std::string* out, const char* format, va_list args) {
  Conversion conversions[kConversions];
  int count = 0;
  size_t total = 0;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%' || *++at == '%') {
      ++total;
      continue;
    }
    if (count == kConversions) return false;
    Conversion& conversion = conversions[count++];
    size_t width;
    at = SkipFlagAndWidth(at, &conversion.left, &width);
    if (*at != 's') return false;
    conversion.text = va_arg(args, const char*);
    if (conversion.text == nullptr) conversion.text = "(null)";
    conversion.length = std::strlen(conversion.text);
    conversion.padding = conversion.length < width ? width - conversion.length : 0;
    total += conversion.length + conversion.padding;
  }
  const size_t start = out->size();
  out->resize(start + total);
  char* write = out->data() + start;
  const Conversion* next = conversions;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%' || *++at == '%') {
      *write++ = *at;
      continue;
    }
    bool left;
    size_t width;
    at = SkipFlagAndWidth(at, &left, &width);
    const Conversion& conversion = *next++;
    if (!left) write = Fill(write, conversion.padding);
    std::memcpy(write, conversion.text, conversion.length);
    write += conversion.length;
    if (left) write = Fill(write, conversion.padding);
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
