// The profile store: two profiles (user and system) of application/key items.
#pragma once

#include <cstdint>

inline constexpr int32_t PROFILE_BOTH = 0;  // the user profile, then the system profile
inline constexpr int32_t PROFILE_USER = -1;
inline constexpr int32_t PROFILE_SYSTEM = -2;

// Sets *size to the byte count of the item (key given) or of the application's
// key list (key null: names each followed by NUL, closed by one more NUL; size 0
// when no consulted profile has the application). Returns non-zero on success;
// fails for an unknown selector, an unusable consulted profile, or a missing item.
int ReadProfileItemSize(int32_t selector, const char* application, const char* key, uint32_t* size);

// Like ReadProfileItemSize, but copies the item into buffer. *size goes in as the
// capacity and comes back as the bytes stored. An item larger than the capacity
// fails the read and stores nothing.
int ReadProfileItem(int32_t selector, const char* application, const char* key, void* buffer,
                    uint32_t* size);
