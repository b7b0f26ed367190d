/*
 * Validates a backup as a chain of records and decodes it, stopping at the first fault.
 * InspectBackup walks the bytes from offset 0: CheckRecord derives a record's role from its index,
 * checks and decodes it, AddToSummary stores the result, and the record's end gives the next
 * offset. BackupCheck carries the index and the keys' source from one call to the next, so records
 * must be passed in file order. CheckEnd then decides whether the chain may stop there.
 * CheckBackupConsistency compares records with one another and needs a summary that is already
 * filled.
 */
#include "backup/backup_check.h"

#include <cstdarg>
#include <span>
#include <string>
#include <utility>

#include "backup/record_layout.h"
#include "text/format.h"
#include "text/little_endian.h"
#include "printsys/queue_descriptor.h"
#include "printsys/spooler_records.h"

namespace {

// Equals no word offset in a record, so passing it makes CheckAddressWords demand a NUL after
// every text, with no exception.
constexpr uint32_t kNoRawBytesWord = UINT32_MAX;

const char* RoleName(RecordRole role) {
  switch (role) {
    case kRolePrinterName: return "printer-name";
    case kRoleDevice: return "device";
    case kRoleQueueName: return "queue-name";
    case kRoleQueue: return "queue";
    case kRoleDriverName: return "driver-name";
    case kRoleJobProperties: return "job-properties";
    case kRoleKeyName: return "key-name";
    case kRoleKeyData: return "key-data";
  }
  return "unknown";
}

// The cast relies on RecordRole listing the fixed records in file order. Indexes 0 to 5 map
// directly; after them even distances are names and odd ones data, so 6 is a key name, 7 its data
// and 8 the next key name.
RecordRole RoleOf(uint32_t index) {
  if (index < kFixedRecordCount) return static_cast<RecordRole>(index);
  return (index - kFixedRecordCount) % 2 == 0 ? kRoleKeyName : kRoleKeyData;
}

// Job properties and key data are left out because they are raw bytes, in which a NUL is
// legitimate.
bool IsNameRole(RecordRole role) {
  return role == kRolePrinterName || role == kRoleQueueName || role == kRoleDriverName ||
         role == kRoleKeyName;
}

bool IsProfileSource(uint16_t source) { return source == kSourceUser || source == kSourceSystem; }

bool Fail(BackupFault* fault, uint64_t offset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The result is false in every case, so a check can fill the fault and leave in one return
// statement.
bool Fail(BackupFault* fault, uint64_t offset, const char* format, ...) {
  std::string reason;  // whole, however long the names in it
  va_list args;
  va_start(args, format);
  AppendFormatV(&reason, format, args);
  va_end(args);
  fault->offset = offset;
  fault->reason = std::move(reason);
  return false;
}

// The little-endian field of size bytes at offset in bytes.
uint32_t LoadField(std::string_view bytes, uint64_t offset, uint32_t size) {
  // Does no bounds check: the caller must already know that offset + size lies within bytes.
  return LoadLittleEndian(bytes.data() + offset, size);
}

const char* DeviceFieldName(uint32_t word) {
  switch (word) {
    case kDeviceName: return "name";
    case kDeviceUser: return "user";
    case kDevicePort: return "port";
    case kDeviceStatusText: return "status text";
    case kDeviceComment: return "comment";
    case kDeviceDrivers: return "driver list";
  }
  return "address";
}

const char* QueueFieldName(uint32_t word) {
  switch (word) {
    case kQueueName: return "name";
    case kQueueSeparator: return "separator";
    case kQueueProcessor: return "processor";
    case kQueueParameters: return "parameters";
    case kQueueComment: return "comment";
    case kQueuePrinters: return "printer list";
    case kQueueDriver: return "driver";
    case kQueueDriverData: return "driver data";
  }
  return "address";
}

// A spooler record whose address words hold offsets into the record itself.
struct SpoolerRecord {
  std::string_view bytes;
  uint64_t data_offset;  // file offset of the record's first byte
  // The fixed part holds the address words; whatever they point to must lie behind it.
  uint32_t fixed_size;
  const char* kind;
  const char* (*field_name)(uint32_t word);
};

// Checks every address word of the record; texts must end inside it, the
// word at raw_bytes_word (bytes to the record's end) need not.
bool CheckAddressWords(const SpoolerRecord& record, std::span<const uint32_t> words,
                       uint32_t raw_bytes_word, BackupFault* fault) {
  uint64_t size = record.bytes.size();
  // Comes before the loop because the address words are read from the fixed part, which a shorter
  // record would not hold completely.
  if (size < record.fixed_size)
    return Fail(fault, record.data_offset,
                "%s record holds %llu bytes, less than its fixed part of %u", record.kind,
                static_cast<unsigned long long>(size), record.fixed_size);
  for (uint32_t word : words) {
    uint32_t target = RecordAddressWord(record.bytes, word);
    if (target == 0) continue;
    const char* field = record.field_name(word);
    if (target < record.fixed_size)
      return Fail(fault, record.data_offset + word,
                  "%s record: %s offset %u lies inside the fixed part (%u bytes)", record.kind,
                  field, target, record.fixed_size);
    // In a record of 100 bytes, target 100 is refused while 99 passes, provided that byte 99 is
    // itself the NUL of an empty text. A bad offset is reported at the word that holds it, a
    // missing NUL at the text.
    if (target >= size)
      return Fail(fault, record.data_offset + word,
                  "%s record: %s offset %u lies past the end of the record (%llu bytes)",
                  record.kind, field, target, static_cast<unsigned long long>(size));
    if (word != raw_bytes_word && record.bytes.find('\0', target) == std::string_view::npos)
      return Fail(fault, record.data_offset + target,
                  "%s record: %s text at offset %u is not NUL-terminated within the record",
                  record.kind, field, target);
  }
  return true;
}

// Relies on enum order: roles before kRoleJobProperties come from the spooler. A key_source of 0
// means that no key has been seen, so the first key may name either profile. If it has source 1, a
// later key record with source 2 fails. Job properties are judged on their own and do not bind the
// keys.
bool CheckSource(RecordRole role, uint16_t source, uint64_t offset, uint16_t key_source,
                 BackupFault* fault) {
  const char* name = RoleName(role);
  if (role < kRoleJobProperties) {
    if (source == kSourceSpooler) return true;
    return Fail(fault, offset, "%s record has source %u, expected %u", name, source,
                kSourceSpooler);
  }
  if (key_source == 0 || role == kRoleJobProperties) {
    if (IsProfileSource(source)) return true;
    return Fail(fault, offset, "%s record has source %u, expected %u or %u", name, source,
                kSourceUser, kSourceSystem);
  }
  if (source == key_source) return true;
  return Fail(fault, offset, "%s record has source %u, expected %u (%s) as the first key", name,
              source, key_source, SourceName(key_source));
}

bool CheckName(RecordRole role, const BackupRecord& record, BackupFault* fault) {
  // A key list ends at its first empty name, so an empty key name cannot stem from one. The fault
  // points at the length field, since there is no data to point at.
  if (role == kRoleKeyName && record.data.empty())
    return Fail(fault, record.offset + kSourceFieldSize, "key-name record is empty");
  size_t nul = record.data.find('\0');
  if (nul == std::string_view::npos) return true;
  return Fail(fault, record.offset + kSourceFieldSize + kLengthFieldSize + nul,
              "%s record holds a NUL byte", RoleName(role));
}

}  // namespace

const char* SourceName(uint16_t source) {
  return source == kSourceUser ? "user profile" : "system profile";
}

bool ReadRecord(std::string_view bytes, uint64_t offset, BackupRecord* record, BackupFault* fault) {
  if (bytes.size() < kSourceFieldSize)
    return Fail(fault, offset, "file ends inside the source field of a record");
  if (bytes.size() < kSourceFieldSize + kLengthFieldSize)
    return Fail(fault, offset + kSourceFieldSize, "file ends inside the length field of a record");
  uint32_t length = LoadField(bytes, kSourceFieldSize, kLengthFieldSize);
  uint64_t data_at = kSourceFieldSize + kLengthFieldSize;
  // The sum is taken in 64 bits, so a huge length cannot wrap round and pass the size check below.
  uint64_t position_at = data_at + length;
  if (bytes.size() < position_at)
    return Fail(fault, offset + data_at, "record data of %u bytes runs past the end of the file",
                length);
  // The subtraction cannot underflow, as the check above has shown that bytes reaches position_at.
  if (bytes.size() - position_at < kPositionFieldSize)
    return Fail(fault, offset + position_at, "file ends inside the position field of a record");
  uint32_t position = LoadField(bytes, position_at, kPositionFieldSize);
  // Each record states where its own position field lies, which exposes a wrong length or shifted
  // bytes. The comparison is in 64 bits, so a field lying at 2^32 or beyond can never match.
  if (position != offset + position_at)
    return Fail(fault, offset + position_at, "position field holds %u, expected %llu", position,
                static_cast<unsigned long long>(offset + position_at));
  // The record is filled only once every check has passed; after a failure it is unchanged.
  record->offset = offset;
  record->source = static_cast<uint16_t>(LoadField(bytes, 0, kSourceFieldSize));
  record->data = bytes.substr(data_at, length);
  return true;
}

bool DecodeDeviceRecord(std::string_view bytes, uint64_t data_offset, DeviceFields* fields,
                        BackupFault* fault) {
  SpoolerRecord record{bytes, data_offset, kDeviceRecordFixedSize, "device", DeviceFieldName};
  // Decoding waits for this check, so the fields are taken only from address words known to be in
  // range.
  if (!CheckAddressWords(record, kDeviceAddressWords, kNoRawBytesWord, fault)) return false;
  DecodeDeviceFields(bytes, fields);
  return true;
}

bool DecodeQueueRecord(std::string_view bytes, uint64_t data_offset, QueueFields* fields,
                       BackupFault* fault) {
  SpoolerRecord record{bytes, data_offset, kQueueRecordFixedSize, "queue", QueueFieldName};
  // Driver data is raw bytes up to the record's end, so it needs no NUL; its offset must still be
  // in range.
  if (!CheckAddressWords(record, kQueueAddressWords, kQueueDriverData, fault)) return false;
  DecodeQueueFields(bytes, fields);
  return true;
}

// The check's index and key source change only after everything has passed, so a failure leaves
// *check at the faulty record. *checked may be partly filled by then.
bool CheckRecord(BackupCheck* check, std::string_view bytes, uint64_t offset,
                 CheckedRecord* checked, BackupFault* fault) {
  RecordRole role = RoleOf(check->index);
  // The source comes first in the file, so a wrong one is the first fault.
  if (bytes.size() >= kSourceFieldSize) {
    uint16_t source = static_cast<uint16_t>(LoadField(bytes, 0, kSourceFieldSize));
    if (!CheckSource(role, source, offset, check->key_source, fault)) return false;
  }
  BackupRecord& record = checked->record;
  if (!ReadRecord(bytes, offset, &record, fault)) return false;
  if (IsNameRole(role) && !CheckName(role, record, fault)) return false;
  uint64_t data_offset = offset + kSourceFieldSize + kLengthFieldSize;
  if (role == kRoleDevice && !DecodeDeviceRecord(record.data, data_offset, &checked->device, fault))
    return false;
  if (role == kRoleQueue && !DecodeQueueRecord(record.data, data_offset, &checked->queue, fault))
    return false;
  // Later key names store the same value again, because CheckSource has already held them to the
  // first key's source.
  if (role == kRoleKeyName) check->key_source = record.source;
  checked->role = role;
  checked->end = data_offset + record.data.size() + kPositionFieldSize;
  ++check->index;
  return true;
}

bool CheckEnd(const BackupCheck& check, uint64_t size, BackupFault* fault) {
  // The index is that of the record that would come next. At 6 the backup is complete without
  // keys, at 7 a key name lacks its data, and at 8 one whole key is present.
  if (check.index >= kFixedRecordCount && RoleOf(check.index) != kRoleKeyData) return true;
  return Fail(fault, size, "file ends before the %s record", RoleName(RoleOf(check.index)));
}

BackupFault TooLargeFault() {
  // No position field can name an offset this far into the file.
  return BackupFault{kMaxBackupFileSize, "file is larger than any backup can be"};
}

void AddToSummary(const CheckedRecord& checked, BackupSummary* summary) {
  const BackupRecord& record = checked.record;
  // The array has slots for the six fixed records only; key roles would index past its end.
  if (checked.role < kRoleKeyName) summary->record_offsets[checked.role] = record.offset;
  switch (checked.role) {
    case kRolePrinterName: summary->printer = record.data; break;
    case kRoleDevice: summary->device = checked.device; break;
    case kRoleQueueName: summary->queue = record.data; break;
    case kRoleQueue: summary->queue_record = checked.queue; break;
    case kRoleDriverName: summary->driver = record.data; break;
    case kRoleJobProperties:
      summary->job_source = record.source;
      summary->job_properties = record.data;
      break;
    case kRoleKeyName:
      summary->key_source = record.source;
      summary->keys.push_back(PropertyKey{record.data, {}});
      break;
    // Needs the entry that the preceding key-name record pushed, which holds when records are
    // added in file order.
    case kRoleKeyData: summary->keys.back().data = record.data; break;
  }
}

bool CheckBackupConsistency(const BackupSummary& summary, BackupFault* fault) {
  const uint64_t* at = summary.record_offsets;
  // Adding this and a field's offset within the record to the record's file offset makes a fault
  // point at the very field that is wrong.
  uint64_t data = kSourceFieldSize + kLengthFieldSize;  // from a record's offset to its data
  // A null address word stands for an empty text.
  if (summary.printer != summary.device.name.value_or(""))
    return Fail(fault, at[kRoleDevice] + data + kDeviceName,
                "device record's printer name differs from the printer-name record");
  const QueueFields& queue = summary.queue_record;
  if (summary.queue != queue.name.value_or(""))
    return Fail(fault, at[kRoleQueue] + data + kQueueName,
                "queue record's queue name differs from the queue-name record");
  if (queue.priority < kLowestQueuePriority || queue.priority > kHighestQueuePriority)
    return Fail(fault, at[kRoleQueue] + data + kQueuePriority,
                "queue record: priority %u is not 1 to 9", queue.priority);
  if (queue.start_time > kLastMinuteOfDay)
    return Fail(fault, at[kRoleQueue] + data + kQueueStartTime,
                "queue record: start time %u is not 0 to 1439", queue.start_time);
  if (queue.until_time > kLastMinuteOfDay)
    return Fail(fault, at[kRoleQueue] + data + kQueueUntilTime,
                "queue record: until time %u is not 0 to 1439", queue.until_time);
  // With the system profile as source, both copies of the data must match byte for byte. Both
  // job-properties faults point at the start of that record, as no single field is to blame.
  if (summary.job_source == kSourceSystem && summary.job_properties != queue.driver_data)
    return Fail(fault, at[kRoleJobProperties],
                "job properties of the system profile differ from the queue record's driver data");
  if (summary.job_source == kSourceUser && !queue.driver_data.empty())
    return Fail(fault, at[kRoleJobProperties],
                "job properties of the user profile, but the queue record holds driver data");
  return true;
}

uint32_t KeyCount(const BackupSummary& summary) {
  // Keeps the unsigned subtraction from wrapping when fixed records are missing. Ten records give
  // (10 - 6) / 2 = 2 keys; an eleventh, a name without data, does not add to that.
  if (summary.record_count <= kFixedRecordCount) return 0;
  return (summary.record_count - kFixedRecordCount) / 2;
}

bool InspectBackup(std::string_view file, BackupSummary* summary, BackupFault* fault) {
  *summary = BackupSummary();
  summary->size = file.size();
  BackupCheck check;
  // Every record takes up at least its source, length and position fields, so the offset grows on
  // each pass and the loop ends. An empty file skips the loop, and CheckEnd reports the missing
  // printer-name record.
  for (uint64_t offset = 0; offset < file.size();) {
    CheckedRecord checked;
    if (!CheckRecord(&check, file.substr(offset), offset, &checked, fault)) return false;
    AddToSummary(checked, summary);
    offset = checked.end;
  }
  // Set only when all records passed; after a faulty one the summary keeps the earlier records but
  // a count of 0.
  summary->record_count = check.index;
  return CheckEnd(check, file.size(), fault);
}

bool BeginsAsBackup(std::string_view file) {
  if (file.size() < kRecordOverhead) return false;
  uint32_t length = LoadField(file, kSourceFieldSize, kLengthFieldSize);
  uint64_t position_at = kSourceFieldSize + kLengthFieldSize + uint64_t{length};
  // The order of the conditions matters: the size test must precede the load of the position
  // field, whose place depends on an unchecked length. The record starts at offset 0, so the field
  // must equal position_at itself.
  return LoadField(file, 0, kSourceFieldSize) == kSourceSpooler && length >= 1 &&
         file.size() >= position_at + kPositionFieldSize &&
         LoadField(file, position_at, kPositionFieldSize) == position_at;
}
