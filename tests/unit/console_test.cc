// ConsolePrint gives, byte for byte, what printf gives for the same format:
// the formats it formats itself as well as those it hands to vsnprintf.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_process.h"

namespace {

struct Case {
  const char* format;
  const char* a;
  const char* b;
  const char* c;
};

const std::string kLong(300, 'x');

const Case kStringFormats[] = {
    {"plain text, no conversion", "", "", ""},
    {"", "", "", ""},
    {"%-8s\t%-8s\t%s\n", "Plotter", "PlotQ", "LASER"},
    {"%-8s\t%-8s\t%s\n", "12345678", "", "---------"},
    {"%-8s\t%-8s\t%s\n", "A printer name longer than eight", "Q\x82\xC4", ""},
    {"%8s|%s|%3s", "right", "x", "toolong"},
    {"100%% of %s%%", "it", "", ""},
    {"%s%s%s", "\xC4\xC4", "", "\x01"},
    {"%-300s|", "pad me", "", ""},
    {"%s", kLong.c_str(), "", ""},
};

std::string Printed(const std::function<void()>& print) {
  ChildResult result = RunInChild([&print] {
    print();
    ConsoleFlush();
  });
  EXPECT_EQ(result.status, 0);
  return result.output;
}

TEST(ConsolePrint, StringFormatsMatchPrintf) {
  for (const Case& c : kStringFormats) {
    char expected[1024];
    int length = std::snprintf(expected, sizeof expected, c.format, c.a, c.b, c.c);
    ASSERT_GE(length, 0);
    EXPECT_EQ(Printed([&c] { ConsolePrint(c.format, c.a, c.b, c.c); }),
              std::string(expected, static_cast<size_t>(length)))
        << c.format;
  }
}

TEST(ConsolePrint, OtherFormatsMatchPrintfAtAnyLength) {
  EXPECT_EQ(Printed([] { ConsolePrint("Error #%02d: %s", 7, "Can't open output file"); }),
            "Error #07: Can't open output file");
  std::string expected = kLong + " 12345 " + kLong;
  EXPECT_EQ(Printed([] { ConsolePrint("%s %d %s", kLong.c_str(), 12345, kLong.c_str()); }),
            expected);
  EXPECT_EQ(Printed([] {
              ConsolePrint("%s", "a");
              ConsolePrint("%.2s|%c", "bcd", 'e');
              ConsolePrint("%-4s|", "f");
            }),
            "abc|ef   |");
}

}  // namespace
