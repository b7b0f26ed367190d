// Bytes read as UTF-8 for a JSON document that must hold valid text.
#pragma once

#include <string>
#include <string_view>

// bytes with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, one for each such byte: a truncated sequence of two
// bytes gives two. Well-formed sequences (no overlong form, no surrogate,
// nothing past U+10FFFF) are kept as they are.
std::string Utf8EachIllFormedByteReplaced(std::string_view bytes);
