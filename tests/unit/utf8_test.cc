/*
 * Checks that well-formed UTF-8 passes unchanged and that bytes outside a well-formed sequence are
 * replaced one by one.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One U+FFFD for each ill-formed byte, never one for a run of them.
TEST(Utf8, EachIllFormedByteIsOneReplacement) {
  // U+FFFD in UTF-8. The upper limit is tried from both sides: F4 8F BF BF is U+10FFFF and stays,
  // while F4 90 80 80 would be U+110000 and gives four of these. C0 AF would be a slash spread
  // over two bytes, and ED A0 80 the surrogate U+D800.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes, expected;
  } cases[] = {
      {"ASCII", "plot.bak", "plot.bak"},
      {"valid two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"continuation bytes in a row", "\x80\xBF", r + r},
      {"a truncated three-byte sequence", "p\xE2\x82x", "p" + r + r + "x"},
      {"a truncated sequence at the end", "p\xF0\x9F\x98", "p" + r + r + r},
      {"a lead byte before another lead", "\xC3\xC3\xA9", r + "\xC3\xA9"},
      {"overlong two bytes", "\xC0\xAF\xC1\xBF", r + r + r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"bytes no sequence starts with", "\xF5\xFF", r + r},
      {"a NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8EachIllFormedByteReplaced(c.bytes), c.expected) << c.name;
}

}  // namespace
