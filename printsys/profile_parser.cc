#include "printsys/profile_parser.h"

#include <array>
#include <cstring>

#include "host/host_config.h"
#if VESTRIL_VECTOR_SCAN
#include <emmintrin.h>
#endif

namespace profile_parser_internal {
namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

constexpr std::array<bool, 256> kBareNameBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < table.size(); ++c)
    table[c] = IsBareNameByte(static_cast<unsigned char>(c));
  return table;
}();

constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::array<int8_t, 256> kHexDigitValues = [] {
  std::array<int8_t, 256> table{};
  for (unsigned c = 0; c < table.size(); ++c)
    table[c] = static_cast<int8_t>(HexDigitValue(static_cast<unsigned char>(c)));
  return table;
}();

// A byte range of the text: where a decoded name or value lies.
struct Span {
  size_t offset = 0;
  size_t size = 0;
};

// The parse state of one line. Every position stays inside [0, end).
struct Parser {
  char* text;
  size_t end;  // end of the line, its CR and LF excluded
  size_t pos;
  const char* reason = nullptr;
};

// The first position from pos on that is not a blank. The hot paths keep
// positions in locals: the parser's fields live in memory, where a loop over
// them would load and store them at every byte.
size_t SkipBlanksFrom(const char* text, size_t pos, size_t end) {
  while (pos < end && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

void SkipBlanks(Parser& p) { p.pos = SkipBlanksFrom(p.text, p.pos, p.end); }

// The value of the hex digit at a position of the line; -1 for anything else.
int HexDigitAt(const Parser& p, size_t at) {
  return at < p.end ? HexDigitValue(static_cast<unsigned char>(p.text[at])) : -1;
}

bool Fail(Parser& p, const char* reason) {
  p.reason = reason;
  return false;
}

bool IsQuotedSpecial(char c) { return c == '"' || c == '\\' || c == '\0'; }

// The first position in [from, end) that holds '"', '\\' or NUL; end when
// none. Quoted texts are mostly plain runs: with the vector scan, 16 bytes
// are tested at a time.
size_t FindQuotedSpecialScalar(const char* text, size_t from, size_t end) {
  for (; from < end; ++from)
    if (IsQuotedSpecial(text[from])) return from;
  return end;
}

#if VESTRIL_VECTOR_SCAN
size_t FindQuotedSpecialVector(const char* text, size_t from, size_t end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i nul = _mm_setzero_si128();
  auto hits_at = [&](size_t at) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(bytes, nul));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; from + 16 <= end; from += 16) {
    if (unsigned mask = hits_at(from)) return from + CountTrailingZeros(mask);
  }
  // The rest: the 16 bytes that end at end, less those before from.
  if (from < end && end >= 16) {
    unsigned mask = hits_at(end - 16) >> (16 - (end - from));
    return mask != 0 ? from + CountTrailingZeros(mask) : end;
  }
  return FindQuotedSpecialScalar(text, from, end);
}
#endif

size_t FindQuotedSpecial(const char* text, size_t from, size_t end) {
#if VESTRIL_VECTOR_SCAN
  return FindQuotedSpecialVector(text, from, end);
#else
  return FindQuotedSpecialScalar(text, from, end);
#endif
}

// Decodes the quoted text at pos (its opening quote) in place, a run of plain
// bytes at a time. The decoded text starts just after the quote, so a text
// without escapes stays where it is; only the bytes after an escape move. A
// string gets its terminating NUL, which fits where the closing quote stood.
bool ParseQuoted(Parser& p, bool string_value, Span* out) {
  const char* not_closed = string_value ? "string not closed" : "quoted name not closed";
  const char* nul = string_value ? "NUL in a string" : "NUL in a name";
  size_t write = p.pos + 1;
  size_t read = p.pos + 1;
  out->offset = write;
  for (;;) {
    size_t special = FindQuotedSpecial(p.text, read, p.end);
    if (write != read) std::memmove(p.text + write, p.text + read, special - read);
    write += special - read;
    read = special;
    if (read >= p.end) return Fail(p, not_closed);
    unsigned char c = static_cast<unsigned char>(p.text[read]);
    if (c == '"') {
      ++read;
      break;
    }
    if (c == '\0') return Fail(p, nul);
    // A backslash.
    if (read + 1 >= p.end) return Fail(p, "bad escape");
    unsigned char e = static_cast<unsigned char>(p.text[read + 1]);
    if (e == '\\' || e == '"') {
      c = e;
      read += 2;
    } else if (e == 'x') {
      int high = HexDigitAt(p, read + 2);
      int low = HexDigitAt(p, read + 3);
      if (high < 0 || low < 0) return Fail(p, "bad escape");
      c = static_cast<unsigned char>(high * 16 + low);
      if (c == '\0') return Fail(p, nul);
      read += 4;
    } else {
      return Fail(p, "bad escape");
    }
    p.text[write++] = static_cast<char>(c);
  }
  out->size = write - out->offset;
  if (string_value) {
    p.text[write] = '\0';  // write < read: the closing quote's place at the latest
    ++out->size;
  }
  p.pos = read;
  return true;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// What a line holds where a control byte stands that can start nothing: the
// byte named, or shown as \xHH.
constexpr size_t kControlReasonSize = sizeof "a control byte \\x1f";
constexpr std::array<std::array<char, kControlReasonSize>, 0x21> kControlReasons = [] {
  std::array<std::array<char, kControlReasonSize>, 0x21> reasons{};
  constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned c = 0; c < reasons.size(); ++c) {
    const unsigned byte = c < 0x20 ? c : 0x7F;
    const char* named = byte == 0 ? "a NUL byte" : byte == '\r' ? "a CR not before LF" : nullptr;
    char* out = reasons[c].data();
    if (named != nullptr) {
      while (*named != '\0') *out++ = *named++;
      continue;
    }
    for (const char* text = "a control byte \\x"; *text != '\0'; ++text) *out++ = *text;
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 15];
  }
  return reasons;
}();

const char* ControlReason(unsigned char c) { return kControlReasons[c < 0x20 ? c : 0x20].data(); }

bool ParseName(Parser& p, Span* out) {
  if (p.pos < p.end && p.text[p.pos] == '"') return ParseQuoted(p, false, out);
  const char* const text = p.text;
  const size_t start = p.pos;
  const size_t end = p.end;
  size_t pos = start;
  while (pos < end && kBareNameBytes[static_cast<unsigned char>(text[pos])]) ++pos;
  if (pos == start) {
    if (pos < end && IsControl(static_cast<unsigned char>(text[pos])))
      return Fail(p, ControlReason(static_cast<unsigned char>(text[pos])));
    return Fail(p, "missing name");
  }
  p.pos = pos;
  *out = {start, pos - start};
  return true;
}

// Decodes "hex:" and the digit pairs after it in place; the value runs to the
// end of the line. The loop keeps its positions in locals: a store through the
// text could otherwise alias the parser's fields.
bool ParseHex(Parser& p, Span* out) {
  char* const text = p.text;
  const size_t end = p.end;
  size_t write = p.pos;
  size_t pos = p.pos + 4;
  out->offset = write;
  for (;;) {
    while (pos < end && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= end) break;
    int high = kHexDigitValues[static_cast<unsigned char>(text[pos])];
    if (high < 0) return Fail(p, "non-hex character in hex value");
    if (pos + 1 >= end || IsBlank(static_cast<unsigned char>(text[pos + 1])))
      return Fail(p, "odd number of hex digits");
    int low = kHexDigitValues[static_cast<unsigned char>(text[pos + 1])];
    if (low < 0) return Fail(p, "non-hex character in hex value");
    text[write++] = static_cast<char>(high << 4 | low);
    pos += 2;
  }
  p.pos = pos;
  out->size = write - out->offset;
  return true;
}

bool ParseValue(Parser& p, Span* out, bool* string_value) {
  if (p.pos >= p.end) return Fail(p, "missing value");
  *string_value = p.text[p.pos] == '"';
  if (*string_value) return ParseQuoted(p, true, out);
  if (p.end - p.pos >= 4 && std::memcmp(p.text + p.pos, "hex:", 4) == 0) return ParseHex(p, out);
  return Fail(p, "value is neither a quoted string nor hex:");
}

bool ExpectLineEnd(Parser& p, const char* reason) {
  SkipBlanks(p);
  return p.pos == p.end || Fail(p, reason);
}

std::string_view View(const Parser& p, Span span) { return {p.text + span.offset, span.size}; }

bool ParseSection(Parser& p, ProfileEntry* entry) {
  ++p.pos;
  SkipBlanks(p);
  Span name;
  if (!ParseName(p, &name)) return false;
  SkipBlanks(p);
  if (p.pos >= p.end || p.text[p.pos] != ']') return Fail(p, "section header not closed by ]");
  ++p.pos;
  if (!ExpectLineEnd(p, "text after the section header")) return false;
  entry->is_section = true;
  entry->name = View(p, name);
  entry->value = {};
  entry->string_value = false;
  return true;
}

bool ParseItem(Parser& p, ProfileEntry* entry) {
  Span key, value;
  if (!ParseName(p, &key)) return false;
  size_t pos = SkipBlanksFrom(p.text, p.pos, p.end);
  if (pos >= p.end || p.text[pos] != '=') return Fail(p, "expected = after the name");
  p.pos = SkipBlanksFrom(p.text, pos + 1, p.end);
  bool string_value = false;
  if (!ParseValue(p, &value, &string_value)) return false;
  if (!ExpectLineEnd(p, "text after the value")) return false;
  entry->is_section = false;
  entry->name = View(p, key);
  entry->value = View(p, value);
  entry->string_value = string_value;
  return true;
}

}  // namespace

LineKind ParseProfileLine(char* text, size_t end, bool in_section, ProfileEntry* entry,
                          const char** reason) {
  Parser p{text, end, entry->line_begin};
  SkipBlanks(p);
  if (p.pos == p.end || p.text[p.pos] == '#') return LineKind::kNothing;
  bool parsed;
  const unsigned char first = static_cast<unsigned char>(p.text[p.pos]);
  if (IsControl(first)) {
    // Neither a section nor an item: say what the line holds.
    parsed = Fail(p, ControlReason(first));
  } else if (first == '[') {
    parsed = ParseSection(p, entry);
  } else if (!in_section) {
    parsed = Fail(p, "item before the first section");
  } else {
    parsed = ParseItem(p, entry);
  }
  if (parsed) return LineKind::kEntry;
  *reason = p.reason;
  return LineKind::kMalformed;
}

}  // namespace profile_parser_internal
