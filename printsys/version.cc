#include "printsys/version.h"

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
  uint64_t value = 0;
  for (char c : std::string_view(setting)) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  *major = static_cast<uint32_t>(value);
  return 1;
}
