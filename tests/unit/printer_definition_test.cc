/*
 * Checks with tables how a printer definition such as "LPT1;D,E;Q,R;" is cut at its semicolons,
 * and how the comma lists inside it are walked and searched. WalkEntries hands a list's entries to
 * a visit until one returns true; the queue and driver lookups are set side by side because they
 * treat empty entries differently.
 */
#include "printsys/printer_definition.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(SplitPrinterDefinition, FindsTheFirstThreeSemicolonsUpToTheNul) {
  struct {
    std::string definition;
    size_t semicolons;
    const char* port;
    const char* drivers;  // shown when there are two ';' or more
    const char* queues;   // shown, with the comment, for a device
    const char* comment;
  } const cases[] = {
      {"", 0, "", "", "", ""},
      {"LPT1", 0, "", "", "", ""},
      {"LPT1;D", 1, "LPT1", "", "", ""},
      {"LPT1;D,E;Q", 2, "LPT1", "D,E", "", ""},
      {"LPT1;D,E;Q,R;", 3, "LPT1", "D,E", "Q,R", ""},
      {";;;", 3, "", "", "", ""},
      {"L;D;Q;room 4;spare;more", 3, "L", "D", "Q", "room 4"},
      {"L;D;Q;a,b", 3, "L", "D", "Q", "a,b"},
      {"L;D;Q\0;x;y"s, 2, "L", "D", "", ""},  // the definition ends at its NUL
  };
  for (const auto& c : cases) {
    PrinterDefinition split = SplitPrinterDefinition(c.definition);
    SCOPED_TRACE(c.definition);
    // The count stops at three: "L;D;Q;room 4;spare;more" has five semicolons and gives 3, its
    // comment ending at the fourth.
    ASSERT_EQ(split.semicolons, c.semicolons);
    EXPECT_EQ(split.IsDevice(), c.semicolons == 3);
    // A part is asked for only when enough semicolons were found; below that the table's "" is a
    // filler, not an expected value.
    if (split.semicolons >= 1) {
      EXPECT_EQ(split.Port(), c.port);
    }
    if (split.semicolons >= 2) {
      EXPECT_EQ(split.Drivers(), c.drivers);
    }
    if (split.IsDevice()) {
      EXPECT_EQ(split.Queues(), c.queues);
      EXPECT_EQ(split.Comment(), c.comment);
    }
  }
}

std::vector<std::string> Entries(std::string_view list, EmptyEntries empty) {
  std::vector<std::string> entries;
  WalkEntries(list, empty, [&entries](std::string_view entry) {
    entries.emplace_back(entry);
    // False means the entry was not taken, so the walk goes on to the end of the list.
    return false;
  });
  return entries;
}

TEST(WalkEntries, EmptyEntriesSkippedOrComparedAsAsked) {
  using List = std::vector<std::string>;
  struct {
    const char* list;
    List skipped;
    // Commas plus one: ",Q,,R," has four commas and gives five entries, and "" gives one.
    List compared;
  } const cases[] = {
      {"", {}, {""}},
      {"Q", {"Q"}, {"Q"}},
      {"Q,R", {"Q", "R"}, {"Q", "R"}},
      {",", {}, {"", ""}},
      {",Q,,R,", {"Q", "R"}, {"", "Q", "", "R", ""}},
      {" Q ,r", {" Q ", "r"}, {" Q ", "r"}},  // nothing is trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Entries(c.list, EmptyEntries::kSkipped), c.skipped) << c.list;
    EXPECT_EQ(Entries(c.list, EmptyEntries::kCompared), c.compared) << c.list;
  }
  // The walk stops at the first entry the visit takes.
  int visits = 0;
  EXPECT_TRUE(WalkEntries("A,B,C", EmptyEntries::kCompared, [&](std::string_view entry) {
    ++visits;
    return entry == "B";
  }));
  EXPECT_EQ(visits, 2);
}

TEST(ListHolds, QueuesSkipEmptyEntriesDriversCompareThem) {
  EXPECT_TRUE(QueueListHolds(",,Q,", "Q"));
  EXPECT_FALSE(QueueListHolds("Q,R", "q"));
  EXPECT_FALSE(QueueListHolds("QQ,R", "Q"));
  EXPECT_FALSE(QueueListHolds(",Q,", ""));
  EXPECT_FALSE(QueueListHolds("", ""));
  // An empty driver list counts as one empty entry, which an empty name matches.
  EXPECT_TRUE(DriverListHolds("", ""));
  EXPECT_TRUE(DriverListHolds("D,", ""));
  EXPECT_FALSE(DriverListHolds("D", ""));
  EXPECT_TRUE(DriverListHolds("D,E", "E"));
  EXPECT_FALSE(DriverListHolds("D,E", "D,E"));
  // The default is whatever stands before the first comma, even nothing; the walk that skips empty
  // entries would have found Q.
  EXPECT_EQ(DefaultQueue(",Q"), "");
  EXPECT_EQ(DefaultQueue("Q,R"), "Q");
  EXPECT_EQ(DefaultQueue("Q"), "Q");
}

}  // namespace
