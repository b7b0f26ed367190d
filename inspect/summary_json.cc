#include "inspect/summary_json.h"

#include "platform/code_page.h"
#include "platform/format.h"

namespace {

constexpr unsigned char kDelete = 0x7F;

void NewMember(JsonWriter* json, std::string_view name) {
  json->out += json->first ? "\n" : ",\n";
  json->first = false;
  json->out.append(static_cast<size_t>(json->depth) * 2, ' ');
  if (!name.empty()) {
    json->out += JsonString(name);
    json->out += ": ";
  }
}

void Open(JsonWriter* json, std::string_view name, char bracket) {
  if (json->depth > 0) NewMember(json, name);
  json->out += bracket;
  ++json->depth;
  json->first = true;
}

void Close(JsonWriter* json, char bracket) {
  --json->depth;
  if (!json->first) {
    json->out += '\n';
    json->out.append(static_cast<size_t>(json->depth) * 2, ' ');
  }
  json->out += bracket;
  json->first = false;
  if (json->depth == 0) json->out += '\n';
}

void Raw(JsonWriter* json, std::string_view name, std::string_view value) {
  NewMember(json, name);
  json->out += value;
}

void Number(JsonWriter* json, std::string_view name, uint64_t value) {
  NewMember(json, name);
  AppendFormat(&json->out, "%llu", static_cast<unsigned long long>(value));
}

void String(JsonWriter* json, std::string_view name, std::string_view value) {
  Raw(json, name, JsonString(value));
}

void Text(JsonWriter* json, std::string_view name, const RecordText& value) {
  Raw(json, name, value ? JsonString(*value) : "null");
}

void Item(JsonWriter* json, std::string_view name, uint16_t source, std::string_view data) {
  Open(json, name, '{');
  Number(json, "source", source);
  Number(json, "size", data.size());
  Raw(json, "data", "\"" + HexString(data) + "\"");
  Close(json, '}');
}

void Device(JsonWriter* json, const DeviceFields& device) {
  Open(json, "device", '{');
  Number(json, "size", device.size);
  Text(json, "name", device.name);
  Text(json, "user", device.user);
  Text(json, "port", device.port);
  Number(json, "job_id", device.job_id);
  Number(json, "status", device.status);
  Text(json, "status_text", device.status_text);
  Text(json, "comment", device.comment);
  Text(json, "drivers", device.drivers);
  Number(json, "time", device.time);
  Number(json, "timeout", device.timeout);
  Close(json, '}');
}

void Queue(JsonWriter* json, const QueueFields& queue) {
  Open(json, "queue_record", '{');
  Number(json, "size", queue.size);
  Text(json, "name", queue.name);
  Number(json, "priority", queue.priority);
  Number(json, "start_time", queue.start_time);
  Number(json, "until_time", queue.until_time);
  Number(json, "type", queue.type);
  Text(json, "separator", queue.separator);
  Text(json, "processor", queue.processor);
  Text(json, "parameters", queue.parameters);
  Text(json, "comment", queue.comment);
  Number(json, "status", queue.status);
  Number(json, "jobs", queue.job_count);
  Text(json, "printers", queue.printers);
  Text(json, "driver", queue.driver);
  Number(json, "driver_data_size", queue.driver_data.size());
  Raw(json, "driver_data", "\"" + HexString(queue.driver_data) + "\"");
  Close(json, '}');
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte >= kDelete)
      AppendFormat(&out, "\\u%04x", CodePage850ToUnicode(byte));
    else
      out += c;
  }
  out += '"';
  return out;
}

std::string HexString(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

void WriteSummaryJsonHead(JsonWriter* json, const BackupSummary& summary) {
  Open(json, "", '{');
  Raw(json, "valid", "true");
  Number(json, "size", summary.size);
  Number(json, "records", summary.record_count);
  String(json, "printer", summary.printer);
  Device(json, summary.device);
  String(json, "queue", summary.queue);
  Queue(json, summary.queue_record);
  String(json, "driver", summary.driver);
  Item(json, "job_properties", summary.job_source, summary.job_properties);
  Open(json, "printer_properties", '{');
  if (KeyCount(summary) == 0)
    Raw(json, "source", "null");
  else
    Number(json, "source", summary.key_source);
  Open(json, "keys", '[');
}

void WriteKeyJson(JsonWriter* json, const PropertyKey& key, uint16_t source) {
  Open(json, "", '{');
  String(json, "name", key.name);
  Number(json, "source", source);
  Number(json, "size", key.data.size());
  Raw(json, "data", "\"" + HexString(key.data) + "\"");
  Close(json, '}');
}

void WriteSummaryJsonTail(JsonWriter* json) {
  Close(json, ']');
  Close(json, '}');
  Close(json, '}');
}

void WriteFaultJson(JsonWriter* json, const BackupFault& fault) {
  Open(json, "", '{');
  Raw(json, "valid", "false");
  Number(json, "offset", fault.offset);
  String(json, "reason", fault.reason);
  Close(json, '}');
}

void WriteReadFailureJson(JsonWriter* json, std::string_view reason) {
  Open(json, "", '{');
  Raw(json, "valid", "false");
  Raw(json, "offset", "null");
  String(json, "reason", reason);
  Close(json, '}');
}

void BeginJsonList(JsonWriter* json) { Open(json, "", '['); }

void EndJsonList(JsonWriter* json) { Close(json, ']'); }

std::string FormatSummaryJson(const BackupSummary& summary) {
  JsonWriter json;
  WriteSummaryJsonHead(&json, summary);
  for (const PropertyKey& key : summary.keys) WriteKeyJson(&json, key, summary.key_source);
  WriteSummaryJsonTail(&json);
  return json.out;
}

std::string FormatFaultJson(const BackupFault& fault) {
  JsonWriter json;
  WriteFaultJson(&json, fault);
  return json.out;
}

std::string FormatReadFailureJson(std::string_view reason) {
  JsonWriter json;
  WriteReadFailureJson(&json, reason);
  return json.out;
}
