#include "printsys/profile_lookups.h"

#include "host/console.h"
#include "printsys/profile.h"
#include "printsys/profile_index.h"
#include "printsys/profile_store.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The profile's index when it is usable (a missing file is an empty one).
ProfileIndex* UsableIndex(ProfileFile profile) {
  if (profile == ProfileFile::kNone) return nullptr;
  bool missing = false;
  return ProfileSnapshotOf(profile, &missing);
}

}  // namespace

std::string ProfilePath(ProfileFile profile) {
  std::string paths[2];
  ProfileFilePaths(paths);
  switch (profile) {
    case ProfileFile::kSystem: return paths[0];
    case ProfileFile::kUser: return paths[1];
    case ProfileFile::kNone: break;
  }
  return std::string();
}

ProfileStanding ProfileState(ProfileFile profile) {
  if (profile == ProfileFile::kUser && ProfilePath(profile).empty())
    return ProfileStanding::kNoPath;
  bool missing = false;
  if (ProfileSnapshotOf(profile, &missing) == nullptr) return ProfileStanding::kUnusable;
  return missing ? ProfileStanding::kMissing : ProfileStanding::kUsable;
}

void ConsultedProfileFiles(int32_t selector, ProfileFile files[2], int* count) {
  switch (selector) {
    case PROFILE_USER:
      files[0] = ProfileFile::kUser;
      *count = 1;
      return;
    case PROFILE_SYSTEM:
      files[0] = ProfileFile::kSystem;
      *count = 1;
      return;
    case PROFILE_BOTH:
      files[0] = ProfileFile::kUser;
      files[1] = ProfileFile::kSystem;
      *count = 2;
      return;
    default: *count = 0;
  }
}

bool LocateProfileItem(ProfileFile profile, std::string_view application, std::string_view key,
                       uint32_t* line, uint64_t* size) {
  ProfileIndex* index = UsableIndex(profile);
  if (index == nullptr) return false;
  uint32_t item = FindProfileItem(*index, application, key);
  if (item == kNoProfileItem) return false;
  *line = ProfileItemLine(*index, item);
  *size = ProfileItemValue(*index, item).size();
  return true;
}

std::string KeyInOtherCase(ProfileFile profile, std::string_view application,
                           std::string_view key) {
  ProfileIndex* index = UsableIndex(profile);
  if (index == nullptr) return std::string();
  uint32_t owner = FindProfileApplication(*index, application);
  if (owner == kNoProfileItem) return std::string();
  for (uint32_t item = FirstProfileItem(*index, owner); item != kNoProfileItem;
       item = NextProfileItem(*index, item)) {
    std::string_view other = ProfileItemKey(*index, item);
    if (other != key && EqualIgnoringAsciiCase(other, key)) return std::string(other);
  }
  return std::string();
}

void NoteMissingSystemProfile() {
  if (ProfileState(ProfileFile::kSystem) != ProfileStanding::kMissing) return;
  ConsoleFlush();  // after what was printed before, where both reach one screen
  WriteDiagnosticLine(
      {"vestril: ", ProfilePath(ProfileFile::kSystem), ": no such file: no printers are defined"});
}
