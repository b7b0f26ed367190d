#include "diff/diff_output.h"

#include <nlohmann/json.hpp>

#include "text/code_page.h"
#include "host/console.h"
#include "text/format.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string Hex(std::string_view bytes) {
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

std::string SpacedHex(std::string_view bytes) {
  std::string out = "hex:";
  std::string digits = Hex(bytes);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out += ' ';
    out.append(digits, i, 2);
  }
  return out;
}

Json Name(std::string_view text) { return Json(CodePage850ToUtf8(text)); }

std::string ValueText(FieldKind kind, const FieldValue& value) {
  switch (kind) {
    case FieldKind::kText: return value.present ? ShownName(value.text) : "(none)";
    case FieldKind::kNumber: return std::to_string(value.number);
    case FieldKind::kBytes: return SpacedHex(value.text);
    case FieldKind::kJobProperties:
      return "source " + std::to_string(value.number) + " " + SpacedHex(value.text);
    case FieldKind::kKeySource: return value.present ? std::to_string(value.number) : "(none)";
    case FieldKind::kKeyOrder: {
      std::string out;
      for (size_t i = 0; i < value.names.size(); ++i) {
        if (i > 0) out += ',';
        // The joining ',' stays the only one.
        for (char c : ShownName(value.names[i])) {
          if (c == ',')
            out += "\\x2c";
          else
            out += c;
        }
      }
      return out;
    }
    case FieldKind::kKeyData: return value.present ? SpacedHex(value.text) : "-";
  }
  return "";
}

Json ValueJson(FieldKind kind, const FieldValue& value) {
  switch (kind) {
    case FieldKind::kText: return value.present ? Name(value.text) : Json(nullptr);
    case FieldKind::kNumber: return value.number;
    case FieldKind::kBytes: return Hex(value.text);
    case FieldKind::kJobProperties: {
      Json item;
      item["source"] = value.number;
      item["data"] = Hex(value.text);
      return item;
    }
    case FieldKind::kKeySource: return value.present ? Json(value.number) : Json(nullptr);
    case FieldKind::kKeyOrder: {
      Json names = Json::array();
      for (std::string_view name : value.names) names.push_back(Name(name));
      return names;
    }
    case FieldKind::kKeyData: return value.present ? Json(Hex(value.text)) : Json(nullptr);
  }
  return nullptr;
}

std::string PresenceText(const PairPresence& presence) {
  switch (presence.kind) {
    case PairPresence::kPresent: return "present";
    case PairPresence::kAbsent: return "-";
    case PairPresence::kFailed: return "failed: " + ShownName(presence.line);
  }
  return "";
}

Json PresenceJson(const PairPresence& presence) {
  switch (presence.kind) {
    case PairPresence::kPresent: return "present";
    case PairPresence::kAbsent: return nullptr;
    case PairPresence::kFailed: {
      Json failed;
      failed["error"] = presence.error < 0 ? Json(nullptr) : Json(presence.error);
      failed["text"] = Name(presence.text);
      return failed;
    }
  }
  return nullptr;
}

const char* StatusName(PairStatus status) {
  switch (status) {
    case PairStatus::kSame: return "same";
    case PairStatus::kDiffer: return "differ";
    case PairStatus::kOnlyFirst: return "only_first";
    case PairStatus::kOnlySecond: return "only_second";
  }
  return "";
}

void WritePairText(const PairReport& pair) {
  std::string name = ShownName(pair.printer);
  if (!pair.whole) name += "." + ShownName(pair.queue);
  std::string lines;
  if (pair.status == PairStatus::kDiffer) {
    for (const BackupDifference& difference : pair.differences) {
      FieldKind kind = BackupFieldKind(difference.field);
      lines += name + "\t";
      if (difference.field == BackupField::kKey)
        lines += "key " + ShownName(difference.key);
      else
        lines += BackupFieldName(difference.field);
      lines += "\t" + ValueText(kind, difference.first) + "\t" +
               ValueText(kind, difference.second) + "\n";
    }
  } else {
    lines = name + "\tpair\t" + PresenceText(pair.first) + "\t" + PresenceText(pair.second) + "\n";
  }
  ConsoleWrite(lines);
}

void WritePairJson(DiffOutput* output, const PairReport& pair) {
  Json element;
  element["printer"] = Name(pair.printer);
  element["queue"] = pair.whole ? Json(nullptr) : Name(pair.queue);
  element["status"] = StatusName(pair.status);
  Json differences = Json::array();
  if (pair.status == PairStatus::kDiffer) {
    for (const BackupDifference& difference : pair.differences) {
      FieldKind kind = BackupFieldKind(difference.field);
      Json item;
      item["field"] = BackupFieldName(difference.field);
      if (difference.field == BackupField::kKey) item["key"] = Name(difference.key);
      item["first"] = ValueJson(kind, difference.first);
      item["second"] = ValueJson(kind, difference.second);
      differences.push_back(std::move(item));
    }
  } else {
    Json item;
    item["field"] = "pair";
    item["first"] = PresenceJson(pair.first);
    item["second"] = PresenceJson(pair.second);
    differences.push_back(std::move(item));
  }
  element["differences"] = std::move(differences);
  ConsoleWrite((output->first_pair ? "\n    " : ",\n    ") + Dump(element));
  output->first_pair = false;
}

}  // namespace

void WriteDiffHead(DiffOutput* output, const std::string& first,
                   const std::optional<std::string>& second) {
  if (!output->json) return;
  ConsoleWrite("{\n  \"first\": " + Dump(Utf8EachIllFormedByteReplaced(first)) +
               ",\n  \"second\": " +
               (second ? Dump(Utf8EachIllFormedByteReplaced(*second)) : std::string("null")) +
               ",\n  \"pairs\": [");
}

void WritePair(DiffOutput* output, const PairReport& pair) {
  switch (pair.status) {
    case PairStatus::kSame: ++output->counts.same; return;
    case PairStatus::kDiffer: ++output->counts.differ; break;
    case PairStatus::kOnlyFirst: ++output->counts.only_first; break;
    case PairStatus::kOnlySecond: ++output->counts.only_second; break;
  }
  if (output->json)
    WritePairJson(output, pair);
  else
    WritePairText(pair);
}

void WriteDiffTail(DiffOutput* output) {
  const DiffCounts& counts = output->counts;
  size_t pairs = counts.same + counts.differ + counts.only_first + counts.only_second;
  if (!output->json) {
    std::string line;
    AppendFormat(&line,
                 "%zu pairs: %zu same, %zu differ, %zu only in the first, %zu only in the second\n",
                 pairs, counts.same, counts.differ, counts.only_first, counts.only_second);
    ConsoleWrite(line);
    return;
  }
  Json summary;
  summary["pairs"] = pairs;
  summary["same"] = counts.same;
  summary["differ"] = counts.differ;
  summary["only_first"] = counts.only_first;
  summary["only_second"] = counts.only_second;
  ConsoleWrite(std::string(output->first_pair ? "]" : "\n  ]") +
               ",\n  \"summary\": " + Dump(summary) + "\n}\n");
}
