/*
 * Writes backup summaries, keys and faults as JSON text appended to a JsonWriter. The writer's
 * depth and first flag carry all the layout state: JsonOpen goes one level down, NewMember places
 * comma, line feed and indent, and JsonClose comes back up. Neither looks at the text already
 * written, so a caller may empty out between pieces. The writer doesn't remember brackets: each
 * open needs its close, with the matching bracket, in reverse order. A streamed summary is head,
 * keys, tail, and FormatSummaryJson runs the same sequence in memory.
 */
#include "inspect/summary_json.h"

#include "text/code_page.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// A value as the library writes it, its lines after the first indented to
// depth, so that a record nested in the document keeps its place.
std::string Dumped(const Json& value, int depth) {
  // The last argument escapes everything outside ASCII. Line feeds inside strings are escaped as
  // well, so each raw one found below belongs to the layout and can be followed by an indent.
  std::string text = value.dump(2, ' ', true);
  if (depth == 0) return text;
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t from = 0;
  // At depth 1 the indent is two spaces: a member line that the library indented by two ends up at
  // four, and the closing bracket at two.
  for (size_t line_end; (line_end = text.find('\n', from)) != std::string::npos;
       from = line_end + 1) {
    out.append(text, from, line_end + 1 - from);
    out += indent;
  }
  out.append(text, from);
  return out;
}

// The first member follows its bracket with a bare line feed, later ones with a comma before it.
// At depth 1 a second member "size" is preceded by a comma, a line feed and two spaces. An empty
// name writes no key, as a list element needs.
void NewMember(JsonWriter* json, std::string_view name) {
  json->out += json->first ? "\n" : ",\n";
  json->first = false;
  json->out.append(static_cast<size_t>(json->depth) * 2, ' ');
  if (!name.empty()) {
    json->out += JsonString(name);
    json->out += ": ";
  }
}

}  // namespace

// The outermost bracket is nobody's member, so at depth 0 it gets no separator, indent or name.
// Setting first here also readies a writer that has already finished another document.
void JsonOpen(JsonWriter* json, std::string_view name, char bracket) {
  if (json->depth > 0) NewMember(json, name);
  json->out += bracket;
  ++json->depth;
  json->first = true;
}

// Depth drops before the indent is written, so the bracket lines up with the line that opened it.
// With no members, first is still true and the result is a compact [] or {}. Clearing first
// afterwards gives the next sibling its comma, because the closed container is now a member of its
// parent.
void JsonClose(JsonWriter* json, char bracket) {
  --json->depth;
  if (!json->first) {
    json->out += '\n';
    json->out.append(static_cast<size_t>(json->depth) * 2, ' ');
  }
  json->out += bracket;
  json->first = false;
  if (json->depth == 0) json->out += '\n';
}

void JsonMember(JsonWriter* json, std::string_view name, const Json& value) {
  NewMember(json, name);
  json->out += Dumped(value, json->depth);
}

namespace {

// Names and texts are code page 850: the library takes them in UTF-8.
Json TextValue(std::string_view text) { return Json(CodePage850ToUtf8(text)); }

// A text that is absent becomes null, an empty one "".
Json OptionalText(const RecordText& text) { return text ? TextValue(*text) : Json(nullptr); }

// Objects are written member by member, never built: a JSON container's
// destruction allocates, and a shortage there would end the program.
void WriteItem(JsonWriter* json, std::string_view name, uint16_t source, std::string_view data) {
  JsonOpen(json, name, '{');
  JsonMember(json, "source", source);
  // Counts the bytes, not the digits: 3 bytes give size 3 and a data string of 6 characters.
  JsonMember(json, "size", data.size());
  JsonMember(json, "data", HexString(data));
  JsonClose(json, '}');
}

void WriteDevice(JsonWriter* json, const DeviceFields& device) {
  JsonOpen(json, "device", '{');
  JsonMember(json, "size", device.size);
  JsonMember(json, "name", OptionalText(device.name));
  JsonMember(json, "user", OptionalText(device.user));
  JsonMember(json, "port", OptionalText(device.port));
  JsonMember(json, "job_id", device.job_id);
  JsonMember(json, "status", device.status);
  JsonMember(json, "status_text", OptionalText(device.status_text));
  JsonMember(json, "comment", OptionalText(device.comment));
  JsonMember(json, "drivers", OptionalText(device.drivers));
  JsonMember(json, "time", device.time);
  JsonMember(json, "timeout", device.timeout);
  JsonClose(json, '}');
}

void WriteQueue(JsonWriter* json, const QueueFields& queue) {
  // Not named "queue", because the enclosing document already has a "queue" member holding the
  // queue's name.
  JsonOpen(json, "queue_record", '{');
  JsonMember(json, "size", queue.size);
  JsonMember(json, "name", OptionalText(queue.name));
  JsonMember(json, "priority", queue.priority);
  // Times stay plain numbers of minutes; the clock form appears only in the text output.
  JsonMember(json, "start_time", queue.start_time);
  JsonMember(json, "until_time", queue.until_time);
  JsonMember(json, "type", queue.type);
  JsonMember(json, "separator", OptionalText(queue.separator));
  JsonMember(json, "processor", OptionalText(queue.processor));
  JsonMember(json, "parameters", OptionalText(queue.parameters));
  JsonMember(json, "comment", OptionalText(queue.comment));
  JsonMember(json, "status", queue.status);
  JsonMember(json, "jobs", queue.job_count);
  JsonMember(json, "printers", OptionalText(queue.printers));
  JsonMember(json, "driver", OptionalText(queue.driver));
  JsonMember(json, "driver_data_size", queue.driver_data.size());
  JsonMember(json, "driver_data", HexString(queue.driver_data));
  JsonClose(json, '}');
}

}  // namespace

std::string JsonString(std::string_view text) { return TextValue(text).dump(-1, ' ', true); }

std::string HexString(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* digit = out.data();
  for (char c : bytes) {
    // A plain char may be signed, and a negative value would index outside kDigits. The byte 0xA7
    // gives the digits at 10 and 7, "a7".
    auto byte = static_cast<unsigned char>(c);
    *digit++ = kDigits[byte >> 4];
    *digit++ = kDigits[byte & 0x0F];
  }
  return out;
}

// Returns with three containers open: the document, "printer_properties" and "keys". The writer is
// then ready for WriteKeyJson calls, and WriteSummaryJsonTail must follow even when there are no
// keys.
void WriteSummaryJsonHead(JsonWriter* json, const BackupSummary& summary) {
  JsonOpen(json, "", '{');
  JsonMember(json, "valid", true);
  JsonMember(json, "size", summary.size);
  JsonMember(json, "records", summary.record_count);
  JsonMember(json, "printer", TextValue(summary.printer));
  WriteDevice(json, summary.device);
  JsonMember(json, "queue", TextValue(summary.queue));
  WriteQueue(json, summary.queue_record);
  JsonMember(json, "driver", TextValue(summary.driver));
  WriteItem(json, "job_properties", summary.job_source, summary.job_properties);
  // The keys stream: each is written as it is read.
  JsonOpen(json, "printer_properties", '{');
  // Asks KeyCount rather than summary.keys, which stays empty when the backup is streamed. Without
  // keys there is no source to show, hence null.
  JsonMember(json, "source", KeyCount(summary) == 0 ? Json(nullptr) : Json(summary.key_source));
  JsonOpen(json, "keys", '[');
}

void WriteKeyJson(JsonWriter* json, const PropertyKey& key, uint16_t source) {
  JsonOpen(json, "", '{');
  JsonMember(json, "name", TextValue(key.name));
  JsonMember(json, "source", source);
  JsonMember(json, "size", key.data.size());
  JsonMember(json, "data", HexString(key.data));
  JsonClose(json, '}');
}

// Closes what the head left open, innermost first: the key list, "printer_properties", the
// document.
void WriteSummaryJsonTail(JsonWriter* json) {
  JsonClose(json, ']');
  JsonClose(json, '}');
  JsonClose(json, '}');
}

void WriteFaultJson(JsonWriter* json, const BackupFault& fault) {
  JsonOpen(json, "", '{');
  JsonMember(json, "valid", false);
  JsonMember(json, "offset", fault.offset);
  JsonMember(json, "reason", TextValue(fault.reason));
  JsonClose(json, '}');
}

void WriteReadFailureJson(JsonWriter* json, std::string_view reason) {
  JsonOpen(json, "", '{');
  JsonMember(json, "valid", false);
  JsonMember(json, "offset", nullptr);
  JsonMember(json, "reason", TextValue(reason));
  JsonClose(json, '}');
}

// At depth 0 no JsonClose runs to end the document, so the line feed is added here. With a list
// open, the document becomes an unnamed member and the list's layout applies.
void WriteJsonDocument(JsonWriter* json, const Json& document) {
  if (json->depth > 0) return JsonMember(json, "", document);
  json->out += Dumped(document, 0);
  json->out += '\n';
}

// Raises the depth to 1, which is what turns the documents that follow into comma-separated
// elements.
void BeginJsonList(JsonWriter* json) { JsonOpen(json, "", '['); }

void EndJsonList(JsonWriter* json) { JsonClose(json, ']'); }

// Needs summary.keys filled in; a summary from a streamed check would give an empty key list.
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
