// A profile's text read by name, for a tool that plans a change of it: the
// items of the text it was given, parsed and indexed as the profile reads
// parse and index a file, without the reads' snapshots.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "printsys/profile_parser.h"

struct ProfileIndex;

struct ProfileView {
  ProfileView();
  ~ProfileView();
  ProfileView(const ProfileView&) = delete;
  ProfileView& operator=(const ProfileView&) = delete;

  std::unique_ptr<ProfileIndex> index;
};

// Parses and indexes a copy of text. False with the first fault's line and
// reason in *error for a malformed text (a duplicate key among them).
bool OpenProfileView(std::string_view text, ProfileView* view, ProfileParseError* error);

// Releases what the view holds: its copy of the text and the index.
void CloseProfileView(ProfileView* view);

// The value of application/key (every byte, a string item's NUL included),
// or none when the text has no such item.
std::optional<std::string_view> FindProfileValue(ProfileView& view, std::string_view application,
                                                 std::string_view key);

// Every item of application as key and value, in key-list order; empty when
// the application does not exist.
std::vector<std::pair<std::string_view, std::string_view>> ProfileApplicationItems(
    ProfileView& view, std::string_view application);
