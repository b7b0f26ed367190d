// printf-style formatting onto the end of a string, as long as it needs, the
// escaping of control bytes, and text values up to their NUL.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// A text value: its bytes up to the first NUL (all of them without one).
inline std::string_view UpToNul(std::string_view value) {
  return value.substr(0, value.find('\0'));
}

void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatV(std::string* out, const char* format, va_list args);

// Control bytes (below 0x20, and 0x7F) other than those in kept are written
// as \xHH, two lower-case hex digits; every other byte stays as it is. Every
// diagnostic on standard error escapes all of them (a line for people and
// logs stays one line); the console on a terminal keeps tab and line feed.
std::string EscapeControlBytes(std::string_view text, std::string_view kept = {});

// A name or path as the tools' tab-separated output lines show it: control
// bytes, tab and '\\' as \xHH (lower-case hex), so that a line always has
// its fields, stays one line, and reads back unambiguously.
std::string ShownName(std::string_view text);

// "WHAT: " and the system's text of error (an errno value).
std::string SystemReason(std::string_view what, int error);

// The same escaping in pieces, for callers that must not allocate: writes
// what fits into out (capacity at least 4) from the front of *text, removes
// that from *text and returns the number of bytes written.
size_t EscapeControlBytesInto(std::string_view* text, std::string_view kept, char* out,
                              size_t capacity);
