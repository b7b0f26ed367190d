#include "platform/format.h"

#include <cstdio>

void AppendFormatV(std::string* out, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  if (length > 0) {
    size_t old_size = out->size();
    out->resize(old_size + static_cast<size_t>(length) + 1);
    std::vsnprintf(out->data() + old_size, static_cast<size_t>(length) + 1, format, again);
    out->resize(old_size + static_cast<size_t>(length));
  }
  va_end(again);
}

void AppendFormat(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(out, format, args);
  va_end(args);
}
