/*
 * Checks the JSON form of strings held in code page 850, and hex output in lowercase digits.
 */
#include "inspect/summary_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonString, EscapesQuotesControlsAndEveryNonAsciiCharacter) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The length 9 takes in the final NUL, which must be escaped as well.
  EXPECT_EQ(JsonString(std::string("\b\f\n\r\t\x01\x1f\x7f\0", 9)),
            "\"\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\\u0000\"");
  // e acute, the box-drawing line, the no-break space.
  EXPECT_EQ(JsonString("\x82\xc4\xff"), "\"\\u00e9\\u2500\\u00a0\"");
  EXPECT_EQ(CodePage850ToUnicode('A'), 0x41u);
  EXPECT_EQ(HexString(std::string("\x00\xab\x0f", 3)), "00ab0f");
}

}  // namespace
