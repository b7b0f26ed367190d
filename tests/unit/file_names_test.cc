/*
 * Checks how BackupFileName joins printer and queue into one file name: bytes that need it become
 * %XX escapes, and a name that would pass 255 bytes is cut and given a digest to stay distinct.
 */
#include "backup_all/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "host/digest.h"

namespace {

// The digest is taken over the raw names, before escaping. Its first 16 digits, the "~" and ".bak"
// add 21 bytes to the kept part.
std::string Shortened(const std::string& kept, const std::string& printer,
                      const std::string& queue) {
  std::string digest;
  EXPECT_TRUE(Sha256Hex(printer + "." + queue, &digest));
  return kept + "~" + digest.substr(0, 16) + ".bak";
}

TEST(BackupFileName, EscapesAndShortensWithoutCuttingAnEscape) {
  struct Case {
    std::string printer, queue, expected;
  };
  const std::string longest(125, 'a');  // 125 + 1 + 125 + 4 = 255 bytes: kept whole
  const Case cases[] = {
      {"Plotter", "PlotQ", "Plotter.PlotQ.bak"},
      {"Front Desk", "a.b", "Front%20Desk.a%2Eb.bak"},
      {"A_z-9", "%~\x82\x01", "A_z-9.%25%7E%82%01.bak"},
      {longest, longest, longest + "." + longest + ".bak"},
      {longest, longest + "b", ""},  // one byte more
      // The 200th byte is the escape's '%', then its first digit: cut before it.
      {std::string(199, 'c') + " ", std::string(60, 'q'), ""},
      {std::string(198, 'c') + " ", std::string(60, 'q'), ""},
      {std::string(197, 'c') + " ", std::string(60, 'q'), ""},
  };
  // Runs parallel to cases by index; it is empty where the expected name is spelled out. At most
  // 200 bytes are kept: 125 + 1 + 74 for the long pair. With 197 letters the escape ends exactly
  // at byte 200 and stays whole.
  const std::string kept[] = {"",
                              "",
                              "",
                              "",
                              longest + "." + std::string(74, 'a'),
                              std::string(199, 'c'),
                              std::string(198, 'c'),
                              std::string(197, 'c') + "%20"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string expected = c.expected.empty() ? Shortened(kept[i], c.printer, c.queue) : c.expected;
    std::string name;
    ASSERT_TRUE(BackupFileName(c.printer, c.queue, &name));
    EXPECT_EQ(name, expected) << i;
    EXPECT_LE(name.size(), 255u) << i;
  }
}

}  // namespace
