// The operating system's version query.
#pragma once

#include <cstdint>

// Sets *major to the major version number; returns non-zero on success.
int GetSystemMajorVersion(uint32_t* major);
