/*
 * Looks a text up by id in a table fixed at compile time and copies it out.
 */
#include "printsys/resources.h"

#include <cstring>

#include "host/host_calls.h"

namespace {

struct ResourceText {
  uint32_t id;
  const char* text;
  uint32_t length;
};

constexpr ResourceText kTexts[] = {
#include "messages.inc"
};

}  // namespace

uint32_t GetResourceTextDirect(uint32_t id, char* buffer, uint32_t capacity) {
  for (const ResourceText& entry : kTexts) {
    if (entry.id != id) continue;
    // The NUL needs room too: 10 characters take a capacity of 11.
    if (entry.length == 0 || entry.length >= capacity) return 0;
    std::memcpy(buffer, entry.text, entry.length);
    buffer[entry.length] = '\0';
    return entry.length;
  }
  return 0;
}
