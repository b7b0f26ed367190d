// ConsolePrint gives, byte for byte, what printf gives for the same format:
// the formats it formats itself as well as those it hands to vsnprintf. The
// escaping of control bytes, whole and in pieces.
#include "host/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "text/format.h"

namespace {

// All three texts are passed whatever the format uses; printf ignores surplus arguments.
struct Case {
  const char* format;
  const char* a;
  const char* b;
  const char* c;
};

// Has to stand before kStringFormats, which takes its c_str() while the file's globals are
// initialized in order of definition.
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

// The flush is needed because RunInChild ends the child with _exit, which writes out no pending
// text. Status 0 shows that print returned normally.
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
    // snprintf returns the untruncated length, so a new case must stay below 1024 bytes; the
    // longest now gives 301.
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
  // 300 + 7 + 300 = 607 bytes.
  std::string expected = kLong + " 12345 " + kLong;
  EXPECT_EQ(Printed([] { ConsolePrint("%s %d %s", kLong.c_str(), 12345, kLong.c_str()); }),
            expected);
  // Three calls in one child also show that their pieces come out in call order: "a", "bc|e", "f
  // |".
  EXPECT_EQ(Printed([] {
              ConsolePrint("%s", "a");
              ConsolePrint("%.2s|%c", "bcd", 'e');
              ConsolePrint("%-4s|", "f");
            }),
            "abc|ef   |");
}

// Long enough to cross every piece the escaping is done in, with escapes
// at every offset: "\x01" then "a", 1000 times.
std::string ManyControlBytes() {
  std::string text;
  // The letter is written as \x61 because a plain "a" after \x01 would be taken as another hex
  // digit.
  for (int i = 0; i < 1000; ++i) text += "\x01\x61";
  return text;
}

std::string ManyControlBytesEscaped() {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\\x01a";
  return text;
}

TEST(EscapeControlBytes, WritesControlBytesAsHexAndNothingElse) {
  // kept lists the control bytes to let through unchanged. 0x7f counts as a control byte, bytes
  // from 0x80 up do not, and a backslash is not doubled. The text with a NUL needs its length, 11,
  // spelled out.
  struct {
    std::string text, kept, escaped;
  } const cases[] = {
      {"plain \x80\xc4\xff text\\", "", "plain \x80\xc4\xff text\\"},
      {"Evil\x1b]0;T\x07\x1b[2J", "", "Evil\\x1b]0;T\\x07\\x1b[2J"},
      {std::string("a\0b\tc\nd\re\x1f\x7f", 11), "", "a\\x00b\\x09c\\x0ad\\x0de\\x1f\\x7f"},
      {"a\tb\nc\r\x7f", "\t\n", "a\tb\nc\\x0d\\x7f"},
      {"", "", ""},
      {ManyControlBytes(), "", ManyControlBytesEscaped()},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.text, c.kept), c.escaped) << c.text;
}

TEST(WriteDiagnosticLine, WritesOneEscapedLineOfAnyLength) {
  const std::string many = ManyControlBytes();
  ChildResult result = RunInChild([&many] {
    // RunInChild captures standard output only, so standard error is pointed at the same pipe.
    // Nothing is flushed afterwards: the line has to be out when the call returns.
    dup2(1, 2);
    WriteDiagnosticLine({"vestril: ", "x\ny", ":12: ", many});
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "vestril: x\\x0ay:12: " + ManyControlBytesEscaped() + "\n");
}

}  // namespace
