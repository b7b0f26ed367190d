// What the profile store tells about its reads, so that the program can
// explain a failed one: the outcome of the last read and where its item
// stands, the state of each profile file, and lookups that name an item's
// place. The reads print nothing for it; a note costs a few stores per read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

enum class ProfileStanding : uint8_t {
  kNoPath,   // no user profile: no path is set
  kMissing,  // the file does not exist: an empty profile
  kUsable,
  kUnusable,  // cannot be read, or malformed (its line on standard error says why)
};

// The profile's path, empty for no user profile.
std::string ProfilePath(ProfileFile profile);

// The profile's state; reads its file (once per run) when no read has yet.
ProfileStanding ProfileState(ProfileFile profile);

// The profiles a selector consults, in order (the user profile first);
// *count is 0 for an unknown selector.
void ConsultedProfileFiles(int32_t selector, ProfileFile files[2], int* count);

// Whether a usable profile holds application/key: true with the item's line
// and size.
bool LocateProfileItem(ProfileFile profile, std::string_view application, std::string_view key,
                       uint32_t* line, uint64_t* size);

// The first key of application in a usable profile that differs from key in
// the case of ASCII letters alone; empty when there is none.
std::string KeyInOtherCase(ProfileFile profile, std::string_view application, std::string_view key);

// When the system profile's file does not exist, prints on standard error
// "vestril: <path>: no such file: no printers are defined". A listing and a
// backup call it once.
void NoteMissingSystemProfile();
