// printf-style formatting onto the end of a string, as long as it needs, and
// the escaping of control bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatV(std::string* out, const char* format, va_list args);

// Control bytes (below 0x20, and 0x7F) other than those in kept are written
// as \xHH, two lower-case hex digits; every other byte stays as it is. Every
// diagnostic on standard error escapes all of them (a line for people and
// logs stays one line); the console on a terminal keeps tab and line feed.
std::string EscapeControlBytes(std::string_view text, std::string_view kept = {});

// The same escaping in pieces, for callers that must not allocate: writes
// what fits into out (capacity at least 4) from the front of *text, removes
// that from *text and returns the number of bytes written.
size_t EscapeControlBytesInto(std::string_view* text, std::string_view kept, char* out,
                              size_t capacity);
