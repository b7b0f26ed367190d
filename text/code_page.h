// Code page 850, the character set of every name the program handles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point of a code page 850 byte.
uint32_t CodePage850ToUnicode(unsigned char byte);

// text (code page 850) in UTF-8.
std::string CodePage850ToUtf8(std::string_view text);

// UTF-8 text back in code page 850. False when text is not well-formed
// UTF-8 or holds a character that code page 850 lacks (out untouched).
bool Utf8ToCodePage850(std::string_view text, std::string* out);
