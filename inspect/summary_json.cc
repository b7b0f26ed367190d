#include "inspect/summary_json.h"

#include "text/code_page.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// A value as the library writes it, its lines after the first indented to
// depth, so that a record nested in the document keeps its place.
std::string Dumped(const Json& value, int depth) {
  std::string text = value.dump(2, ' ', true);
  if (depth == 0) return text;
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t from = 0;
  for (size_t line_end; (line_end = text.find('\n', from)) != std::string::npos;
       from = line_end + 1) {
    out.append(text, from, line_end + 1 - from);
    out += indent;
  }
  out.append(text, from);
  return out;
}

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

void Member(JsonWriter* json, std::string_view name, const Json& value) {
  NewMember(json, name);
  json->out += Dumped(value, json->depth);
}

// Names and texts are code page 850: the library takes them in UTF-8.
Json TextValue(std::string_view text) { return Json(CodePage850ToUtf8(text)); }

Json OptionalText(const RecordText& text) { return text ? TextValue(*text) : Json(nullptr); }

Json ItemValue(uint16_t source, std::string_view data) {
  Json item;
  item["source"] = source;
  item["size"] = data.size();
  item["data"] = HexString(data);
  return item;
}

Json DeviceValue(const DeviceFields& device) {
  Json value;
  value["size"] = device.size;
  value["name"] = OptionalText(device.name);
  value["user"] = OptionalText(device.user);
  value["port"] = OptionalText(device.port);
  value["job_id"] = device.job_id;
  value["status"] = device.status;
  value["status_text"] = OptionalText(device.status_text);
  value["comment"] = OptionalText(device.comment);
  value["drivers"] = OptionalText(device.drivers);
  value["time"] = device.time;
  value["timeout"] = device.timeout;
  return value;
}

Json QueueValue(const QueueFields& queue) {
  Json value;
  value["size"] = queue.size;
  value["name"] = OptionalText(queue.name);
  value["priority"] = queue.priority;
  value["start_time"] = queue.start_time;
  value["until_time"] = queue.until_time;
  value["type"] = queue.type;
  value["separator"] = OptionalText(queue.separator);
  value["processor"] = OptionalText(queue.processor);
  value["parameters"] = OptionalText(queue.parameters);
  value["comment"] = OptionalText(queue.comment);
  value["status"] = queue.status;
  value["jobs"] = queue.job_count;
  value["printers"] = OptionalText(queue.printers);
  value["driver"] = OptionalText(queue.driver);
  value["driver_data_size"] = queue.driver_data.size();
  value["driver_data"] = HexString(queue.driver_data);
  return value;
}

}  // namespace

std::string JsonString(std::string_view text) { return TextValue(text).dump(-1, ' ', true); }

std::string HexString(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* digit = out.data();
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    *digit++ = kDigits[byte >> 4];
    *digit++ = kDigits[byte & 0x0F];
  }
  return out;
}

void WriteSummaryJsonHead(JsonWriter* json, const BackupSummary& summary) {
  Open(json, "", '{');
  Member(json, "valid", true);
  Member(json, "size", summary.size);
  Member(json, "records", summary.record_count);
  Member(json, "printer", TextValue(summary.printer));
  Member(json, "device", DeviceValue(summary.device));
  Member(json, "queue", TextValue(summary.queue));
  Member(json, "queue_record", QueueValue(summary.queue_record));
  Member(json, "driver", TextValue(summary.driver));
  Member(json, "job_properties", ItemValue(summary.job_source, summary.job_properties));
  // The keys stream: each is written as it is read.
  Open(json, "printer_properties", '{');
  Member(json, "source", KeyCount(summary) == 0 ? Json(nullptr) : Json(summary.key_source));
  Open(json, "keys", '[');
}

void WriteKeyJson(JsonWriter* json, const PropertyKey& key, uint16_t source) {
  Json value;
  value["name"] = TextValue(key.name);
  value["source"] = source;
  value["size"] = key.data.size();
  value["data"] = HexString(key.data);
  Member(json, "", value);
}

void WriteSummaryJsonTail(JsonWriter* json) {
  Close(json, ']');
  Close(json, '}');
  Close(json, '}');
}

void WriteFaultJson(JsonWriter* json, const BackupFault& fault) {
  Open(json, "", '{');
  Member(json, "valid", false);
  Member(json, "offset", fault.offset);
  Member(json, "reason", TextValue(fault.reason));
  Close(json, '}');
}

void WriteReadFailureJson(JsonWriter* json, std::string_view reason) {
  Open(json, "", '{');
  Member(json, "valid", false);
  Member(json, "offset", nullptr);
  Member(json, "reason", TextValue(reason));
  Close(json, '}');
}

void WriteJsonDocument(JsonWriter* json, const Json& document) {
  if (json->depth > 0) return Member(json, "", document);
  json->out += Dumped(document, 0);
  json->out += '\n';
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
