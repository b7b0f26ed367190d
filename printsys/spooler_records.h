// The spooler's device and queue records at detail level 3: their layouts,
// their encoding as the spooler hands them out (address words holding the
// low 32 bits of their texts' addresses), the turn of those words into
// offsets as a backup keeps them, and the decoding of a record so kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Record layouts: byte offsets into the fixed part. Address words hold the low
// 32 bits of their target's address, 0 for an empty or missing text.
inline constexpr uint32_t kDeviceRecordFixedSize = 32;
inline constexpr uint32_t kDeviceName = 0;
inline constexpr uint32_t kDeviceUser = 4;
inline constexpr uint32_t kDevicePort = 8;
inline constexpr uint32_t kDeviceJobId = 12;   // 16 bits
inline constexpr uint32_t kDeviceStatus = 14;  // 16 bits
inline constexpr uint32_t kDeviceStatusText = 16;
inline constexpr uint32_t kDeviceComment = 20;
inline constexpr uint32_t kDeviceDrivers = 24;
inline constexpr uint32_t kDeviceTime = 28;     // 16 bits
inline constexpr uint32_t kDeviceTimeout = 30;  // 16 bits
inline constexpr uint16_t kDeviceTimeoutSeconds = 45;

inline constexpr uint32_t kQueueRecordFixedSize = 44;
inline constexpr uint32_t kQueueName = 0;
inline constexpr uint32_t kQueuePriority = 4;   // 16 bits
inline constexpr uint32_t kQueueStartTime = 6;  // 16 bits
inline constexpr uint32_t kQueueUntilTime = 8;  // 16 bits
inline constexpr uint32_t kQueueType = 10;      // 16 bits
inline constexpr uint32_t kQueueSeparator = 12;
inline constexpr uint32_t kQueueProcessor = 16;
inline constexpr uint32_t kQueueParameters = 20;
inline constexpr uint32_t kQueueComment = 24;
inline constexpr uint32_t kQueueStatus = 28;    // 16 bits
inline constexpr uint32_t kQueueJobCount = 30;  // 16 bits
inline constexpr uint32_t kQueuePrinters = 32;
inline constexpr uint32_t kQueueDriver = 36;
inline constexpr uint32_t kQueueDriverData = 40;

// Offsets of every address word of each record.
inline constexpr std::array<uint32_t, 6> kDeviceAddressWords = {
    kDeviceName, kDeviceUser, kDevicePort, kDeviceStatusText, kDeviceComment, kDeviceDrivers};
inline constexpr std::array<uint32_t, 8> kQueueAddressWords = {
    kQueueName,    kQueueSeparator, kQueueProcessor, kQueueParameters,
    kQueueComment, kQueuePrinters,  kQueueDriver,    kQueueDriverData};

// What the spooler puts into a device record: empty texts get null words.
struct DeviceRecordParts {
  std::string_view name, port, comment, drivers;
};

// What the spooler puts into a queue record: empty texts get null words; the
// driver data is bytes to the record's end, without a NUL.
struct QueueRecordParts {
  std::string_view name, separator, processor, parameters, comment, printers, driver;
  std::string_view driver_data;
  uint16_t priority = 0, start = 0, until = 0;
};

// The size of the record the parts make (past 32 bits for parts too large).
uint64_t DeviceRecordSize(const DeviceRecordParts& parts);
uint64_t QueueRecordSize(const QueueRecordParts& parts);

// Encodes the parts into record, which holds the size above: the fixed part,
// then the texts in the order of the fields, each address word holding the
// low 32 bits of its text's address.
void EncodeDeviceRecord(const DeviceRecordParts& parts, unsigned char* record);
void EncodeQueueRecord(const QueueRecordParts& parts, unsigned char* record);

// The offset that an address word holding word stands for in a record whose
// first byte lies at the 32-bit address base. A null word stays 0: a record
// holds several of them, and the restore side reads 0 as no text.
inline uint32_t AddressWordOffset(uint32_t word, uint32_t base) {
  return word == 0 ? 0 : word - base;
}

// Rewrites every little-endian address word at the byte offsets words of
// record (size bytes, first byte at base) as the offset of its target. Words
// that do not lie wholly inside the record are left alone.
void TurnAddressesIntoOffsets(uint8_t* record, uint32_t size, uint32_t base,
                              std::span<const uint32_t> words);

// A text field of a record kept with offsets: none for a null address word.
using RecordText = std::optional<std::string_view>;

struct DeviceFields {
  uint32_t size = 0;
  RecordText name, user, port, status_text, comment, drivers;
  uint16_t job_id = 0, status = 0, time = 0, timeout = 0;
};

struct QueueFields {
  uint32_t size = 0;
  RecordText name, separator, processor, parameters, comment, printers, driver;
  uint16_t priority = 0, start_time = 0, until_time = 0, type = 0;
  uint16_t status = 0, job_count = 0;
  std::string_view driver_data;  // empty for a null address word
};

// The address word at offset word of a record kept with offsets: the offset
// of its text, 0 for none. The record holds at least the fixed part.
uint32_t RecordAddressWord(std::string_view record, uint32_t word);

// Decodes a record kept with offsets, whose every address word that is not
// 0 holds an offset inside the record, past its fixed part, and whose texts
// end with a NUL inside it (the driver data runs to the record's end). Views
// point into record.
void DecodeDeviceFields(std::string_view record, DeviceFields* fields);
void DecodeQueueFields(std::string_view record, QueueFields* fields);
