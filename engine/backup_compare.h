// The comparison of two decoded backups, field by field: every difference,
// in a fixed order of fields, each with both values. Reads nothing and
// prints nothing; the values view the summaries' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "backup/backup_check.h"

// The fields compared, in the order their differences are given. The printer
// and queue names are not among them (pairs are matched by them), nor the
// queue record's printer list (it lists the configuration's other printers
// that use the queue).
enum class BackupField {
  kDevicePort,
  kDeviceComment,
  kDeviceDrivers,
  kDeviceUser,
  kDeviceStatusText,
  kDeviceJobId,
  kDeviceStatus,
  kDeviceTime,
  kDeviceTimeout,
  kQueueComment,
  kQueueSeparator,
  kQueueProcessor,
  kQueueParameters,
  kQueueDriver,
  kQueuePriority,
  kQueueStartTime,
  kQueueUntilTime,
  kQueueType,
  kQueueStatus,
  kQueueJobs,
  kQueueDriverData,
  kDriver,
  kJobProperties,
  kKeySource,
  kKeyOrder,
  kKey,
};

// How a field's value reads.
enum class FieldKind {
  kText,           // text: absent for a null field
  kNumber,         // number
  kBytes,          // text holds the bytes
  kJobProperties,  // number is the source, text the bytes
  kKeySource,      // number; absent for a side without keys
  kKeyOrder,       // names
  kKeyData,        // text holds the key's data; absent for a missing key
};

// One side's value of a field.
struct FieldValue {
  bool present = true;
  uint32_t number = 0;
  std::string_view text;
  std::vector<std::string_view> names;
};

struct BackupDifference {
  BackupField field = BackupField::kDevicePort;
  std::string_view key;  // kKey: the key's name
  FieldValue first, second;
};

// The field's name as the inspector's JSON names it ("device.port",
// "queue_record.driver_data", "printer_properties.order", "key", ...).
const char* BackupFieldName(BackupField field);

FieldKind BackupFieldKind(BackupField field);

// Every difference between first and second, fields in the order above,
// keys in first's order then those only in second; at most most of them (1
// for the first difference alone). printer_properties.order is a difference
// only when both hold the same key names in another order. Both summaries
// must hold their keys (a backup read whole, not streamed).
std::vector<BackupDifference> CompareBackups(
    const BackupSummary& first, const BackupSummary& second,
    size_t most = std::numeric_limits<size_t>::max());
