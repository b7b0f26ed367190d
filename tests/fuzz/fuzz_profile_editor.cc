// The profile editor on arbitrary texts and edits: a malformed text is
// refused at its first fault's line; otherwise the edited text
// parses, holds exactly the intended items, and keeps every other line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "printsys/profile_editor.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/profile_edit_check.h"

// Draws a profile text and up to six edits from the input, works out what the editor must answer,
// and compares. ItemsOf gives the verdict on the text and the items whose names the edits reuse.
// While the edits are built, bad records whether the list must be refused. A valid text with a
// good list then goes through Check, which judges the edited text against the original and the
// edits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string text = input.ConsumeRandomLengthString(4096);
  profile_edit_check::Items items;
  uint32_t fault_line = 0;
  bool valid = profile_edit_check::ItemsOf(text, &items, &fault_line);

  // Edits of the text's own names as often as of new ones.
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& [application, keys] : items)
    for (const auto& key : keys) names.emplace_back(application, key.first);
  std::vector<ProfileEdit> edits;
  std::set<std::pair<std::string, std::string>> edited;
  bool bad = false;
  // The loop also ends when the input runs out, so the list may be empty; an empty list must still
  // come back as kEdited.
  for (int n = input.ConsumeIntegralInRange(0, 6); n > 0 && input.remaining_bytes() > 0; --n) {
    ProfileEdit edit;
    if (!names.empty() && input.ConsumeBool()) {
      const auto& name = names[input.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
      edit.application = name.first;
      edit.key = input.ConsumeBool() ? name.second : input.ConsumeRandomLengthString(16);
    } else {
      edit.application = input.ConsumeRandomLengthString(16);
      edit.key = input.ConsumeRandomLengthString(16);
    }
    edit.remove = input.ConsumeIntegralInRange(0, 3) == 0;
    if (!edit.remove) edit.value = input.ConsumeRandomLengthString(32);
    // One NUL in a name or one repeated pair spoils the whole list: a set of (A, k) followed by a
    // remove of (A, k) fails the second insert. Once bad is set, later names are no longer
    // inserted, which does no harm since it stays set.
    bad = bad || edit.application.find('\0') != std::string::npos ||
          edit.key.find('\0') != std::string::npos ||
          !edited.insert({edit.application, edit.key}).second;
    edits.push_back(std::move(edit));
  }

  std::string out;
  ProfileParseError error;
  ProfileEditOutcome outcome = EditProfileText(text, edits, &out, &error);
  // The text's fault takes precedence: a malformed text with a bad edit list must still report
  // kMalformedText.
  if (!valid) {
    Require(outcome == ProfileEditOutcome::kMalformedText, "a malformed text was edited");
    Require(error.line == fault_line, "another line than the first fault's");
    return 0;
  }
  Require(outcome == (bad ? ProfileEditOutcome::kBadEdit : ProfileEditOutcome::kEdited),
          "a wrong outcome for the edits");
  if (outcome == ProfileEditOutcome::kEdited)
    Require(profile_edit_check::Check(text, edits, out).empty(), "the edited text is wrong");
  return 0;
}
