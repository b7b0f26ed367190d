// printf-style formatting onto the end of a string, as long as it needs.
#pragma once

#include <cstdarg>
#include <string>

void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatV(std::string* out, const char* format, va_list args);
