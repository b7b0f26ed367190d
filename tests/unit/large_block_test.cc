#include "host/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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

// Blocks smaller than a huge page share huge pages, never overlap, and keep
// their bytes however the others are taken and released; a released block's
// room is taken again.
TEST(LargeBlock, SmallerThanAHugePageShareOneAndKeepTheirBytes) {
  auto page_of = [](void* block) { return reinterpret_cast<uintptr_t>(block) / kHugePageSize; };
  struct Taken {
    char* block;
    size_t size;
    char fill;
  };
  std::vector<Taken> taken;
  auto take = [&](size_t size) {
    auto* block = static_cast<char*>(AllocateLargeBlock(size));
    char fill = static_cast<char>('a' + taken.size());
    std::memset(block, fill, size);
    taken.push_back({block, size, fill});
  };
  auto check = [&] {
    for (const Taken& t : taken)
      for (size_t at = 0; at < t.size; at += 4093) ASSERT_EQ(t.block[at], t.fill);
  };
  take(kLargeBlockThreshold);
  take(kLargeBlockThreshold + 1);
  EXPECT_EQ(page_of(taken[0].block), page_of(taken[1].block));
  take(kHugePageSize - 64);  // does not fit beside them: a page of its own
  take(3 * kHugePageSize);   // mapped on its own
  take(kHugePageSize / 2);
  check();
  // Release out of order, then take again: no block overlaps one still held.
  ReleaseLargeBlock(taken[1].block, taken[1].size);
  ReleaseLargeBlock(taken[2].block, taken[2].size);
  taken.erase(taken.begin() + 1, taken.begin() + 3);
  take(kLargeBlockThreshold);
  take(kHugePageSize - 64);
  check();
  for (const Taken& t : taken) ReleaseLargeBlock(t.block, t.size);
}

}  // namespace
