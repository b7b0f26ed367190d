// Address words of a spooler record, turned into offsets from its start.
#pragma once

#include <cstdint>
#include <span>

#include "text/little_endian.h"

// The offset that an address word holding word stands for in a record whose
// first byte lies at the 32-bit address base. A null word stays 0: a record
// holds several of them, and the restore side reads 0 as no text.
inline uint32_t AddressWordOffset(uint32_t word, uint32_t base) {
  return word == 0 ? 0 : word - base;
}

// Rewrites every little-endian address word at the byte offsets words of
// record (size bytes, first byte at base) as the offset of its target. Words
// that do not lie wholly inside the record are left alone.
inline void TurnAddressesIntoOffsets(uint8_t* record, uint32_t size, uint32_t base,
                                     std::span<const uint32_t> words) {
  constexpr uint32_t kWordSize = 4;
  for (uint32_t at : words) {
    if (at > size || size - at < kWordSize) continue;
    StoreLittleEndian32(record + at, AddressWordOffset(LoadLittleEndian32(record + at), base));
  }
}
