#include "printsys/profile_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The whole index and the compact one that keeps names and values alone:
// both read a text alike.
using Builder = bool (*)(std::string_view, ProfileIndex*, ProfileParseError*);
const std::pair<const char*, Builder> kBuilders[] = {
    {"whole", static_cast<Builder>(BuildProfileIndex)},
    {"compact", BuildCompactProfileIndex},
};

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
  for (const auto& [built, build] : kBuilders)
    for (const WellFormed& c : kWellFormed) {
      SCOPED_TRACE(built);
      ProfileIndex index;
      ProfileParseError error;
      ASSERT_TRUE(build(c.text, &index, &error))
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
  for (const auto& [built, build] : kBuilders) {
    SCOPED_TRACE(built);
    ProfileIndex index;
    ProfileParseError error;
    ASSERT_TRUE(build("# c\n[A]\r\n\na = hex:\n[B]\nb = \"x\"\n[A]\n\n c=hex: 01", &index, &error));
    const std::pair<const char*, uint32_t> expected[] = {{"a", 4}, {"c", 9}};
    for (const auto& [key, line] : expected) {
      uint32_t item = FindProfileItem(index, "A", key);
      ASSERT_NE(item, kNoProfileItem) << key;
      EXPECT_EQ(ProfileItemLine(index, item), line) << key;
    }
    EXPECT_EQ(ProfileItemLine(index, FindProfileItem(index, "B", "b")), 6u);
  }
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
  for (const auto& [built, build] : kBuilders)
    for (const auto& c : cases) {
      SCOPED_TRACE(built);
      ProfileIndex index;
      ProfileParseError error;
      EXPECT_FALSE(build(c.text, &index, &error)) << c.text;
      EXPECT_EQ(error.line, c.line) << c.text;
      EXPECT_EQ(error.reason, "duplicate key") << c.text;
      EXPECT_TRUE(index.applications.empty()) << c.text;
    }
}

// A malformed line is the same fault, at the same line, in both indexes.
TEST(BuildProfileIndex, TheCompactIndexFindsTheFaultsOfTheWholeOne) {
  const std::string cases[] = {
      "[A]\nbad\n",
      "[A\nk = hex: 01\n",
      "k = hex: 01\n",
      "[A]\r\nk = hex: 01\r\nk2 = \"open\r\n",
      "[A]\nk = hex: 0\n",
      "[A]\nk = \"a\0b\"\n"s,
      "[A]\nk = hex: 01\n[B]\nx = zz",
      "[A]\nk = hex: 01\nk = hex: 02\n[B\n",
      std::string(300, '[') + "\n",
  };
  for (const std::string& text : cases) {
    ProfileIndex whole, compact;
    ProfileParseError whole_error, compact_error;
    ASSERT_FALSE(BuildProfileIndex(text, &whole, &whole_error)) << text;
    EXPECT_FALSE(BuildCompactProfileIndex(text, &compact, &compact_error)) << text;
    EXPECT_EQ(compact_error.line, whole_error.line) << text;
    EXPECT_EQ(compact_error.reason, whole_error.reason) << text;
    EXPECT_TRUE(compact.applications.empty()) << text;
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

// The key hash as it was before it was keyed: fixed, so that its collisions
// can be worked out beforehand.
uint64_t UnkeyedHash(std::string_view key) {
  const char* at = key.data();
  size_t left = key.size();
  uint64_t h = left * 0x9E3779B97F4A7C15ull;
  for (; left > 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    h = (h ^ word) * 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
  }
  uint64_t last = 0;
  if (left >= 4) {
    uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + left - 4, 4);
    last = uint64_t{high} << 32 | low;
  } else if (left > 0) {
    last = uint64_t{static_cast<unsigned char>(at[0])} |
           uint64_t{static_cast<unsigned char>(at[left / 2])} << 8 |
           uint64_t{static_cast<unsigned char>(at[left - 1])} << 16;
  }
  h ^= last;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Names of 16 bytes that all share one unkeyed hash, by its inversion: the
// first word is free, and the second is xored into the state that the
// first left, just before the finishing mix; choosing it as that state xor a
// fixed word gives every name the same state there, so the same hash.
std::vector<std::string> CollidingNames(size_t count) {
  constexpr uint64_t kTarget = 0x5A5A5A5A5A5A5A5Aull;
  std::vector<std::string> names;
  for (uint64_t n = 0; names.size() < count; ++n) {
    std::string name = "K" + std::to_string(10000000 + n).substr(1);
    uint64_t first;
    std::memcpy(&first, name.data(), 8);
    uint64_t state = (16 * 0x9E3779B97F4A7C15ull ^ first) * 0xD6E8FEB86659FD93ull;
    state ^= state >> 32;
    uint64_t second = state ^ kTarget;
    name.resize(16);
    std::memcpy(name.data() + 8, &second, 8);
    if (name.find('\0') == std::string::npos) names.push_back(name);
  }
  return names;
}

std::string Quoted(std::string_view name) {
  std::string quoted = "\"";
  for (unsigned char c : name) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", c);
    quoted += escape;
  }
  return quoted + "\"";
}

// Keys and section names made to share a slot under a fixed hash: with the
// hash keyed at each run they spread, so that no name takes more than a few
// probes (a load that took them all in one chain would be quadratic).
TEST(BuildProfileIndex, NamesCraftedToCollideSpreadOverTheirTables) {
  const std::vector<std::string> names = CollidingNames(3000);
  for (const std::string& name : names) ASSERT_EQ(UnkeyedHash(name), UnkeyedHash(names[0]));
  std::string keys = "[Crafted]\n", sections;
  // Falling keys: their table is built at load.
  for (auto name = names.rbegin(); name != names.rend(); ++name)
    keys += Quoted(*name) + " = hex: 01\n";
  for (const std::string& name : names) sections += "[" + Quoted(name) + "]\nk = hex: 02\n";
  for (bool as_keys : {true, false}) {
    ProfileIndex index;
    ProfileParseError error;
    ASSERT_TRUE(BuildProfileIndex(as_keys ? keys : sections, &index, &error))
        << error.line << ": " << error.reason;
    for (const std::string& name : names) {
      uint32_t item =
          as_keys ? FindProfileItem(index, "Crafted", name) : FindProfileItem(index, name, "k");
      ASSERT_NE(item, kNoProfileItem);
    }
    EXPECT_LT(LongestProfileProbe(index), 32u);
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
