#include "platform/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace {

struct Record {
  uint32_t a;
  uint64_t b;
};

// A table that outgrows its start on the heap moves to its reserved block
// with every record it held, and refuses one past its most.
TEST(ReservedTable, KeepsItsRecordsUpToItsMostAndRefusesMore) {
  constexpr size_t kMost = 100000;  // far beyond the start on the heap
  ReservedTable<Record> table(kMost);
  for (uint32_t i = 0; i < kMost; ++i) EXPECT_EQ(table.Add({i, uint64_t{i} * 3}).a, i);
  EXPECT_THROW(table.Add({0, 0}), std::bad_alloc);
  ASSERT_EQ(table.size(), kMost);
  for (uint32_t i = 0; i < kMost; ++i) {
    ASSERT_EQ(table[i].a, i);
    ASSERT_EQ(table[i].b, uint64_t{i} * 3);
  }
  ReservedTable<Record> small(2);
  small.Add({1, 1});
  small.Add({2, 2});
  EXPECT_THROW(small.Add({3, 3}), std::bad_alloc);
  EXPECT_EQ(small[1].b, 2u);
}

}  // namespace
