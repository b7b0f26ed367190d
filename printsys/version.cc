/*
 * Takes the major version from an environment variable, or a built-in default when that is unset
 * or empty.
 */
#include "printsys/version.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {
constexpr uint32_t kDefaultMajorVersion = 20;
}

int GetSystemMajorVersion(uint32_t* major) {
  const char* setting = std::getenv("VESTRIL_OS_VERSION");
  if (setting == nullptr || *setting == '\0') {
    *major = kDefaultMajorVersion;
    return 1;
  }
  std::string_view text(setting);
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole setting must be a number that fits: "10.0" stops at the dot and fails, leaving
  // *major untouched.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  *major = value;
  return 1;
}
