#include "text/format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Copies count bytes; most pieces of a row are a few bytes long, and a
// call to memcpy would cost more than the copy. Reads stay inside [from,
// from + count).
inline void CopySmall(char* to, const char* from, size_t count) {
  if (count >= 8 && count <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4 && count < 8) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count > 0 && count < 4) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  } else if (count > 16) {
    std::memcpy(to, from, count);
  }
}

// Bytes gathered on the stack and appended to the string in large pieces:
// a listing row then costs one append instead of one per piece.
class Gather {
 public:
  explicit Gather(std::string* out) : out_(out) {}
  ~Gather() { Flush(); }
  void Put(const char* bytes, size_t count) {
    if (used_ + count > sizeof buffer_) {
      Flush();
      if (count > sizeof buffer_) {
        out_->append(bytes, count);
        return;
      }
    }
    CopySmall(buffer_ + used_, bytes, count);
    used_ += count;
  }
  void Blanks(size_t count) {
    for (; count > 0; --count) {
      if (used_ == sizeof buffer_) Flush();
      buffer_[used_++] = ' ';
    }
  }
  void Flush() {
    out_->append(buffer_, used_);
    used_ = 0;
  }

 private:
  std::string* out_;
  size_t used_ = 0;
  char buffer_[256];
};

// The conversions the program's own formats use, "%s" with an optional '-'
// flag and a width, and "%%", are formatted here, byte for byte as printf
// would, without the cost of a printf call per listing row. Returns false,
// with out as it was, at any other conversion.
bool AppendPlain(std::string* out, const char* format, va_list args) {
  const size_t start = out->size();
  {
    Gather gather(out);
    for (const char* at = format; *at != '\0'; ++at) {
      if (*at != '%') {
        // The literal run up to the next conversion, in one piece.
        const char* run = at;
        while (at[1] != '\0' && at[1] != '%') ++at;
        gather.Put(run, static_cast<size_t>(at - run + 1));
        continue;
      }
      ++at;
      if (*at == '%') {
        gather.Put(at, 1);
        continue;
      }
      bool left = *at == '-';
      if (left) ++at;
      size_t width = 0;
      while (*at >= '0' && *at <= '9') width = width * 10 + static_cast<size_t>(*at++ - '0');
      if (*at != 's') {
        gather.Flush();
        out->resize(start);
        return false;
      }
      const char* text = va_arg(args, const char*);
      if (text == nullptr) text = "(null)";
      size_t length = std::strlen(text);
      size_t padding = length < width ? width - length : 0;
      if (!left) gather.Blanks(padding);
      gather.Put(text, length);
      if (left) gather.Blanks(padding);
    }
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
