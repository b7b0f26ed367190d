#include "text/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Fields of each width, read from char bytes (high bytes must not spread
// their sign) and written back byte for byte.
TEST(LittleEndian, LoadsAndStoresFieldsLowestByteFirst) {
  struct Case {
    std::string bytes;
    uint32_t value;
  } const cases[] = {
      {"\x01", 0x01},
      {"\x34\x12", 0x1234},
      {"\xff\x80", 0x80ff},
      {"\x01\x02\x03", 0x030201},
      {"\x78\x56\x34\x12", 0x12345678},
      {"\x80\xff\xfe\xfd", 0xfdfeff80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto size = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(LoadLittleEndian(c.bytes.data(), size), c.value);
    std::string stored(size + 1, '\x55');
    StoreLittleEndian(stored.data(), c.value, size);
    EXPECT_EQ(stored, c.bytes + '\x55');  // the byte after the field untouched
  }
  unsigned char word[4] = {};
  StoreLittleEndian32(word, 0xA1B2C3D4);
  EXPECT_EQ(word[0], 0xD4);
  EXPECT_EQ(word[3], 0xA1);
  EXPECT_EQ(LoadLittleEndian32(word), 0xA1B2C3D4u);
  StoreLittleEndian16(word, 0xBEEF);
  EXPECT_EQ(LoadLittleEndian16(word), 0xBEEF);
  EXPECT_EQ(word[0], 0xEF);
  EXPECT_EQ(word[2], 0xB2);  // past the 16-bit value
}

}  // namespace
