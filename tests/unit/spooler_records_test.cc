#include "printsys/spooler_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

void Store(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Load(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24;
}

TEST(AddressWordOffset, TurnsAddressesIntoOffsets) {
  struct Case {
    uint32_t word, base, offset;
  } const cases[] = {
      {0x10000 + 44, 0x10000, 44},   // a target behind the fixed part
      {0x10000, 0x10000, 0},         // the record's own first byte
      {0, 0x10000, 0},               // a null address
      {0, 0xFFFFFFF0, 0},            // null even where 0 - base would fall inside
      {0x0000000C, 0xFFFFFFF8, 20},  // the subtraction wraps like the addresses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << c.base);
    EXPECT_EQ(AddressWordOffset(c.word, c.base), c.offset);
  }
}

TEST(TurnAddressesIntoOffsets, RewritesOnlyTheListedWordsInsideTheRecord) {
  std::array<uint8_t, 12> record{};
  Store(&record[0], 0x2000 + 8);
  Store(&record[4], 0x2000 + 10);  // not listed: stays an address
  Store(&record[8], 0);
  const std::array<uint32_t, 3> words = {0, 8, 10};  // 10 would run past the end
  TurnAddressesIntoOffsets(record.data(), record.size(), 0x2000, words);
  EXPECT_EQ(Load(&record[0]), 8u);
  EXPECT_EQ(Load(&record[4]), 0x2000u + 10);
  EXPECT_EQ(Load(&record[8]), 0u);
}

}  // namespace
