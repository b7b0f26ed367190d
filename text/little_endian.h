// Little-endian values in bytes, as the backup file and the spooler's
// records hold them: fields of 1 to 4 bytes, and 16- and 32-bit values.
#pragma once

#include <cstdint>

// The value of the size bytes (1 to 4) at at, lowest byte first.
inline uint32_t LoadLittleEndian(const void* at, uint32_t size) {
  const auto* bytes = static_cast<const unsigned char*>(at);
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

// Stores the low size bytes (1 to 4) of value at at, lowest byte first.
inline void StoreLittleEndian(void* at, uint32_t value, uint32_t size) {
  auto* bytes = static_cast<unsigned char*>(at);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint16_t LoadLittleEndian16(const void* at) {
  return static_cast<uint16_t>(LoadLittleEndian(at, 2));
}

inline uint32_t LoadLittleEndian32(const void* at) { return LoadLittleEndian(at, 4); }

inline void StoreLittleEndian16(void* at, uint16_t value) { StoreLittleEndian(at, value, 2); }

inline void StoreLittleEndian32(void* at, uint32_t value) { StoreLittleEndian(at, value, 4); }
