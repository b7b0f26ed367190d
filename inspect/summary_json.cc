#include "inspect/summary_json.h"

#include "platform/format.h"

namespace {

constexpr unsigned char kFirstNonAscii = 0x80;
constexpr unsigned char kDelete = 0x7F;

// Code page 850, bytes 0x80 to 0xFF; below them it is ASCII.
constexpr uint16_t kCodePage850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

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

uint32_t CodePage850ToUnicode(unsigned char byte) {
  return byte < kFirstNonAscii ? byte : kCodePage850High[byte - kFirstNonAscii];
}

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
