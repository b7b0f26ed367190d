// The profile editor: a profile's text with some items set or removed, every
// other byte as it was. Names and values are written in the profile format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "printsys/profile_parser.h"

// Whether name may be written bare: not empty, and every byte one that may
// stand in a bare name.
bool IsBareProfileName(std::string_view name);

// Appends name as a profile line writes it: bare where it may be, else in
// double quotes, with \" and \\ and, for bytes below 0x20, 0x7F and 0x80 and
// above, \xHH in lower-case hex. False, with nothing appended, for a name
// that holds a NUL byte: no profile name can.
bool AppendProfileName(std::string_view name, std::string* out);

// Appends value (every byte, a string item's NUL included) as a profile line
// writes it: a quoted string, escaped as names are, when its last byte is
// its only NUL; else "hex:" with each byte as one blank and two lower-case
// hex digits ("hex:" alone for no bytes).
void AppendProfileValue(std::string_view value, std::string* out);

// Sets an item of an application to a value, or removes it.
struct ProfileEdit {
  std::string application;
  std::string key;
  bool remove = false;
  std::string value;  // every byte, a string item's NUL included; unused for a removal
};

// A ProfileEdit whose names and value are held elsewhere, for as long as it
// is used.
struct ProfileEditView {
  std::string_view application;
  std::string_view key;
  bool remove = false;
  std::string_view value;
};

enum class ProfileEditOutcome {
  kEdited,
  kMalformedText,  // the text is not a valid profile: error holds its line and reason
  kBadEdit,        // an edit cannot be made (a name with a NUL byte, an item edited twice)
};

// Applies edits to text and stores the new text in *edited. Every byte
// outside the lines of changed items stays as it was. A changed item's line is
// rewritten as NAME = VALUE with the key spelled as before and the line's own
// line end; an item set to the bytes it holds is left alone; a new item goes
// right after the last item of its application's last section (right after
// that section's header when it has none); a new application becomes a new
// section at the end, after one blank line unless the text is empty or ends
// with a blank line, its items in the order of the edits; a removed item's
// line is deleted, and removing an item that is not there changes nothing.
// New lines end as the text's first line does (LF when it has no line end),
// and a last line without a line end gets one before a line is added after
// it. On kMalformedText or kBadEdit, *edited is unspecified and *error says
// why (its line is 0 for a bad edit).
// A text known to be valid (one a ProfileView was opened on) is not checked
// again when text_checked is given.
ProfileEditOutcome EditProfileText(std::string_view text, const std::vector<ProfileEdit>& edits,
                                   std::string* edited, ProfileParseError* error,
                                   bool text_checked = false);

// EditProfileText with the items moved names (by application and key; their
// values unused) taken from where they stand before anything is placed: as
// if a first EditProfileText had removed them and a second made edits on
// its text, in one pass. An edit that sets a moved item writes it as a new
// item, after the last item that stays.
ProfileEditOutcome EditProfileTextMoving(std::string_view text,
                                         const std::vector<ProfileEdit>& moved,
                                         const std::vector<ProfileEdit>& edits,
                                         std::string* edited, ProfileParseError* error,
                                         bool text_checked = false);
ProfileEditOutcome EditProfileTextMoving(std::string_view text,
                                         const std::vector<ProfileEditView>& moved,
                                         const std::vector<ProfileEditView>& edits,
                                         std::string* edited, ProfileParseError* error,
                                         bool text_checked = false);
