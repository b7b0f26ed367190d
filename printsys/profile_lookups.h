// Lookups that explain a failed profile read (profile_notes.h): the state of
// each profile file and the place of an item, asked of the snapshots once an
// error is raised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "printsys/profile_notes.h"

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
