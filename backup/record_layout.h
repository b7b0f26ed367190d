// The backup file format: a sequence of records, each
//   source (2) | length (2) | data (length) | position (4)
// little-endian, position being the file offset of the position field itself.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSourceFieldSize = 2;
inline constexpr uint32_t kLengthFieldSize = 2;
inline constexpr uint32_t kPositionFieldSize = 4;
inline constexpr uint32_t kRecordOverhead =
    kSourceFieldSize + kLengthFieldSize + kPositionFieldSize;
inline constexpr uint32_t kMaxRecordData = UINT16_MAX;

enum RecordSource : uint16_t {
  kSourceSpooler = 0,  // spooler records and names
  kSourceUser = 1,     // user profile
  kSourceSystem = 2,   // system profile
};
