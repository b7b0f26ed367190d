/*
 * Checks that a text is copied with its NUL while the returned length leaves it out, and that 0
 * means failure.
 */
#include "printsys/resources.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GetResourceText, CopiesTextWithItsNul) {
  char text[260];
  ASSERT_EQ(GetResourceText(33, text, sizeof text), 75u);
  EXPECT_STREQ(text, "                     if you don't specify a queue, the default one is taken");
  ASSERT_EQ(GetResourceText(36, text, sizeof text), 29u);
  EXPECT_STREQ(text, "Printer\t\tQueue\t\tDevice Driver");
}

TEST(GetResourceText, FailsForUnknownIdsAndTextsThatDoNotFit) {
  char text[260];
  // The ids run from 1 to 41, so 0 and 42 lie just outside on either side.
  EXPECT_EQ(GetResourceText(0, text, sizeof text), 0u);
  EXPECT_EQ(GetResourceText(42, text, sizeof text), 0u);
  // "Orlenby" needs 8 bytes with its NUL.
  EXPECT_EQ(GetResourceText(34, text, 7), 0u);
  EXPECT_EQ(GetResourceText(34, text, 8), 7u);
}

TEST(GetResourceText, HoldsEveryIdFromOneTo41) {
  char text[260];
  for (uint32_t id = 1; id <= 41; ++id) EXPECT_GT(GetResourceText(id, text, sizeof text), 0u) << id;
}
