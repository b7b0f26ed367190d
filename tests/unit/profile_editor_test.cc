/*
 * Feeds texts and edit lists to the profile encoders and to EditProfileText, and compares what
 * comes back byte for byte or through a separate checker. Hand-written tables fix the exact output
 * and the refusals. After them a seeded generator makes valid texts together with the names they
 * hold, so that edits can be aimed at items that exist as well as at ones that don't. Both the
 * table cases and the random ones end in profile_edit_check::Check, whose empty answer means that
 * the edited text is right.
 */
#include "printsys/profile_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "printsys/profile_index.h"
#include "tests/profile_edit_check.h"

namespace {

using namespace std::string_literals;

// The value is the item's raw bytes, so a string item must bring its own ending NUL. "1\0"s is
// written as a quoted string, while "x" without the NUL becomes hex: 78.
ProfileEdit Set(std::string application, std::string key, std::string value) {
  return {std::move(application), std::move(key), false, std::move(value)};
}
ProfileEdit Remove(std::string application, std::string key) {
  return {std::move(application), std::move(key), true, ""};
}

// Each row is encoded both as a name and as a value, then parsed back, so the encoders are held to
// the reader's rules as well as to the expected spelling.
TEST(ProfileEncodersTest, NamesAndValuesAsAProfileLineWritesThem) {
  struct Case {
    std::string bytes;
    const char* name;  // null: no name can hold it
    // Quoted when the only NUL is the last byte, which the quotes then imply; hex for every other
    // value. So a lone NUL is an empty pair of quotes, and no bytes at all are a bare hex:.
    const char* value;
  } cases[] = {
      {"Plotter", "Plotter", "hex: 50 6c 6f 74 74 65 72"},
      {"QX_DD_Plotter,LASER", "QX_DD_Plotter,LASER",
       "hex: 51 58 5f 44 44 5f 50 6c 6f 74 74 65 72 2c 4c 41 53 45 52"},
      {"Res\x82;x", "Res\x82;x", "hex: 52 65 73 82 3b 78"},
      {"", "\"\"", "hex:"},
      {"a b", "\"a b\"", "hex: 61 20 62"},
      {"=#[]", "\"=#[]\"", "hex: 3d 23 5b 5d"},
      {"LPT1;LASER\0"s, nullptr, "\"LPT1;LASER\""},
      {"\0"s, nullptr, "\"\""},
      {"say \"hi\"\\\0"s, nullptr, "\"say \\\"hi\\\"\\\\\""},
      {"\x01\t\x1f\x7f\x80\xff\0"s, nullptr, "\"\\x01\\x09\\x1f\\x7f\\x80\\xff\""},
      {"a\0b\0"s, nullptr, "hex: 61 00 62 00"},
      {"\x0a\xff"s, "\"\\x0a\\xff\"", "hex: 0a ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string name, value;
    EXPECT_EQ(AppendProfileName(c.bytes, &name), c.name != nullptr);
    // A refused name must leave the output string as it was, which here is empty.
    EXPECT_EQ(name, c.name != nullptr ? c.name : "");
    AppendProfileValue(c.bytes, &value);
    EXPECT_EQ(value, c.value);
    // What is written reads back as the same bytes.
    std::string line = "[A]\n" + (c.name != nullptr ? name : "k"s) + " = " + value + "\n";
    ProfileIndex index;
    ProfileParseError error;
    ASSERT_TRUE(BuildProfileIndex(line, &index, &error)) << line << error.reason;
    // The text holds a single item, so its index is 0.
    EXPECT_EQ(ProfileItemValue(index, 0), c.bytes);
    // For bytes that no name can hold, the line was built with the key k, which says nothing about
    // the encoder.
    if (c.name != nullptr) {
      EXPECT_EQ(ProfileItemKey(index, 0), c.bytes);
    }
  }
}

// Each case gives the whole resulting text, so a changed blank, comment or line end anywhere fails
// it, not only a wrong item.
TEST(ProfileEditorTest, EditsGiveExactlyTheseTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ProfileEdit> edits;
    std::string expected;
  } cases[] = {
      {"set a string item; comments and spacing stay",
       "# top\n[A]\n  k\t=  \"old\"  \n# below\n",
       {Set("A", "k", "new\0"s)},
       "# top\n[A]\nk = \"new\"\n# below\n"},
      {"set a hex item, keeping the key's quoted spelling",
       "[A]\n  \"k\\x41\" = hex: 01\nz = hex:\n",
       {Set("A", "kA", "\x00\x0a\xff"s)},
       "[A]\n\"k\\x41\" = hex: 00 0a ff\nz = hex:\n"},
      {"an item set to the bytes it holds is left alone",
       "[A]\nk = hex: 61 62 00\n",
       {Set("A", "k", "ab\0"s)},
       "[A]\nk = hex: 61 62 00\n"},
      {"add to an application with several sections: after its last section's last item",
       "[A]\na = \"1\"\n\n[B]\nb = \"2\"\n[A]\nc = \"3\"\n# end of A\n\n[C]\n",
       {Set("A", "d", "4\0"s), Set("A", "e", "5\0"s)},
       "[A]\na = \"1\"\n\n[B]\nb = \"2\"\n[A]\nc = \"3\"\nd = \"4\"\ne = \"5\"\n# end of "
       "A\n\n[C]\n"},
      {"add to an application whose last section is empty: after its header",
       "[A]\na = \"1\"\n[B]\nb = \"2\"\n[A]\n# nothing yet\n",
       {Set("A", "n", "\0"s)},
       "[A]\na = \"1\"\n[B]\nb = \"2\"\n[A]\nn = \"\"\n# nothing yet\n"},
      {"new applications: sections at the end after one blank line, in the edits' order",
       "[A]\na = \"1\"\n",
       {Set("Z z", "k", "1\0"s), Set("A", "b", "2\0"s), Set("Q[1]", "\x01", "x"),
        Set("Z z", "l", "")},
       "[A]\na = \"1\"\nb = \"2\"\n\n[\"Z z\"]\nk = \"1\"\nl = hex:\n\n[\"Q[1]\"]\n\"\\x01\" = "
       "hex: 78\n"},
      {"a text that ends with a blank line gets no second one",
       "[A]\na = \"1\"\n\t\n",
       {Set("B", "k", "1\0"s)},
       "[A]\na = \"1\"\n\t\n[B]\nk = \"1\"\n"},
      {"remove the only item of a section; its header stays",
       "[A]\nk = \"1\"\n[B]\nb = \"2\"\n",
       {Remove("A", "k")},
       "[A]\n[B]\nb = \"2\"\n"},
      {"removing an item that is not there changes nothing",
       "[A]\nk = \"1\"\n",
       {Remove("A", "x"), Remove("B", "k")},
       "[A]\nk = \"1\"\n"},
      {"names and values that need quotes and escapes",
       "[A]\n",
       {Set("A", "a b=#", "\"\\\x01\x7f\x82\0"s), Set("A", "", "\0"s), Set("A", "v", "a\0b"s)},
       "[A]\n\"a b=#\" = \"\\\"\\\\\\x01\\x7f\\x82\"\n\"\" = \"\"\nv = hex: 61 00 62\n"},
      {"a CRLF file: new lines end as its first line does; a changed line keeps its own end",
       "[A]\r\nk = \"1\"\nm = \"2\"\r\n",
       {Set("A", "k", "9\0"s), Set("A", "n", "3\0"s), Set("B", "x", "\0"s)},
       "[A]\r\nk = \"9\"\nm = \"2\"\r\nn = \"3\"\r\n\r\n[B]\r\nx = \"\"\r\n"},
      {"a last line without a line end gets one before a line after it",
       "[A]\nk = \"1\"",
       {Set("A", "n", "2\0"s)},
       "[A]\nk = \"1\"\nn = \"2\"\n"},
      {"a changed last line without a line end keeps none",
       "[A]\nk = \"1\"",
       {Set("A", "k", "2\0"s)},
       "[A]\nk = \"2\""},
      {"a new section after a last line without a line end",
       "# only a comment",
       {Set("A", "k", "1\0"s)},
       "# only a comment\n\n[A]\nk = \"1\"\n"},
      {"an empty file: the section and no blank line",
       "",
       {Set("QX_SPOOLER_PRINTER", "Laser", "LPT1;DRV;Q;\0"s)},
       "[QX_SPOOLER_PRINTER]\nLaser = \"LPT1;DRV;Q;\"\n"},
      {"no edits", "[A]\r\nk = \"1\"", {}, "[A]\r\nk = \"1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited;
    ProfileParseError error;
    // Asserted, not just expected: after a refusal there is no edited text worth comparing.
    ASSERT_EQ(EditProfileText(c.text, c.edits, &edited, &error), ProfileEditOutcome::kEdited)
        << error.reason;
    EXPECT_EQ(edited, c.expected);
    // Running the checker on texts known to be right also tests the checker, on which the random
    // test below relies alone.
    EXPECT_EQ(profile_edit_check::Check(c.text, c.edits, edited), "");
  }
}

// Two kinds of refusal: the text can't be read, or the edits can't be carried out. The duplicate
// key case has no edits and is still refused, so the text is validated even when there is nothing
// to change.
TEST(ProfileEditorTest, TextsAndEditsThatAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ProfileEdit> edits;
    ProfileEditOutcome outcome;
    uint32_t line;
  } cases[] = {
      {"a malformed line",
       "[A]\nk = \"1\"\nnot an item\n",
       {Set("A", "k", "2\0"s)},
       ProfileEditOutcome::kMalformedText,
       3},
      {"a duplicate key",
       "[A]\nk = \"1\"\n[B]\n[A]\nk = \"2\"\n",
       {},
       ProfileEditOutcome::kMalformedText,
       5},
      {"a name with a NUL byte",
       "[A]\n",
       {Set("A", "k\0"s, "1\0"s)},
       ProfileEditOutcome::kBadEdit,
       0},
      {"an item edited twice",
       "[A]\n",
       {Set("A", "k", "1\0"s), Remove("A", "k")},
       ProfileEditOutcome::kBadEdit,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited;
    ProfileParseError error;
    EXPECT_EQ(EditProfileText(c.text, c.edits, &edited, &error), c.outcome);
    EXPECT_EQ(error.line, c.line);
    EXPECT_FALSE(error.reason.empty());
    if (c.outcome == ProfileEditOutcome::kMalformedText) {
      // The same line and reason as the profile reads give.
      ProfileIndex index;
      ProfileParseError read_error;
      ASSERT_FALSE(BuildProfileIndex(c.text, &index, &read_error));
      EXPECT_EQ(error.reason, read_error.reason);
    }
  }
}

// Random valid profiles: names and values of every spelling, repeated
// sections, comments, blanks, CRLF or LF, with or without a final line end.
class RandomProfile {
 public:
  // Keeps a reference, so every roll advances the caller's generator, which must outlive this
  // object.
  explicit RandomProfile(std::mt19937& rng) : rng_(rng) {}

  // Three times in four a name from the small pool, so that sections repeat and edits meet
  // existing names; otherwise one to five random bytes. Those are 1 to 255, never NUL, since a
  // name with a NUL byte is refused.
  std::string Name() {
    static const char* const kPool[] = {"A", "B",   "QX_DD_P,LASER", "Tray \"A\"", "",
                                        "k", "x y", "\x82",          "=",          "#c"};
    if (Roll(4) != 0) return kPool[Roll(sizeof kPool / sizeof kPool[0])];
    std::string name;
    for (int n = Roll(5); n >= 0; --n) name += static_cast<char>(1 + Roll(255));
    return name;
  }

  // Zero to five bytes of any value, NUL included; half of the results are then turned into string
  // items.
  std::string Value() {
    std::string value;
    for (int n = Roll(6); n > 0; --n) value += static_cast<char>(Roll(256));
    if (Roll(2) == 0) {
      // A string item has one NUL, at its end, so the others go first: 41 00 42 becomes 41 42 00,
      // which SpellValue writes in quotes.
      std::erase(value, '\0');
      value += '\0';
    }
    return value;
  }

  // A spelling of the name as a hand-written file might have it: bare where
  // it may be, else quoted, with some ordinary bytes escaped too.
  std::string Spell(const std::string& name) {
    // Quoting is a must for a name that can't stand bare; one that can is still quoted one time in
    // four, because an edit has to cope with either spelling.
    if (IsBareProfileName(name) && Roll(4) != 0) return name;
    return Quote(name);
  }

  // The bytes must hold no NUL, which would come out as \x00 and make the text malformed. Name
  // never makes one, and SpellValue cuts the ending one off before it calls this.
  std::string Quote(const std::string& bytes) {
    std::string out = "\"";
    for (char c : bytes) {
      // Through unsigned char, so that a high byte such as 0x82 prints as two digits; a negative
      // char would be widened to a negative int and print as ffffff82.
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        // These two can't stand unescaped between quotes. Both accepted forms are used: a
        // backslash before the character, or its hex code.
        out += Roll(4) == 0 ? (c == '"' ? "\\x22" : "\\x5C") : std::string{'\\', c};
      } else if (u < 0x20 || u == 0x7F || Roll(8) == 0) {
        // Backslash, x, two digits and the closing NUL: exactly five.
        char escape[5];
        std::snprintf(escape, sizeof escape, Roll(2) ? "\\x%02x" : "\\x%02X", u);
        out += escape;
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

  // Picks the spelling by the same rule as the encoder, quotes for a value whose first NUL is its
  // last byte and hex for the rest, but varies digit case, blanks and escapes.
  std::string SpellValue(const std::string& value) {
    // The test for empty is needed: with no bytes, find returns npos and size() - 1 wraps round to
    // the same number, so the two would match. The value would then be written as empty quotes,
    // which read back as one NUL instead of nothing.
    if (!value.empty() && value.find('\0') == value.size() - 1)
      return Quote(value.substr(0, value.size() - 1));
    std::string out = "hex:";
    for (char c : value) {
      char pair[4];
      std::snprintf(pair, sizeof pair, Roll(2) ? "%02x" : "%02X", static_cast<unsigned char>(c));
      // Blanks may stand before a pair but not inside it, since a lone digit is malformed.
      out += Roll(3) ? " " : "";
      out += pair;
    }
    return out;
  }

  // None to two blanks, all of one kind.
  std::string Blanks() { return std::string(Roll(3), Roll(2) ? ' ' : '\t'); }

  // The text, and the names it holds.
  std::string Text(std::set<std::pair<std::string, std::string>>* items,
                   std::vector<std::string>* applications) {
    // One line end for the whole text, CR LF one time in four.
    std::string line_end = Roll(4) == 0 ? "\r\n" : "\n";
    std::string text;
    std::string application;
    bool in_section = false;
    for (int lines = Roll(30); lines > 0; --lines) {
      // 0 is a comment, 1 a blank line, 2 and 3 a section header, and 4 to 9 an item. Until the
      // first header is written, 4 to 9 give a header too, because an item before any section is
      // malformed.
      int kind = Roll(10);
      if (kind == 0) {
        text += Blanks() + "# note" + Blanks();
      } else if (kind == 1) {
        text += Blanks();
      } else if (kind < 4 || !in_section) {
        application = Name();
        // Recorded even when the section repeats or gets no items, so that edits can also be aimed
        // at empty sections.
        applications->push_back(application);
        text += Blanks() + "[" + Blanks() + Spell(application) + Blanks() + "]" + Blanks();
        in_section = true;
      } else {
        std::string key = Name();
        // A key already used in this application, perhaps in an earlier section of the same name,
        // would make the text malformed. The continue comes before anything is appended, so the
        // line is left out together with its line end.
        if (!items->insert({application, key}).second) continue;
        text += Blanks() + Spell(key) + Blanks() + "=" + Blanks() + SpellValue(Value()) + Blanks();
      }
      text += line_end;
    }
    // Each line written ended with line_end, so a text that isn't empty has those one or two
    // characters to lose.
    if (!text.empty() && Roll(4) == 0) text.resize(text.size() - line_end.size());
    return text;
  }

  // From 0 to n - 1. n must not be 0, so callers check that a container isn't empty before they
  // roll on its size.
  int Roll(size_t n) { return static_cast<int>(rng_() % n); }

 private:
  std::mt19937& rng_;
};

TEST(ProfileEditorTest, RandomEditsOfRandomProfilesKeepEveryOtherLine) {
  // The fixed seed repeats the same rolls on each run. The texts also depend on the order in which
  // the operands of + draw their rolls, which the language leaves open, so another toolchain may
  // build others from this seed.
  std::mt19937 rng(20261114);
  RandomProfile random(rng);
  for (int run = 0; run < 3000; ++run) {
    std::set<std::pair<std::string, std::string>> items;
    std::vector<std::string> applications;
    std::string text = random.Text(&items, &applications);
    std::vector<ProfileEdit> edits;
    // Names already taken by an edit of this run; a second edit of the same item would be refused
    // as a bad edit.
    std::set<std::pair<std::string, std::string>> edited;
    for (int n = random.Roll(6); n > 0; --n) {
      ProfileEdit edit;
      // Half of the edits go to an item that exists. The rest pair a known or a new application
      // with a random key, which gives additions, new sections and removals of absent items.
      if (!items.empty() && random.Roll(2) == 0) {
        auto it = items.begin();
        std::advance(it, random.Roll(items.size()));
        edit.application = it->first;
        edit.key = it->second;
      } else {
        edit.application = !applications.empty() && random.Roll(2) == 0
                               ? applications[random.Roll(applications.size())]
                               : random.Name();
        edit.key = random.Name();
      }
      edit.remove = random.Roll(3) == 0;
      if (!edit.remove) edit.value = random.Value();
      // Edits that would be refused are dropped here, so the run below must succeed. The insert
      // stands last and so records only names that passed the other two tests.
      if (edit.application.find('\0') != std::string::npos ||
          edit.key.find('\0') != std::string::npos ||
          !edited.insert({edit.application, edit.key}).second)
        continue;
      edits.push_back(std::move(edit));
    }
    // Puts the run and its input into the failure message, so that a failing case can be copied
    // into the table above.
    SCOPED_TRACE("run " + std::to_string(run) + ": " + text);
    std::string out;
    ProfileParseError error;
    ASSERT_EQ(EditProfileText(text, edits, &out, &error), ProfileEditOutcome::kEdited)
        << error.line << ": " << error.reason;
    ASSERT_EQ(profile_edit_check::Check(text, edits, out), "") << out;
  }
}

}  // namespace
