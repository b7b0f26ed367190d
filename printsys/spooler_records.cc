/*
 * Builds spooler records from their parts and reads back records whose address words have become
 * offsets. On the way out, one list of parts per record kind drives both the size sum and the
 * placing of the texts, so a buffer of the computed size fits what is encoded. The addresses are
 * then rebased, and only after that can the decoders follow them, as they take each word for an
 * offset into the record.
 */
#include "printsys/spooler_records.h"

#include <cstring>

#include "text/little_endian.h"

namespace {

// One variable part of a record: where its address word lies and its bytes.
struct RecordPart {
  uint32_t address_word;
  std::string_view bytes;
  bool terminated;  // a text gets a NUL; the driver data does not
};

// An empty part adds nothing, not even a NUL, just as PlaceTexts skips it. A device with name
// "ABC" and port "P" takes 32 + 4 + 2 = 38 bytes. The sum is 64 bits wide so that large parts do
// not wrap it.
uint64_t RecordSize(uint32_t fixed_size, std::span<const RecordPart> parts) {
  uint64_t size = fixed_size;
  for (const RecordPart& part : parts) {
    if (!part.bytes.empty()) size += part.bytes.size() + (part.terminated ? 1 : 0);
  }
  return size;
}

// Zeroes the fixed part and places the texts after it in order, each address
// word holding the low 32 bits of its text's address; empty texts stay 0.
void PlaceTexts(unsigned char* record, uint32_t fixed_size, std::span<const RecordPart> parts) {
  // Fields that no part fills, such as the user, the status and the job number, read as 0 because
  // of this.
  std::memset(record, 0, fixed_size);
  unsigned char* at = record + fixed_size;
  for (const RecordPart& part : parts) {
    if (part.bytes.empty()) continue;
    StoreLittleEndian32(record + part.address_word,
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)));
    std::memcpy(at, part.bytes.data(), part.bytes.size());
    at += part.bytes.size();
    if (part.terminated) *at++ = '\0';
  }
}

std::array<RecordPart, 4> DeviceParts(const DeviceRecordParts& parts) {
  return {{
      {kDeviceName, parts.name, true},
      {kDevicePort, parts.port, true},
      {kDeviceComment, parts.comment, true},
      {kDeviceDrivers, parts.drivers, true},
  }};
}

// The driver data has to stay last: it has no NUL, and DecodeQueueFields takes it as running to
// the record's end.
std::array<RecordPart, 8> QueueParts(const QueueRecordParts& parts) {
  return {{
      {kQueueName, parts.name, true},
      {kQueueSeparator, parts.separator, true},
      {kQueueProcessor, parts.processor, true},
      {kQueueParameters, parts.parameters, true},
      {kQueueComment, parts.comment, true},
      {kQueuePrinters, parts.printers, true},
      {kQueueDriver, parts.driver, true},
      {kQueueDriverData, parts.driver_data, false},
  }};
}

uint16_t Load16(std::string_view record, uint32_t offset) {
  return LoadLittleEndian16(record.data() + offset);
}

// The text an address word points to.
RecordText TextAt(std::string_view record, uint32_t word) {
  // Offset 0 can mean "no text" because the fixed part lies there, so no text starts at 0.
  uint32_t target = RecordAddressWord(record, word);
  if (target == 0) return std::nullopt;
  std::string_view rest = record.substr(target);
  return rest.substr(0, rest.find('\0'));
}

}  // namespace

uint64_t DeviceRecordSize(const DeviceRecordParts& parts) {
  return RecordSize(kDeviceRecordFixedSize, DeviceParts(parts));
}

uint64_t QueueRecordSize(const QueueRecordParts& parts) {
  return RecordSize(kQueueRecordFixedSize, QueueParts(parts));
}

void EncodeDeviceRecord(const DeviceRecordParts& parts, unsigned char* record) {
  PlaceTexts(record, kDeviceRecordFixedSize, DeviceParts(parts));
  // Stored after PlaceTexts, which zeroes the whole fixed part and would wipe an earlier value.
  StoreLittleEndian16(record + kDeviceTimeout, kDeviceTimeoutSeconds);
}

void EncodeQueueRecord(const QueueRecordParts& parts, unsigned char* record) {
  PlaceTexts(record, kQueueRecordFixedSize, QueueParts(parts));
  StoreLittleEndian16(record + kQueuePriority, parts.priority);
  StoreLittleEndian16(record + kQueueStartTime, parts.start);
  StoreLittleEndian16(record + kQueueUntilTime, parts.until);
}

void TurnAddressesIntoOffsets(uint8_t* record, uint32_t size, uint32_t base,
                              std::span<const uint32_t> words) {
  constexpr uint32_t kWordSize = 4;
  for (uint32_t at : words) {
    // Testing at > size first keeps size - at from wrapping. With size 32, a word at 28 is
    // rewritten and one at 30 is skipped, as only 2 bytes are left.
    if (at > size || size - at < kWordSize) continue;
    // The subtraction is modulo 2^32, so a record that crosses a 4 GiB boundary still works: word
    // 0x10 with base 0xFFFFFFF0 gives 0x20.
    StoreLittleEndian32(record + at, AddressWordOffset(LoadLittleEndian32(record + at), base));
  }
}

uint32_t RecordAddressWord(std::string_view record, uint32_t word) {
  return LoadLittleEndian32(record.data() + word);
}

void DecodeDeviceFields(std::string_view record, DeviceFields* fields) {
  fields->size = static_cast<uint32_t>(record.size());
  fields->name = TextAt(record, kDeviceName);
  fields->user = TextAt(record, kDeviceUser);
  fields->port = TextAt(record, kDevicePort);
  fields->status_text = TextAt(record, kDeviceStatusText);
  fields->comment = TextAt(record, kDeviceComment);
  fields->drivers = TextAt(record, kDeviceDrivers);
  fields->job_id = Load16(record, kDeviceJobId);
  fields->status = Load16(record, kDeviceStatus);
  fields->time = Load16(record, kDeviceTime);
  fields->timeout = Load16(record, kDeviceTimeout);
}

void DecodeQueueFields(std::string_view record, QueueFields* fields) {
  fields->size = static_cast<uint32_t>(record.size());
  fields->name = TextAt(record, kQueueName);
  fields->priority = Load16(record, kQueuePriority);
  fields->start_time = Load16(record, kQueueStartTime);
  fields->until_time = Load16(record, kQueueUntilTime);
  fields->type = Load16(record, kQueueType);
  fields->separator = TextAt(record, kQueueSeparator);
  fields->processor = TextAt(record, kQueueProcessor);
  fields->parameters = TextAt(record, kQueueParameters);
  fields->comment = TextAt(record, kQueueComment);
  fields->status = Load16(record, kQueueStatus);
  fields->job_count = Load16(record, kQueueJobCount);
  fields->printers = TextAt(record, kQueuePrinters);
  fields->driver = TextAt(record, kQueueDriver);
  uint32_t driver_data = RecordAddressWord(record, kQueueDriverData);
  // No search for a NUL here, since driver data may hold zero bytes of its own.
  fields->driver_data = driver_data == 0 ? std::string_view() : record.substr(driver_data);
}
