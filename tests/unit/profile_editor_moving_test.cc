#include "printsys/profile_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The text after two passes: moved removed first, then edits made.
std::string TwoPasses(const std::string& text, const std::vector<ProfileEdit>& moved,
                      const std::vector<ProfileEdit>& edits) {
  std::vector<ProfileEdit> removals;
  for (const ProfileEdit& item : moved) removals.push_back({item.application, item.key, true, ""});
  std::string between, edited;
  ProfileParseError error;
  EXPECT_EQ(EditProfileText(text, removals, &between, &error), ProfileEditOutcome::kEdited);
  EXPECT_EQ(EditProfileText(between, edits, &edited, &error), ProfileEditOutcome::kEdited);
  return edited;
}

std::string OnePass(const std::string& text, const std::vector<ProfileEdit>& moved,
                    const std::vector<ProfileEdit>& edits) {
  std::string edited;
  ProfileParseError error;
  EXPECT_EQ(EditProfileTextMoving(text, moved, edits, &edited, &error, true),
            ProfileEditOutcome::kEdited);
  return edited;
}

ProfileEdit Set(std::string key, std::string value, std::string application = "A") {
  return {std::move(application), std::move(key), false, std::move(value)};
}
ProfileEdit Moved(std::string key, std::string application = "A") {
  return {std::move(application), std::move(key), true, ""};
}

// The places where a moved item's removal and a new item's insertion meet:
// the last item moved (a comment before it and after it), every item of the last section
// moved, a last line without its line end, CR LF lines, a moved item set to
// the value it held, and moved items beside plain changes and removals.
TEST(ProfileEditorMovingTest, OnePassGivesWhatTwoPassesGive) {
  struct Case {
    std::string text;
    std::vector<ProfileEdit> moved, edits;
  } cases[] = {
      {"[A]\nx = \"1\"\n# between\ny = \"2\"\n# after\n\n[B]\nz = \"3\"\n",
       {Moved("y")},
       {Set("x", "9\0"), Set("y", std::string("2\0", 2))}},
      {"[A]\nx = \"1\"\n[A]\ny = \"2\"\n# gone\n", {Moved("y")}, {Set("y", "v"), Set("n", "w")}},
      {"[A]\r\nx = \"1\"\r\ny = \"2\"", {Moved("x"), Moved("y")},
       {Set("y", "b"), Set("x", "a")}},
      {"[A]\nx = \"1\"\ny = \"2\"\nz = \"3\"\n", {Moved("x"), Moved("z")},
       {{"A", "y", true, ""}, Set("z", std::string("3\0", 2)), Set("x", "new"),
        Set("w", "w", "C")}},
      {"[B]\nq = hex: 01\n[A]\n", {Moved("q", "B")}, {Set("q", "q", "B"), Set("a", "a")}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OnePass(c.text, c.moved, c.edits), TwoPasses(c.text, c.moved, c.edits)) << c.text;
}

TEST(ProfileEditorMovingTest, RandomTextsAndEditsAsTwoPassesGiveThem) {
  std::mt19937 rng(20);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const char* ends[] = {"\n", "\r\n"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const char* end = ends[pick(2)];
    int sections = 1 + pick(4);
    for (int s = 0; s < sections; ++s) {
      text += "[" + std::string(1, "AB"[pick(2)]) + "]" + end;
      // Each key at most once in the text: its letter and its section's number.
      for (char key : std::string("kmxyz")) {
        if (pick(2)) continue;
        if (pick(4) == 0) text += std::string("# note") + end;
        text += std::string(1, key) + std::to_string(s) + " = \"v\"" + end;
      }
    }
    if (pick(3) == 0 && text.size() > 1) text.resize(text.size() - std::string(end).size());
    // Items named once each: the keys of the text and a few new ones.
    std::vector<ProfileEdit> moved, edits;
    for (int s = 0; s < sections; ++s) {
      for (char key : std::string("kmxyz")) {
        std::string name = std::string(1, key) + std::to_string(s);
        std::string application(1, "AB"[pick(2)]);
        int what = pick(5);
        if (what == 0) {
          moved.push_back(Moved(name, application));
          if (pick(2)) edits.push_back(Set(name, pick(2) ? std::string("v\0", 2) : "w", application));
        } else if (what == 1) {
          edits.push_back({application, name, true, ""});
        } else if (what == 2) {
          edits.push_back(Set(name, "n", application));
        }
      }
    }
    std::string expected = TwoPasses(text, moved, edits);
    ASSERT_FALSE(::testing::Test::HasFailure()) << text;
    ASSERT_EQ(OnePass(text, moved, edits), expected) << text;
  }
}

}  // namespace
