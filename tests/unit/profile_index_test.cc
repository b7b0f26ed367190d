#include "platform/profile_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/profile_reference.h"

namespace {

using namespace std::string_literals;

struct Item {
  std::string application;
  std::string key;
  std::string value;  // every byte, a string item's NUL included
};

// Every item of the index, applications in first appearance, keys in order.
std::vector<Item> ItemsOf(const ProfileIndex& index) {
  std::vector<Item> items;
  for (uint32_t application = 0; application < index.applications.size(); ++application) {
    std::string name(ProfileApplicationName(index, application));
    for (uint32_t i = FirstProfileItem(index, application); i != kNoProfileItem;
         i = NextProfileItem(index, i)) {
      items.push_back(
          {name, std::string(ProfileItemKey(index, i)), std::string(ProfileItemValue(index, i))});
    }
  }
  return items;
}

struct WellFormed {
  const char* name;
  std::string text;
  std::vector<Item> items;
};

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

TEST(BuildProfileIndex, WellFormedInputsGiveTheirItems) {
  for (const WellFormed& c : kWellFormed) {
    ProfileIndex index;
    ProfileParseError error;
    ASSERT_TRUE(BuildProfileIndex(c.text, &index, &error))
        << c.name << ": line " << error.line << ": " << error.reason;
    std::vector<Item> items = ItemsOf(index);
    ASSERT_EQ(items.size(), c.items.size()) << c.name;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].application, c.items[i].application) << c.name;
      EXPECT_EQ(items[i].key, c.items[i].key) << c.name;
      EXPECT_EQ(items[i].value, c.items[i].value) << c.name;
      uint32_t item = FindProfileItem(index, c.items[i].application, c.items[i].key);
      ASSERT_NE(item, kNoProfileItem) << c.name;
      EXPECT_EQ(ProfileItemValue(index, item).size(), c.items[i].value.size()) << c.name;
    }
  }
}

TEST(BuildProfileIndex, ItemsKeepTheirLines) {
  ProfileIndex index;
  ProfileParseError error;
  ASSERT_TRUE(BuildProfileIndex("# c\n[A]\r\n\na = hex:\n[B]\nb = \"x\"\n[A]\n\n c=hex: 01", &index,
                                &error));
  const std::pair<const char*, uint32_t> expected[] = {{"a", 4}, {"c", 9}};
  for (const auto& [key, line] : expected) {
    uint32_t item = FindProfileItem(index, "A", key);
    ASSERT_NE(item, kNoProfileItem) << key;
    EXPECT_EQ(ProfileItemLine(index, item), line) << key;
  }
  EXPECT_EQ(ProfileItemLine(index, FindProfileItem(index, "B", "b")), 6u);
}

// A repeated key is the first fault of its file when it comes before the
// first malformed line, whichever application and order it is found in.
TEST(BuildProfileIndex, RepeatedKeysAreTheFirstFaultBeforeAMalformedLine) {
  const struct {
    std::string text;
    uint32_t line;
  } cases[] = {
      {"[A]\nk = hex: 01\n[B]\nk = hex: 01\n[A]\nk = \"v\"\n", 6},
      {"[A]\n\"k\" = hex:\nk = hex:\n", 3},
      {"[A]\nk = hex:\nk = hex:\nbad\n", 3},
      {"[A]\na = hex:\nb = hex:\nc = hex:\nb = hex:\n", 5},
      {"[A]\nqueue.0001a = hex:\nqueue.0001b = hex:\nqueue.0002a = hex:\nqueue.0001b = hex:\n", 5},
      {"[A]\nkey01 = hex:\nkey02 = hex:\nkey01 = hex:\n", 4},
      {"[A]\nb = hex:\na = hex:\n[B]\nk = hex:\nk = hex:\n[A]\na = hex:\n", 6},
  };
  for (const auto& c : cases) {
    ProfileIndex index;
    ProfileParseError error;
    EXPECT_FALSE(BuildProfileIndex(c.text, &index, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.reason, "duplicate key") << c.text;
    EXPECT_TRUE(index.applications.empty()) << c.text;
  }
}

// Keys in rising order ("Sorted") get their table at the first lookup, the
// others ("Big", falling) at load.
TEST(BuildProfileIndex, LookupsAreHashedOverManyItems) {
  std::string text = "[Big]\n";
  for (int i = 99999; i >= 0; --i) text += "key" + std::to_string(i) + " = hex: 01\n";
  text += "[Small]\nkey5 = \"x\"\n[Sorted]\n";
  for (int i = 0; i < 100000; ++i) text += "key" + std::to_string(1000000 + i) + " = hex: 02\n";
  ProfileIndex index;
  ProfileParseError error;
  ASSERT_TRUE(BuildProfileIndex(text, &index, &error));
  EXPECT_EQ(index.items.size(), 200001u);
  // Skips of a few keys are found before the table exists, then any key.
  auto found_key = [&index](const char* application, const std::string& key) {
    uint32_t item = FindProfileItem(index, application, key);
    if (item == kNoProfileItem) return std::string("(none)");
    return std::string(ProfileItemKey(index, item));
  };
  for (int i = 0; i < 60; i += 1 + i % 7) {
    std::string key = "key" + std::to_string(1000000 + i);
    EXPECT_EQ(found_key("Sorted", key), key);
  }
  for (int i = 0; i < 100000; i += 997) {
    std::string key = "key" + std::to_string(1000000 + i);
    EXPECT_EQ(found_key("Sorted", key), key);
  }
  EXPECT_EQ(FindProfileItem(index, "Sorted", "key999999"), kNoProfileItem);
  for (int i = 0; i < 100000; i += 997) {
    std::string key = "key" + std::to_string(i);
    EXPECT_EQ(found_key("Big", key), key);
  }
  EXPECT_EQ(FindProfileItem(index, "Big", "key100000"), kNoProfileItem);
  uint32_t small = FindProfileItem(index, "Small", "key5");
  ASSERT_NE(small, kNoProfileItem);
  EXPECT_EQ(ProfileItemValue(index, small), "x\0"s);
  EXPECT_EQ(FindProfileItem(index, "Small", "key6"), kNoProfileItem);
  EXPECT_EQ(FindProfileItem(index, "Missing", "key5"), kNoProfileItem);
}

// A generated profile, its applications of every shape (rising and falling
// keys, small and large, repeated sections), looked up in random order
// against the reference reading: every item, and keys one byte off.
TEST(BuildProfileIndex, LookupsInRandomOrderAnswerAsTheReference) {
  std::mt19937 random(7);
  std::string text;
  for (int section = 0; section < 60; ++section) {
    text += "[App" + std::to_string(random() % 25) + "]\n";
    int items = random() % 4 == 0 ? 200 : 1 + random() % 12;
    for (int i = 0; i < items; ++i) {
      std::string key = "k" + std::to_string(random() % 5000);
      if (random() % 3 == 0) key = "\"" + key + "\\x82\"";
      text += key + " = hex: " + std::to_string(10 + random() % 90) + "\n";
    }
  }
  // Repeated keys are dropped until the text is well formed.
  for (;;) {
    ReferenceProfile reference = ReadReferenceProfile(text);
    if (reference.well_formed) break;
    size_t begin = 0;
    for (uint32_t line = 1; line < reference.fault_line; ++line) begin = text.find('\n', begin) + 1;
    text.erase(begin, text.find('\n', begin) + 1 - begin);
  }
  ReferenceProfile reference = ReadReferenceProfile(text);
  ASSERT_GT(reference.items.size(), 1000u);

  std::vector<std::pair<std::string, std::string>> lookups;
  for (const auto& [names, value] : reference.items) {
    lookups.push_back(names);
    lookups.emplace_back(names.first, names.second + "x");
    lookups.emplace_back(names.first + "x", names.second);
  }
  for (int round = 0; round < 3; ++round) {
    ProfileIndex index;
    ProfileParseError error;
    ASSERT_TRUE(BuildProfileIndex(text, &index, &error)) << error.line << ": " << error.reason;
    std::shuffle(lookups.begin(), lookups.end(), random);
    for (const auto& [application, key] : lookups) {
      auto expected = reference.items.find({application, key});
      uint32_t item = FindProfileItem(index, application, key);
      if (expected == reference.items.end()) {
        ASSERT_EQ(item, kNoProfileItem) << application << " " << key;
      } else {
        ASSERT_NE(item, kNoProfileItem) << application << " " << key;
        ASSERT_EQ(ProfileItemKey(index, item), key);
        ASSERT_EQ(ProfileItemValue(index, item), expected->second) << application << " " << key;
      }
    }
    for (const std::string& application : reference.applications) {
      uint32_t found = FindProfileApplication(index, application);
      ASSERT_NE(found, kNoProfileItem);
      std::vector<std::string> keys;
      for (uint32_t i = FirstProfileItem(index, found); i != kNoProfileItem;
           i = NextProfileItem(index, i))
        keys.emplace_back(ProfileItemKey(index, i));
      EXPECT_EQ(keys, reference.keys[application]);
    }
  }
}

// The sample configuration in examples/ must stay well-formed and hold what
// the demo backs up.
TEST(BuildProfileIndex, SampleConfigurationParses) {
  std::string source = __FILE__;
  std::string root = source.substr(0, source.rfind("tests/unit/"));
  for (const char* name : {"examples/system.prf", "examples/user.prf"}) {
    std::ifstream file(root + name, std::ios::binary);
    ASSERT_TRUE(file) << root + name;
    std::stringstream text;
    text << file.rdbuf();
    ProfileIndex index;
    ProfileParseError error;
    EXPECT_TRUE(BuildProfileIndex(text.str(), &index, &error))
        << name << ":" << error.line << ": " << error.reason;
  }
}

}  // namespace
