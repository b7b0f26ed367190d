// The inspector's JSON output: one document for each file, ASCII only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backup/backup_check.h"
#include "text/code_page.h"

// text (code page 850) as a JSON string literal. Quote, backslash, control
// bytes and every character outside ASCII are written as escapes, so the
// document reads the same in any character set.
std::string JsonString(std::string_view text);

// bytes as lowercase hex digits, two for each byte.
std::string HexString(std::string_view bytes);

// The document for a finished backup: "valid": true and every decoded field.
std::string FormatSummaryJson(const BackupSummary& summary);

// The document for a damaged file: "valid": false, the offset and reason.
std::string FormatFaultJson(const BackupFault& fault);

// Members are written one to a line, indented by depth, with the commas
// between them. A document written whole at depth 0 ends with a line feed;
// inside a list it is one of its elements. out may be taken away between
// the pieces of a document: the writer keeps its place.
struct JsonWriter {
  std::string out;
  int depth = 0;
  bool first = true;
};

// The documents above as pieces of a writer, in the same bytes. A finished
// backup read as it streams is written as its head (every member up to the
// keys), one element for each key, then its tail.
void WriteSummaryJsonHead(JsonWriter* json, const BackupSummary& summary);
void WriteKeyJson(JsonWriter* json, const PropertyKey& key, uint16_t source);
void WriteSummaryJsonTail(JsonWriter* json);
void WriteFaultJson(JsonWriter* json, const BackupFault& fault);
// A file that cannot be read: "valid": false, "offset": null and the reason.
void WriteReadFailureJson(JsonWriter* json, std::string_view reason);

// The writer's pieces: a member (named, or an element of a list when name is
// empty) that opens an object or a list with bracket, its end, and a member
// whose value is written whole. A document written piece by piece builds no
// JSON container, whose destruction would allocate.
void JsonOpen(JsonWriter* json, std::string_view name, char bracket);
void JsonClose(JsonWriter* json, char bracket);
void JsonMember(JsonWriter* json, std::string_view name, const nlohmann::ordered_json& value);

// A whole document built elsewhere, in the writer's layout: alone, or as
// one element of a list.
void WriteJsonDocument(JsonWriter* json, const nlohmann::ordered_json& document);

// A list of documents, one for each file: "[", the documents, "]".
void BeginJsonList(JsonWriter* json);
void EndJsonList(JsonWriter* json);
