// Checking a backup file: its records, their order and sources, and the
// device and queue records inside it. Works on the file's bytes, a record at
// a time or the whole file; reads no file and prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printsys/spooler_records.h"

// One record as it lies in the file. data views the bytes it was read from.
struct BackupRecord {
  uint64_t offset = 0;  // of the record's source field
  uint16_t source = 0;
  std::string_view data;
};

// The first fault found: the file offset it lies at and what is wrong.
struct BackupFault {
  uint64_t offset = 0;
  std::string reason;
};

struct PropertyKey {
  std::string_view name;
  std::string_view data;
};

inline constexpr uint32_t kFixedRecordCount = 6;  // the records before the keys

// Everything a finished backup holds, decoded. Views point into the file.
struct BackupSummary {
  uint64_t size = 0;
  uint32_t record_count = 0;
  std::string_view printer, queue, driver;
  DeviceFields device;
  QueueFields queue_record;
  uint16_t job_source = 0;
  std::string_view job_properties;
  uint16_t key_source = 0;  // 0 when there are no printer-properties keys
  std::vector<PropertyKey> keys;
  // File offsets of the records before the keys, by their RecordRole.
  uint64_t record_offsets[kFixedRecordCount] = {};
};

// The largest file that can be a backup: every position field begins below
// 2^32, and one position field follows.
inline constexpr uint64_t kMaxBackupFileSize = (uint64_t{1} << 32) + 3;

// Records of a finished backup by their place in the file; every later
// record is a key name or key data, alternately.
enum RecordRole {
  kRolePrinterName,
  kRoleDevice,
  kRoleQueueName,
  kRoleQueue,
  kRoleDriverName,
  kRoleJobProperties,
  kRoleKeyName,
  kRoleKeyData,
};

// How far a check front to back has come: the place of the next record, and
// the source that every key must share (0 before the first key).
struct BackupCheck {
  uint32_t index = 0;
  uint16_t key_source = 0;
};

// A record that passed its checks, decoded. Views point where the bytes it
// was checked in lie.
struct CheckedRecord {
  RecordRole role = kRolePrinterName;
  BackupRecord record;
  DeviceFields device;  // the device record's fields
  QueueFields queue;    // the queue record's fields
  uint64_t end = 0;     // file offset of the next record
};

// Reads the record that begins at file offset offset; bytes holds the file
// from there on, at least to the record's end or else to the file's end.
// Returns false and fills *fault when the file ends inside the record or its
// position field holds anything but the offset that field lies at.
bool ReadRecord(std::string_view bytes, uint64_t offset, BackupRecord* record, BackupFault* fault);

// Checks the next record of a backup, which begins at file offset offset,
// in bytes as ReadRecord takes them: its source for its place, a name's
// bytes, a device or queue record's address words. Returns false with the
// fault, or true with *checked filled in and *check moved on.
bool CheckRecord(BackupCheck* check, std::string_view bytes, uint64_t offset,
                 CheckedRecord* checked, BackupFault* fault);

// After the last record, at file offset size: false with the fault when the
// file ended before a record that a finished backup needs.
bool CheckEnd(const BackupCheck& check, uint64_t size, BackupFault* fault);

// The fault of a file that holds more than kMaxBackupFileSize bytes.
BackupFault TooLargeFault();

// Enters a checked record into the summary; its views stay the record's.
void AddToSummary(const CheckedRecord& checked, BackupSummary* summary);

// The number of printer-properties keys of a finished backup's summary, told
// by its record count: a summary of a backup read as it streams holds no
// keys, only their count.
uint32_t KeyCount(const BackupSummary& summary);

// Decodes a device or queue record whose data begins at file offset
// data_offset. Every address word that is not 0 must hold an offset past the
// fixed part and inside the record, and a text there must end with a NUL
// inside the record. Fault offsets are file offsets.
bool DecodeDeviceRecord(std::string_view record, uint64_t data_offset, DeviceFields* fields,
                        BackupFault* fault);
bool DecodeQueueRecord(std::string_view record, uint64_t data_offset, QueueFields* fields,
                       BackupFault* fault);

// What a profile source of a record is called: "user profile" for 1, else
// "system profile".
const char* SourceName(uint16_t source);

// The checks a backup must pass beyond being whole, for a tool that puts it
// back: the printer-name record equals the device record's name, the
// queue-name record the queue record's name, the priority is 1 to 9 and the
// times 0 to 1439, job properties of the system profile equal the queue
// record's driver data, and those of the user profile go with a queue record
// without driver data. Returns false with the first fault (its offset lies in
// the record concerned) otherwise.
bool CheckBackupConsistency(const BackupSummary& summary, BackupFault* fault);

// Checks a whole backup file held in memory front to back and decodes it,
// with the checks above. Returns true for a finished backup: printer name,
// device record, queue name, queue record and driver name with source 0, job
// properties with source 1 or 2, then key-name and key-data records, all
// with one source, 1 or 2; the summary's views point into file. Otherwise
// returns false with the first fault in the file.
bool InspectBackup(std::string_view file, BackupSummary* summary, BackupFault* fault);

// Whether file begins as every backup does: a whole first record of the
// spooler's source, of 1 to kMaxRecordData bytes, whose position field is
// right. A file that does not (an empty one, a manifest, a compressed file,
// text) is no backup at all, whatever its later bytes.
bool BeginsAsBackup(std::string_view file);
