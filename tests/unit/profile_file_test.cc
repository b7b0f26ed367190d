/*
 * Drives ParseProfileText with well-formed, malformed, cut-off, random and very large texts. A
 * parsed profile is read back in two ways that must agree: by walking each application's chain of
 * items, and by looking items up by name. A rejected text must name its first faulty line and the
 * reason, and leave no applications behind. Some tests hand over a heap buffer of exactly the
 * input's size in place of a string, so that reading beyond the input can be detected.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Owns copies of its names and value, so expected and parsed items compare as plain strings,
// without the profile's offsets.
struct Item {
  std::string application;
  std::string key;
  std::string value;  // every byte, a string item's NUL included
};

// Every item of the profile, applications in first appearance, keys in order.
std::vector<Item> ItemsOf(const ProfileData& profile) {
  std::vector<Item> items;
  for (const ProfileApplication& application : profile.applications) {
    // Names are given by offset and size in the profile's text buffer; the size counts, not a
    // closing NUL.
    std::string name(profile.text.get() + application.name_offset, application.name_size);
    // The items of an application are chained by index through next, with kNoProfileItem at the
    // end. The chain runs on through repeated sections: [A] z, [B] b, [A] a is listed as z, a, b.
    for (uint32_t i = application.first; i != kNoProfileItem; i = profile.items[i].next) {
      items.push_back({name, std::string(ProfileItemKey(profile, profile.items[i])),
                       std::string(ProfileItemValue(profile, profile.items[i]))});
    }
  }
  return items;
}

struct WellFormed {
  const char* name;
  std::string text;
  // In the order ItemsOf gives, not that of the lines: all items of the application that appeared
  // first, then those of the next.
  std::vector<Item> items;
};

// Values with a NUL need the s suffix, as a plain literal converted to a string stops at its first
// NUL. That keeps the value of k="" (one NUL) apart from that of k = hex: (no bytes).
const WellFormed kWellFormed[] = {
    {"empty file", "", {}},
    {"blanks and comments only", "\n  \t\n# comment\n   # indented comment\n", {}},
    {"string item counts its NUL", "[A]\nk = \"abc\"\n", {{"A", "k", "abc\0"s}}},
    {"empty string is one NUL", "[A]\nk=\"\"\n", {{"A", "k", "\0"s}}},
    {"escapes", "[A]\nk = \"a\\\\b\\\"c\\x82\\x7f\"\n", {{"A", "k", "a\\b\"c\x82\x7f\0"s}}},
    {"escaped quotes between plain runs, a quote escaped as \\x22",
     "[A]\nk = \"\\\"ab\\\"\\\"c\\x22\\\\\" \n",
     {{"A", "k", "\"ab\"\"c\"\\\0"s}}},
    {"hex digits of either case, blanks between pairs",
     "[A]\nk = hex: 00 01 a0 FF\t0a\n",
     {{"A", "k", "\x00\x01\xa0\xff\x0a"s}}},
    {"hex pairs without blanks", "[A]\nk=hex:0aFf\n", {{"A", "k", "\x0a\xff"s}}},
    {"hex alone is size 0", "[A]\nk = hex:\nl = hex:   \n", {{"A", "k", ""}, {"A", "l", ""}}},
    {"quoted names with escapes and any byte",
     "[\"Tray \\\"A\\\"\"]\n\"a b=#[]\\x01\" = \"v\"\n",
     {{"Tray \"A\"", "a b=#[]\x01", "v\0"s}}},
    {"empty names", "[\"\"]\n\"\" = hex: 01\n", {{"", "", "\x01"}}},
    {"bare names hold commas, high bytes, semicolons",
     "[QX_DD_Plotter,LASER]\nRes\x82;x = hex: 58\n",
     {{"QX_DD_Plotter,LASER", "Res\x82;x", "X"}}},
    {"blanks around everything", "  [ A ]  \n\t k \t=\t \"v\" \t\n", {{"A", "k", "v\0"s}}},
    {"CR before LF dropped", "[A]\r\nk = \"v\"\r\n\r\n", {{"A", "k", "v\0"s}}},
    {"CR inside quotes kept", "[A]\nk = \"a\rb\"\n", {{"A", "k", "a\rb\0"s}}},
    {"last line without LF", "[A]\nk = hex: 01", {{"A", "k", "\x01"}}},
    {"repeated section merges, first appearance order",
     "[A]\nz=hex: 01\n[B]\nb=hex: 02\n[A]\na=hex: 03\n",
     {{"A", "z", "\x01"}, {"A", "a", "\x03"}, {"B", "b", "\x02"}}},
    {"same key in two applications",
     "[A]\nk=hex: 01\n[B]\nk=hex: 02\n",
     {{"A", "k", "\x01"}, {"B", "k", "\x02"}}},
    {"section without items is no application",
     "[Empty]\n[A]\nk=hex: 01\n[Empty2]\n",
     {{"A", "k", "\x01"}}},
    {"keys differing in case",
     "[A]\nk=hex: 01\nK=hex: 02\n",
     {{"A", "k", "\x01"}, {"A", "K", "\x02"}}},
};

// Each item is checked twice, by its place in the chain and by a lookup of its names, so that a
// break in either way of reading shows.
TEST(ParseProfileText, WellFormedInputsGiveTheirItems) {
  for (const WellFormed& c : kWellFormed) {
    ProfileData profile;
    ProfileParseError error;
    ASSERT_TRUE(ParseProfileText(c.text, &profile, &error))
        << c.name << ": line " << error.line << ": " << error.reason;
    std::vector<Item> items = ItemsOf(profile);
    // Must stop here on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(items.size(), c.items.size()) << c.name;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].application, c.items[i].application) << c.name;
      EXPECT_EQ(items[i].key, c.items[i].key) << c.name;
      EXPECT_EQ(items[i].value, c.items[i].value) << c.name;
      // An index into profile.items, which need not be the item's place in the list from ItemsOf.
      uint32_t index = FindProfileItem(profile, c.items[i].application, c.items[i].key);
      ASSERT_NE(index, kNoProfileItem) << c.name;
      EXPECT_EQ(profile.items[index].value_size, c.items[i].value.size()) << c.name;
    }
  }
}

struct Malformed {
  std::string text;
  uint32_t line;
  const char* reason;
};

// Some reasons follow from how far the reader gets. In "k = "v" the quoted name runs to the second
// quote, so the fault is the v where = should stand. Of two CRs before the LF only one belongs to
// the line end, and the other counts as text after the value.
const Malformed kMalformed[] = {
    {"k = \"v\"\n", 1, "item before the first section"},
    {"# c\n\nk = hex: 01\n[A]\n", 3, "item before the first section"},
    {"[A]\njunk\n", 2, "expected = after the name"},
    {"[A]\na b = hex: 01\n", 2, "expected = after the name"},
    {"[A]\n= \"v\"\n", 2, "missing name"},
    {"[A]\nk =\n", 2, "missing value"},
    {"[A]\nk = v\n", 2, "value is neither a quoted string nor hex:"},
    {"[A]\nk = HEX: 01\n", 2, "value is neither a quoted string nor hex:"},
    {"[A]\nk = \"v\" # note\n", 2, "text after the value"},
    {"[A]\nk = \"v\"\r\r\n", 2, "text after the value"},
    {"[A] x\n", 1, "text after the section header"},
    {"[A\n", 1, "section header not closed by ]"},
    {"[]\n", 1, "missing name"},
    {"[A]\n\"k = \"v\"\n", 2, "expected = after the name"},
    {"[A]\n\"k\n", 2, "quoted name not closed"},
    {"[A]\nk = \"v\n", 2, "string not closed"},
    {"[A]\nk = \"v\\\"\n", 2, "string not closed"},
    {"[A]\nk = \"v\\n\"\n", 2, "bad escape"},
    {"[A]\nk = \"v\\x4\"\n", 2, "bad escape"},
    {"[A]\nk = \"v\\x4g\"\n", 2, "bad escape"},
    {"[A]\nk = \"v\\", 2, "bad escape"},
    {"[A]\nk = \"v\\x", 2, "bad escape"},
    {"[A]\nk = \"v\\x00\"\n", 2, "NUL in a string"},
    {"[A]\nk = \"v\0\"\n"s, 2, "NUL in a string"},
    {"[A]\n\"k\\x00\" = hex:\n", 2, "NUL in a name"},
    {"[A]\nk = hex: 0\n", 2, "odd number of hex digits"},
    {"[A]\nk = hex: 012\n", 2, "odd number of hex digits"},
    {"[A]\nk = hex: 0 1\n", 2, "odd number of hex digits"},
    {"[A]\nk = hex: 0g\n", 2, "non-hex character in hex value"},
    {"[A]\nk = hex: zz\n", 2, "non-hex character in hex value"},
    {"[A]\nk = hex: 01 \"x\"\n", 2, "non-hex character in hex value"},
    {"[A]\nk = hex: 01\n[B]\nk = hex: 01\n[A]\nk = \"v\"\n", 6, "duplicate key"},
    {"[A]\n\"k\" = hex:\nk = hex:\n", 3, "duplicate key"},
    {"[A]\nk = hex:\nk = hex:\nbad\n", 3, "duplicate key"},
    {"[A]\na = hex:\nb = hex:\nc = hex:\nb = hex:\n", 5, "duplicate key"},
    {"[A]\nqueue.0001a = hex:\nqueue.0001b = hex:\nqueue.0002a = hex:\nqueue.0001b = hex:\n", 5,
     "duplicate key"},
    {"[A]\nk = hex:\nbad\nk = hex:\n", 3, "expected = after the name"},
    {"[A]\r\nk\x7f = hex:\r\n", 2, "expected = after the name"},
};

TEST(ParseProfileText, MalformedInputsNameTheirLineAndReason) {
  for (const Malformed& c : kMalformed) {
    ProfileData profile;
    ProfileParseError error;
    EXPECT_FALSE(ParseProfileText(c.text, &profile, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.reason, c.reason) << c.text;
    // A failed parse must not leave the items it had read so far for a caller to use.
    EXPECT_TRUE(profile.applications.empty()) << c.text;
  }
}

// Every prefix of a text is parsed from an exact-size copy, so a read past
// the end shows under the address sanitizer.
TEST(ParseProfileText, NeverReadsPastTheInput) {
  const std::string text =
      "[\"A\\x41\"]\r\nk = \"a\\\\b\\x41\\\"\"\n\"q\\x\" = hex: 0a 0B\nz = hex:\n# c\n[B]\nx=\"\"";
  // Up to and including the full size; 0 stands for an empty buffer.
  for (size_t n = 0; n <= text.size(); ++n) {
    // No NUL follows the input here, so the parser has to go by n. A std::string has a readable
    // NUL after its last byte, which would hide a read of one byte too many.
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text.data(), n);
    ProfileData profile;
    ProfileParseError error;
    // The result is ignored, since a prefix may be well formed or not; only the reads matter.
    ParseProfileText(std::move(copy), n, &profile, &error);
  }
}

// Random byte strings, mostly of the format's own characters, each from an
// exact-size copy: no crash, no read past the input, items inside the text
// and findable, every rejection with a line and a reason.
TEST(ParseProfileText, RandomBytesAreParsedOrRejectedSafely) {
  std::mt19937 random(20260101);
  // Brackets, quotes, the backslash, digits and the letters of hex: let headers, escapes and
  // values come up by chance. Bytes drawn evenly would nearly all be refused within the first few
  // characters. One byte in eight is still drawn from the whole range.
  const std::string alphabet = "[]\"\\x0aFg=# \t\r\nhex:\x7f\x82;,ab"s + '\0';
  for (int round = 0; round < 20000; ++round) {
    // 0 to 47 bytes, so the empty input is drawn too.
    size_t size = random() % 48;
    std::unique_ptr<char[]> text(new char[size]);
    for (size_t i = 0; i < size; ++i)
      text[i] =
          random() % 8 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    ProfileData profile;
    ProfileParseError error;
    // The buffer is handed over, so from here on the text can be reached only through the profile.
    if (!ParseProfileText(std::move(text), size, &profile, &error)) {
      ASSERT_GE(error.line, 1u);
      ASSERT_FALSE(error.reason.empty());
      continue;
    }
    for (const ProfileItem& item : profile.items) {
      // Offsets and sizes refer to the decoded bytes, which lie in the text buffer itself. They
      // fit because no value is longer than its spelling: "v" takes three bytes with its quotes,
      // and its value two with the NUL.
      ASSERT_LE(item.key_offset + item.key_size, size);
      ASSERT_LE(item.value_offset + item.value_size, size);
      ASSERT_NE(FindProfileItem(profile, item.application, ProfileItemKey(profile, item)),
                kNoProfileItem);
    }
  }
}

// Keys in rising order ("Sorted") get their table at the first lookup, the
// others ("Big", falling) at load.
TEST(ParseProfileText, LookupsAreHashedOverManyItems) {
  std::string text = "[Big]\n";
  // Numbers without padding, counted down, so the keys do not come in rising order.
  for (int i = 99999; i >= 0; --i) text += "key" + std::to_string(i) + " = hex: 01\n";
  text += "[Small]\nkey5 = \"x\"\n[Sorted]\n";
  // Starting at 1000000 gives every number seven digits, so that the keys rise as text too.
  // Counted from 0, key10 would sort before key9 and break the order.
  for (int i = 0; i < 100000; ++i) text += "key" + std::to_string(1000000 + i) + " = hex: 02\n";
  ProfileData profile;
  ProfileParseError error;
  ASSERT_TRUE(ParseProfileText(text, &profile, &error));
  // 100000 in Big, one in Small and 100000 in Sorted.
  EXPECT_EQ(profile.items.size(), 200001u);
  // Skips of a few keys are found before the table exists, then any key.
  auto found_key = [&profile](const char* application, const std::string& key) {
    // The key of the item found is returned, not just whether there was one, so a lookup that
    // lands on the wrong item fails as well.
    uint32_t index = FindProfileItem(profile, application, key);
    if (index == kNoProfileItem) return std::string("(none)");
    return std::string(ProfileItemKey(profile, profile.items[index]));
  };
  // The steps are 1, 2 and 4 in turn: 0, 1, 3, 7, 8, 10, 14 and so on up to 59. This loop has to
  // stay ahead of the other lookups in Sorted, or the table would already be there.
  for (int i = 0; i < 60; i += 1 + i % 7) {
    std::string key = "key" + std::to_string(1000000 + i);
    EXPECT_EQ(found_key("Sorted", key), key);
  }
  // Begins at 0 again, behind the last key found above, and then jumps 997 keys at a time.
  for (int i = 0; i < 100000; i += 997) {
    std::string key = "key" + std::to_string(1000000 + i);
    EXPECT_EQ(found_key("Sorted", key), key);
  }
  // One less than the lowest number in Sorted; key100000 below is one more than the highest in
  // Big.
  EXPECT_EQ(FindProfileItem(profile, "Sorted", "key999999"), kNoProfileItem);
  for (int i = 0; i < 100000; i += 997) {
    std::string key = "key" + std::to_string(i);
    EXPECT_EQ(found_key("Big", key), key);
  }
  EXPECT_EQ(FindProfileItem(profile, "Big", "key100000"), kNoProfileItem);
  uint32_t small = FindProfileItem(profile, "Small", "key5");
  ASSERT_NE(small, kNoProfileItem);
  // Big has a key5 too, with the value 01, so the x shows that the lookup kept to its own
  // application.
  EXPECT_EQ(ProfileItemValue(profile, profile.items[small]), "x\0"s);
  // key6 exists in Big alone and must not be found through Small.
  EXPECT_EQ(FindProfileItem(profile, "Small", "key6"), kNoProfileItem);
  EXPECT_EQ(FindProfileItem(profile, "Missing", "key5"), kNoProfileItem);
}

// The sample configuration in examples/ must stay well-formed and hold what
// the demo backs up.
TEST(ParseProfileText, SampleConfigurationParses) {
  std::string source = __FILE__;
  // The root is whatever stands before tests/unit/ in the path this source was compiled under. If
  // that path is relative, the test has to run from the directory it starts at.
  std::string root = source.substr(0, source.rfind("tests/unit/"));
  for (const char* name : {"examples/system.prf", "examples/user.prf"}) {
    // Binary, so that the parser gets the line ends just as they are on disk.
    std::ifstream file(root + name, std::ios::binary);
    ASSERT_TRUE(file) << root + name;
    std::stringstream text;
    text << file.rdbuf();
    ProfileData profile;
    ProfileParseError error;
    EXPECT_TRUE(ParseProfileText(text.str(), &profile, &error))
        << name << ":" << error.line << ": " << error.reason;
  }
}

}  // namespace
