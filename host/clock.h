// The time: now in UTC, and a clock that never goes back.
#pragma once

#include <string>

// Now, UTC, as YYYY-MM-DDTHH:MM:SSZ.
std::string UtcTimeNow();

// Milliseconds of a clock that never goes back.
long long MonotonicMilliseconds();
