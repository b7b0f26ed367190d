// printf-style formatting onto the end of a string.
#pragma once

#include <string>

void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
