// String resources compiled into the executable.
#pragma once

#include <cstdint>

// Copies the text with this id into buffer, NUL-terminated, and returns its
// length. Returns 0 for an unknown id, an empty text, or one that does not fit.
uint32_t GetResourceText(uint32_t id, char* buffer, uint32_t capacity);

// The texts themselves, behind the print-call table (print_calls.h).
uint32_t GetResourceTextDirect(uint32_t id, char* buffer, uint32_t capacity);
