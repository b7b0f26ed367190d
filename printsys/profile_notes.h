// What the profile store tells about its reads, so that the program can
// explain a failed one: the outcome of the last read and where its item
// stands. The reads print nothing for it; a note costs a few stores per read.
#pragma once

#include <cstdint>

enum class ProfileFile : int8_t { kNone = -1, kUser = 0, kSystem = 1 };

enum class ProfileReadOutcome : uint8_t {
  kNotMade,   // the call never reached the profile store
  kFound,     // the read succeeded
  kRefused,   // an unknown selector, or no application or size given
  kUnusable,  // a consulted profile is unusable
  kMissing,   // no consulted profile holds the item
  kTooLarge,  // the item is larger than the capacity given, or a key list past 4 GiB
};

struct ProfileReadNote {
  int32_t selector = 0;
  ProfileReadOutcome outcome = ProfileReadOutcome::kNotMade;
  // kFound and kTooLarge, with a key: the profile that holds the item, and
  // the item's line there. kUnusable: the unusable profile.
  ProfileFile profile = ProfileFile::kNone;
  uint32_t line = 0;
  uint64_t size = 0;      // kFound and kTooLarge: the item's or key list's size
  uint32_t capacity = 0;  // kTooLarge: the capacity the read was given
};

// The note of the last ReadProfileItemSize or ReadProfileItem. Each read
// sets it before it goes through the print-call table, the profile store
// when it answers.
extern ProfileReadNote last_profile_read;
