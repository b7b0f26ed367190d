/*
 * Calls __ERR in a child process, because a nonzero condition ends the process, and checks the
 * printed line and the exit status.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/catalogue.h"
#include "child_process.h"

namespace {

TEST(Err, ConditionZeroPrintsNothingAndReturns) {
  ChildResult result = RunInChild([] {
    InitPgm();
    __ERR(0, 7);
  });
  EXPECT_EQ(result.output, "");
  // This 0 comes from RunInChild after its body returns, so it proves that __ERR came back.
  EXPECT_EQ(result.status, 0);
}

TEST(Err, PrintsOneLineThenEndsWithStatusOne) {
  // Numbers are padded to two digits but never cut: 7 gives #07, 65535 gives #65535. Both 0 and
  // numbers from 22 up fall back to the unknown text.
  const struct {
    uint16_t number;
    const char* line;
  } cases[] = {
      {7, "Error #07: Can't open output file\n"},
      {1, "Error #01: Can't find printer. Check, if the printer exists\n"},
      {21, "Error #21: Can't write ini information to output file\n"},
      {22, "Error #22: Unknown error\n"},
      {100, "Error #100: Unknown error\n"},
      {65535, "Error #65535: Unknown error\n"},
      {0, "Error #00: Unknown error\n"},
  };
  for (const auto& c : cases) {
    ChildResult result = RunInChild([&] {
      InitPgm();
      __ERR(1, c.number);
    });
    EXPECT_EQ(result.output, c.line) << c.number;
    EXPECT_EQ(result.status, 1) << c.number;
  }
}

}  // namespace
