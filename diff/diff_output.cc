/*
 * Turns the result of a comparison into text lines or one JSON document, writing each pair to the
 * console as it arrives. The caller runs WriteDiffHead, then WritePair for each pair, then
 * WriteDiffTail: in JSON the head opens the pairs array that the tail closes. DiffOutput carries
 * the state between these calls: the format, the counts and whether an element has been written
 * yet. The kind of a field decides how ValueText or ValueJson renders its two values.
 */
#include "diff/diff_output.h"

#include <nlohmann/json.hpp>

#include "text/code_page.h"
#include "host/console.h"
#include "text/format.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// Indent -1 keeps the value on one line, and the true escapes everything outside ASCII. The
// replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed; without the cast a byte such as 0xC4 could shift to a negative index.
    // Here it gives 12 and 4, so "c4".
    auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// Splits the digits of Hex into pairs: the bytes 1B 45 become "hex: 1b 45", and no bytes at all
// become a bare "hex:".
std::string SpacedHex(std::string_view bytes) {
  std::string out = "hex:";
  std::string digits = Hex(bytes);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out += ' ';
    out.append(digits, i, 2);
  }
  return out;
}

// A document is written piece by piece, of scalars alone: a JSON container
// allocates as it is destroyed, and a shortage there would end the program.
std::string StringJson(std::string_view utf8) { return Dump(Json(std::string(utf8))); }

// JSON text must be Unicode, so names held in code page 850 are converted before they are escaped.
std::string NameJson(std::string_view text) { return StringJson(CodePage850ToUtf8(text)); }

// Hex digits need no escaping, so the quotes are put on directly.
std::string HexJson(std::string_view bytes) { return "\"" + Hex(bytes) + "\""; }

// An absent value gets a mark of its own, so it differs from one that is present but empty: absent
// key data shows "-", empty key data "hex:".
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

// The JSON counterpart of ValueText, with null for an absent value. Each case must return one
// complete JSON value, since WritePairJson pastes it in unchecked. Job properties with source 2
// and bytes 01 FF give {"source":2,"data":"01ff"}.
std::string ValueJson(FieldKind kind, const FieldValue& value) {
  switch (kind) {
    case FieldKind::kText: return value.present ? NameJson(value.text) : "null";
    case FieldKind::kNumber: return std::to_string(value.number);
    case FieldKind::kBytes: return HexJson(value.text);
    case FieldKind::kJobProperties:
      return "{\"source\":" + std::to_string(value.number) + ",\"data\":" + HexJson(value.text) +
             "}";
    case FieldKind::kKeySource: return value.present ? std::to_string(value.number) : "null";
    // Each name is a quoted string of its own, so a comma inside a name needs no special escape as
    // it does in the text form.
    case FieldKind::kKeyOrder: {
      std::string out = "[";
      for (size_t i = 0; i < value.names.size(); ++i) {
        if (i > 0) out += ',';
        out += NameJson(value.names[i]);
      }
      return out + "]";
    }
    case FieldKind::kKeyData: return value.present ? HexJson(value.text) : "null";
  }
  return "null";
}

std::string PresenceText(const PairPresence& presence) {
  switch (presence.kind) {
    case PairPresence::kPresent: return "present";
    case PairPresence::kAbsent: return "-";
    case PairPresence::kFailed: return "failed: " + ShownName(presence.line);
  }
  return "";
}

std::string PresenceJson(const PairPresence& presence) {
  switch (presence.kind) {
    case PairPresence::kPresent: return "\"present\"";
    case PairPresence::kAbsent: return "null";
    case PairPresence::kFailed:
      // A negative error means there is no number and becomes null. The message is taken from text
      // rather than line, because the number already has its own member.
      return "{\"error\":" + (presence.error < 0 ? "null" : std::to_string(presence.error)) +
             ",\"text\":" + NameJson(presence.text) + "}";
  }
  return "null";
}

// These words match the member names of the summary object in WriteDiffTail; change both together.
const char* StatusName(PairStatus status) {
  switch (status) {
    case PairStatus::kSame: return "same";
    case PairStatus::kDiffer: return "differ";
    case PairStatus::kOnlyFirst: return "only_first";
    case PairStatus::kOnlySecond: return "only_second";
  }
  return "";
}

// Writes rows of four tab-separated columns: name, field, first value, second value. A pair with
// three differences gives three rows with the same name, gathered into one write.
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
    // A one-sided pair has no fields to compare, so it gets a single row with "pair" in the field
    // column, such as "present" against "-".
    lines = name + "\tpair\t" + PresenceText(pair.first) + "\t" + PresenceText(pair.second) + "\n";
  }
  ConsoleWrite(lines);
}

// Builds the whole element as a string before writing it. The differences array also holds an
// entry for a one-sided pair: a field named "pair" whose values tell the presence on each side.
void WritePairJson(DiffOutput* output, const PairReport& pair) {
  std::string element = "{\"printer\":" + NameJson(pair.printer) +
                        ",\"queue\":" + (pair.whole ? "null" : NameJson(pair.queue)) +
                        ",\"status\":" + StringJson(StatusName(pair.status)) + ",\"differences\":[";
  if (pair.status == PairStatus::kDiffer) {
    bool first = true;
    for (const BackupDifference& difference : pair.differences) {
      FieldKind kind = BackupFieldKind(difference.field);
      if (!first) element += ',';
      first = false;
      element += "{\"field\":" + StringJson(BackupFieldName(difference.field));
      // The field name is the same for each key difference, so this extra member tells which key
      // is meant.
      if (difference.field == BackupField::kKey) element += ",\"key\":" + NameJson(difference.key);
      element += ",\"first\":" + ValueJson(kind, difference.first) +
                 ",\"second\":" + ValueJson(kind, difference.second) + "}";
    }
  } else {
    element += "{\"field\":\"pair\",\"first\":" + PresenceJson(pair.first) +
               ",\"second\":" + PresenceJson(pair.second) + "}";
  }
  element += "]}";
  // The comma goes before an element, not after it, because pairs arrive one at a time and none is
  // known to be the last.
  ConsoleWrite((output->first_pair ? "\n    " : ",\n    ") + element);
  output->first_pair = false;
}

}  // namespace

void WriteDiffHead(DiffOutput* output, const std::string& first,
                   const std::optional<std::string>& second) {
  // Text output has no head.
  if (!output->json) return;
  // The paths are treated as UTF-8, not code page 850, hence StringJson and not NameJson. A null
  // second stands for the live profiles.
  ConsoleWrite("{\n  \"first\": " + StringJson(Utf8EachIllFormedByteReplaced(first)) +
               ",\n  \"second\": " +
               (second ? StringJson(Utf8EachIllFormedByteReplaced(*second)) : std::string("null")) +
               ",\n  \"pairs\": [");
}

void WritePair(DiffOutput* output, const PairReport& pair) {
  switch (pair.status) {
    // Equal pairs are only counted. Returning here also leaves first_pair set, so the next pair
    // written gets no leading comma.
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
  // WritePair raises one counter per pair, so the sum is the number of pairs reported. It includes
  // the equal ones and can exceed the length of the JSON array: 5 same and 2 differing make 7
  // pairs but 2 elements.
  size_t pairs = counts.same + counts.differ + counts.only_first + counts.only_second;
  if (!output->json) {
    std::string line;
    AppendFormat(&line,
                 "%zu pairs: %zu same, %zu differ, %zu only in the first, %zu only in the second\n",
                 pairs, counts.same, counts.differ, counts.only_first, counts.only_second);
    ConsoleWrite(line);
    return;
  }
  std::string summary;
  AppendFormat(&summary,
               "{\"pairs\":%zu,\"same\":%zu,\"differ\":%zu,\"only_first\":%zu,\"only_second\":%zu}",
               pairs, counts.same, counts.differ, counts.only_first, counts.only_second);
  // With no element written the bracket closes at once, giving "pairs": []; otherwise it goes on a
  // line of its own. The last brace closes the object opened by WriteDiffHead.
  ConsoleWrite(std::string(output->first_pair ? "]" : "\n  ]") + ",\n  \"summary\": " + summary +
               "\n}\n");
}
