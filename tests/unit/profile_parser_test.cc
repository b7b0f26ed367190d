/*
 * Checks the profile parser and the index built on it, first against exact entries and faults and
 * then against random input. Parse collects what the parser hands to its callback as owned Entry
 * values, so that whole results can be compared at once. The table of malformed texts goes through
 * both the parser and BuildProfileIndex, which have to agree on line and reason. The last two
 * tests feed the index from heap blocks of exactly the input's size, and the random one compares
 * the outcome with ReadReferenceProfile.
 */
#include "printsys/profile_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "printsys/profile_index.h"
#include "tests/profile_reference.h"

namespace {

using namespace std::string_literals;

// An entry as the parser handed it on, copied out of the text.
struct Entry {
  bool is_section;
  // Counts from 1 over all lines of the text, so comments and blank lines advance it too.
  uint32_t line;
  std::string name;
  std::string value;
  bool string_value;
  std::string line_bytes;  // the text between line_begin and line_end
  bool operator==(const Entry&) const = default;
};

// Lets a failed comparison print the entries field by field instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << (e.is_section ? "section " : "item ") << e.line << " [" << e.name << "] ["
             << e.value << "] " << e.string_value << " [" << e.line_bytes << "]";
}

// Parses a private copy because the parser decodes inside the buffer it is given. The name and
// value are copied into strings within the callback, since they refer to that buffer, which is
// gone when this returns. Entries handed on before a fault stay in the vector even when the result
// is false.
bool Parse(const std::string& text, std::vector<Entry>* entries, ProfileParseError* error) {
  std::string copy = text;
  // The spans are taken from the text before it is decoded.
  return ParseProfileLines(
      copy.data(), copy.size(),
      [&](const ProfileEntry& e) {
        entries->push_back({e.is_section, e.line, std::string(e.name), std::string(e.value),
                            e.string_value, text.substr(e.line_begin, e.line_end - e.line_begin)});
      },
      error);
}

TEST(ParseProfileLines, HandsOnEveryHeaderAndItemWithItsLineAndSpan) {
  const std::string text =
      "# comment\n"
      "  [ A ]  \r\n"
      "k = \"a\\x41\\\"\"\n"
      "\n"
      "\"q \\\\\"=hex: 0a 0B\r\n"
      "[A]\n"
      "z = hex:";
  std::vector<Entry> entries;
  ProfileParseError error;
  ASSERT_TRUE(Parse(text, &entries, &error)) << error.line << ": " << error.reason;
  const std::vector<Entry> expected = {
      {true, 2, "A", "", false, "  [ A ]  \r\n"},
      {false, 3, "k", "aA\"\0"s, true, "k = \"a\\x41\\\"\"\n"},
      {false, 5, "q \\", "\x0a\x0b", false, "\"q \\\\\"=hex: 0a 0B\r\n"},
      {true, 6, "A", "", false, "[A]\n"},
      {false, 7, "z", "", false, "z = hex:"},
  };
  EXPECT_EQ(entries, expected);
}

TEST(ParseProfileLines, DuplicateKeysAreHandedOnBoth) {
  std::vector<Entry> entries;
  ProfileParseError error;
  ASSERT_TRUE(Parse("[A]\nk = hex:\nk = hex: 01\n", &entries, &error));
  // The header is an entry too, so the two items are at positions 1 and 2. Refusing the second k
  // is left to the index.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].value, "\x01");
}

struct Malformed {
  std::string text;
  uint32_t line;
  const char* reason;
};

// Each row holds one text, the line of its first fault and the exact reason. Texts with an
// embedded NUL need the s suffix, as a plain literal would be cut off there. Hex digits pair up
// only when adjacent: "0 1" has two digits but is refused as odd, whereas "0a 0B" gives two bytes.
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
    {"[A]\nk = hex:\nbad\nk = hex:\n", 3, "expected = after the name"},
    {"[A]\r\nk\x7f = hex:\r\n", 2, "expected = after the name"},
    // Lines of bytes that start nothing are named by what they hold.
    {"\0\0\0\n[A]\n"s, 1, "a NUL byte"},
    {"[A]\n  \0\n"s, 2, "a NUL byte"},
    {"[\0]\n"s, 1, "a NUL byte"},
    {"\r\n\r\r\n[A]\n", 2, "a CR not before LF"},
    {"[A]\n\r\r\n", 2, "a CR not before LF"},
    {"[A]\nk = hex:\n\r", 3, "a CR not before LF"},
    {"[A]\n\x1b[2J\n", 2, "a control byte \\x1b"},
    {"\x7f\n", 1, "a control byte \\x7f"},
};

// The parser names the line and the reason; the index, which parses through
// it, reports the same and keeps nothing.
TEST(ParseProfileLines, MalformedInputsNameTheirLineAndReason) {
  for (const Malformed& c : kMalformed) {
    std::vector<Entry> entries;
    ProfileParseError error;
    EXPECT_FALSE(Parse(c.text, &entries, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.reason, c.reason) << c.text;
    ProfileIndex index;
    ProfileParseError index_error;
    EXPECT_FALSE(BuildProfileIndex(c.text, &index, &index_error)) << c.text;
    EXPECT_EQ(index_error.line, c.line) << c.text;
    EXPECT_EQ(index_error.reason, c.reason) << c.text;
    EXPECT_TRUE(index.applications.empty()) << c.text;
  }
}

// The block has no terminator and no slack, so the byte after the input is already outside the
// allocation. A size of 0 is fine: new returns a non-null pointer and nothing is copied.
LargeText ExactCopy(const std::string& text, size_t size) {
  LargeText copy(new char[size]);
  std::memcpy(copy.get(), text.data(), size);
  return copy;
}

// Every prefix of a text is parsed from an exact-size copy, so a read past
// the end shows under the address sanitizer.
TEST(ParseProfileLines, NeverReadsPastTheInput) {
  const std::string text =
      "[\"A\\x41\"]\r\nk = \"a\\\\b\\x41\\\"\"\n\"q\\x\" = hex: 0a 0B\nz = hex:\n# c\n[B]\nx=\"\"";
  // Runs from the empty text to the whole one, cutting inside escapes, hex pairs and the CR LF
  // pair. The result is ignored because a prefix may be well formed or not; the reads themselves
  // are what is tested.
  for (size_t n = 0; n <= text.size(); ++n) {
    ProfileIndex index;
    ProfileParseError error;
    BuildProfileIndex(ExactCopy(text, n), n, &index, &error);
  }
}

// Random byte strings, mostly of the format's own characters, each from an
// exact-size copy: no crash, no read past the input, and the index takes or
// refuses each as the reference reading does, at the same line; what it
// takes lies inside the text and is found again.
TEST(ParseProfileLines, RandomBytesAreTakenOrRefusedAsTheReferenceReadsThem) {
  // The fixed seed makes a failing round repeatable, and the standard fixes the sequence of
  // mt19937 on every platform.
  std::mt19937 random(20260101);
  const std::string alphabet = "[]\"\\x0aFg=# \t\r\nhex:\x7f\x82;,ab"s + '\0';
  for (int round = 0; round < 20000; ++round) {
    size_t size = random() % 48;
    std::string text(size, '\0');
    // About one byte in eight is drawn from all values, so bytes outside the alphabet turn up as
    // well.
    for (char& c : text)
      c = random() % 8 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    ReferenceProfile reference = ReadReferenceProfile(text);
    ProfileIndex index;
    ProfileParseError error;
    bool built = BuildProfileIndex(ExactCopy(text, size), size, &index, &error);
    ASSERT_EQ(built, reference.well_formed) << testing::PrintToString(text);
    if (!built) {
      // The reference supplies a line but its reason is not compared, so for the reason it is
      // enough that one is given.
      ASSERT_EQ(error.line, reference.fault_line) << testing::PrintToString(text);
      ASSERT_FALSE(error.reason.empty());
      continue;
    }
    for (uint32_t item = 0; item < index.items.size(); ++item) {
      std::string_view key = ProfileItemKey(index, item), value = ProfileItemValue(index, item);
      // An end equal to the end of the text is allowed, as a view may reach up to the last byte.
      ASSERT_LE(key.data() + key.size(), index.text.get() + size);
      ASSERT_LE(value.data() + value.size(), index.text.get() + size);
    }
    for (const auto& [names, value] : reference.items) {
      uint32_t item = FindProfileItem(index, names.first, names.second);
      ASSERT_NE(item, kNoProfileItem) << testing::PrintToString(text);
      ASSERT_EQ(ProfileItemValue(index, item), value) << testing::PrintToString(text);
    }
  }
}

}  // namespace
