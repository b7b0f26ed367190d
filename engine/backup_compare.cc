/*
 * Compares two decoded backups and lists where they differ, each difference with both sides'
 * values. CompareBackups runs the device, queue, driver, job and key comparisons in the order of
 * BackupField, and they all append to one Differences, which stops growing at the caller's limit.
 * Small builders turn a raw value into a FieldValue, where present tells a missing value from an
 * empty one. Texts and key names in the result are views, so the storage behind both summaries
 * must outlive it.
 */
#include "engine/backup_compare.h"

#include <unordered_map>

namespace {

struct FieldInfo {
  const char* name;
  FieldKind kind;
};

// By BackupField.
constexpr FieldInfo kFields[] = {
    {"device.port", FieldKind::kText},
    {"device.comment", FieldKind::kText},
    {"device.drivers", FieldKind::kText},
    {"device.user", FieldKind::kText},
    {"device.status_text", FieldKind::kText},
    {"device.job_id", FieldKind::kNumber},
    {"device.status", FieldKind::kNumber},
    {"device.time", FieldKind::kNumber},
    {"device.timeout", FieldKind::kNumber},
    {"queue_record.comment", FieldKind::kText},
    {"queue_record.separator", FieldKind::kText},
    {"queue_record.processor", FieldKind::kText},
    {"queue_record.parameters", FieldKind::kText},
    {"queue_record.driver", FieldKind::kText},
    {"queue_record.priority", FieldKind::kNumber},
    {"queue_record.start_time", FieldKind::kNumber},
    {"queue_record.until_time", FieldKind::kNumber},
    {"queue_record.type", FieldKind::kNumber},
    {"queue_record.status", FieldKind::kNumber},
    {"queue_record.jobs", FieldKind::kNumber},
    {"queue_record.driver_data", FieldKind::kBytes},
    {"driver", FieldKind::kText},
    {"job_properties", FieldKind::kJobProperties},
    {"printer_properties.source", FieldKind::kKeySource},
    {"printer_properties.order", FieldKind::kKeyOrder},
    {"key", FieldKind::kKeyData},
};
// The lookups below index this table by enum value: kKey is 25, so 26 rows are needed. The
// assertion holds only the count, so a new field must go at the same position in the enum and the
// table.
static_assert(std::size(kFields) == static_cast<size_t>(BackupField::kKey) + 1);

// A null field becomes an absent value, while an empty text stays present, so null against empty
// is reported as a difference that can be told apart.
FieldValue Text(const RecordText& text) {
  FieldValue value;
  value.present = text.has_value();
  if (text) value.text = *text;
  return value;
}

FieldValue Text(std::string_view text) {
  FieldValue value;
  value.text = text;
  return value;
}

FieldValue Number(uint32_t number) {
  FieldValue value;
  value.number = number;
  return value;
}

// Source 0 stands for a side without keys and is shown as absent.
FieldValue Source(uint16_t source) {
  FieldValue value = Number(source);
  value.present = source != 0;
  return value;
}

FieldValue Data(const std::string_view* data) {
  FieldValue value;
  value.present = data != nullptr;
  if (data) value.text = *data;
  return value;
}

FieldValue Names(const std::vector<PropertyKey>& keys) {
  FieldValue value;
  value.names.reserve(keys.size());
  for (const PropertyKey& key : keys) value.names.push_back(key.name);
  return value;
}

// Collects differences up to the most asked for.
struct Differences {
  std::vector<BackupDifference> list;
  size_t most;
  bool Full() const { return list.size() >= most; }
  // Once the list is full, further differences are dropped here, so callers need to test Full only
  // to save work.
  void Add(BackupField field, FieldValue first, FieldValue second, std::string_view key = {}) {
    if (!Full()) list.push_back({field, key, std::move(first), std::move(second)});
  }
};

void CompareText(Differences* out, BackupField field, const RecordText& a, const RecordText& b) {
  if (a != b) out->Add(field, Text(a), Text(b));
}

void CompareNumber(Differences* out, BackupField field, uint32_t a, uint32_t b) {
  if (a != b) out->Add(field, Number(a), Number(b));
}

void CompareDevices(Differences* out, const DeviceFields& a, const DeviceFields& b) {
  CompareText(out, BackupField::kDevicePort, a.port, b.port);
  CompareText(out, BackupField::kDeviceComment, a.comment, b.comment);
  CompareText(out, BackupField::kDeviceDrivers, a.drivers, b.drivers);
  CompareText(out, BackupField::kDeviceUser, a.user, b.user);
  CompareText(out, BackupField::kDeviceStatusText, a.status_text, b.status_text);
  CompareNumber(out, BackupField::kDeviceJobId, a.job_id, b.job_id);
  CompareNumber(out, BackupField::kDeviceStatus, a.status, b.status);
  CompareNumber(out, BackupField::kDeviceTime, a.time, b.time);
  CompareNumber(out, BackupField::kDeviceTimeout, a.timeout, b.timeout);
}

void CompareQueues(Differences* out, const QueueFields& a, const QueueFields& b) {
  CompareText(out, BackupField::kQueueComment, a.comment, b.comment);
  CompareText(out, BackupField::kQueueSeparator, a.separator, b.separator);
  CompareText(out, BackupField::kQueueProcessor, a.processor, b.processor);
  CompareText(out, BackupField::kQueueParameters, a.parameters, b.parameters);
  CompareText(out, BackupField::kQueueDriver, a.driver, b.driver);
  CompareNumber(out, BackupField::kQueuePriority, a.priority, b.priority);
  CompareNumber(out, BackupField::kQueueStartTime, a.start_time, b.start_time);
  CompareNumber(out, BackupField::kQueueUntilTime, a.until_time, b.until_time);
  CompareNumber(out, BackupField::kQueueType, a.type, b.type);
  CompareNumber(out, BackupField::kQueueStatus, a.status, b.status);
  CompareNumber(out, BackupField::kQueueJobs, a.job_count, b.job_count);
  if (a.driver_data != b.driver_data)
    out->Add(BackupField::kQueueDriverData, Text(a.driver_data), Text(b.driver_data));
}

using KeyTable = std::unordered_map<std::string_view, std::string_view>;

// Both name and data are views, so building the table copies no key bytes. emplace keeps the first
// entry if a name comes twice.
KeyTable TableOf(const std::vector<PropertyKey>& keys) {
  KeyTable table;
  table.reserve(keys.size());
  for (const PropertyKey& key : keys) table.emplace(key.name, key.data);
  return table;
}

// The pointer leads into the table and must not outlive it. Data copies the view it points to, so
// a reported value doesn't depend on the table.
const std::string_view* Find(const KeyTable& table, std::string_view name) {
  auto found = table.find(name);
  return found == table.end() ? nullptr : &found->second;
}

void CompareKeys(Differences* out, const BackupSummary& first, const BackupSummary& second) {
  if (first.key_source != second.key_source)
    out->Add(BackupField::kKeySource, Source(first.key_source), Source(second.key_source));
  const std::vector<PropertyKey>& a = first.keys;
  const std::vector<PropertyKey>& b = second.keys;
  // Most pairs hold the same keys in the same order: no table is needed.
  size_t same = 0;
  // Stops at the first position where name or data differs. Everything before it is equal on both
  // sides, so the later loops start there.
  while (same < a.size() && same < b.size() && a[same].name == b[same].name &&
         a[same].data == b[same].data)
    ++same;
  if (same == a.size() && same == b.size()) return;

  KeyTable in_first = TableOf(a), in_second = TableOf(b);
  // With equal counts and no name repeated within a side, finding each of a's names in b proves
  // that both hold the same set.
  bool same_names = a.size() == b.size();
  for (size_t i = same; same_names && i < a.size(); ++i)
    same_names = in_second.count(a[i].name) != 0;
  bool same_order = true;
  for (size_t i = same; same_order && i < a.size() && i < b.size(); ++i)
    same_order = a[i].name == b[i].name;
  // For keys x, y, z against x, z, y the common prefix is 1, the names match as a set and position
  // 1 differs, so one order difference is added. If the data agree by name, no key difference
  // follows.
  if (same_names && !same_order) out->Add(BackupField::kKeyOrder, Names(a), Names(b));

  // Looks keys up by name, not position, so a moved key with equal data is not reported. A key
  // missing from second gets an absent second value.
  for (size_t i = same; i < a.size() && !out->Full(); ++i) {
    const std::string_view* other = Find(in_second, a[i].name);
    if (other == nullptr || *other != a[i].data)
      out->Add(BackupField::kKey, Data(&a[i].data), Data(other), a[i].name);
  }
  // Keys held by both sides were compared above, which leaves only those that first lacks.
  for (size_t i = same; i < b.size() && !out->Full(); ++i)
    if (Find(in_first, b[i].name) == nullptr)
      out->Add(BackupField::kKey, Data(nullptr), Data(&b[i].data), b[i].name);
}

}  // namespace

const char* BackupFieldName(BackupField field) { return kFields[static_cast<size_t>(field)].name; }

FieldKind BackupFieldKind(BackupField field) { return kFields[static_cast<size_t>(field)].kind; }

std::vector<BackupDifference> CompareBackups(const BackupSummary& first,
                                             const BackupSummary& second, size_t most) {
  Differences out{{}, most};
  // Differences with a limit of 0 is full from the start, so nothing could be added.
  if (most == 0) return {};
  CompareDevices(&out, first.device, second.device);
  CompareQueues(&out, first.queue_record, second.queue_record);
  if (first.driver != second.driver)
    out.Add(BackupField::kDriver, Text(first.driver), Text(second.driver));
  // Source and bytes make up one field: if either differs, a single difference carries both, the
  // source in number and the bytes in text.
  if (first.job_source != second.job_source || first.job_properties != second.job_properties) {
    FieldValue a = Text(first.job_properties), b = Text(second.job_properties);
    a.number = first.job_source;
    b.number = second.job_source;
    out.Add(BackupField::kJobProperties, std::move(a), std::move(b));
  }
  // With a limit of 1 and differing ports, the list is already full here and the key tables are
  // never built.
  if (!out.Full()) CompareKeys(&out, first, second);
  // A member of a local is not moved implicitly on return; without std::move the list would be
  // copied.
  return std::move(out.list);
}
