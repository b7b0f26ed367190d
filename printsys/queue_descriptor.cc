/*
 * Splits a queue descriptor into its fields, joins fields into a descriptor again, and cuts a
 * driver value down to the driver name. Parsing first cuts the text at semicolons, then checks the
 * three numbers; the text fields are views into the caller's text, which must outlive the result.
 */
#include "printsys/queue_descriptor.h"

#include <charconv>

#include "text/format.h"

namespace {

// Takes the text before the next ';' (or all of it) off *rest. False when no
// field is left.
bool NextField(std::string_view* rest, bool* more, std::string_view* field) {
  // The flag, not an empty rest, marks the end: "A;" gives "A" and then an empty field, and an
  // empty text gives one empty field.
  if (!*more) return false;
  size_t semicolon = rest->find(';');
  if (semicolon == std::string_view::npos) {
    *field = *rest;
    *rest = {};
    *more = false;
  } else {
    *field = rest->substr(0, semicolon);
    rest->remove_prefix(semicolon + 1);
  }
  return true;
}

// A descriptor number field: empty takes the default; otherwise plain decimal
// digits within [lowest, highest].
bool ParseNumberField(std::string_view field, uint16_t fallback, uint16_t lowest, uint16_t highest,
                      uint16_t* out) {
  if (field.empty()) {
    *out = fallback;
    return true;
  }
  // from_chars takes no sign or space; a value past 32 bits is out of range.
  const char* end = field.data() + field.size();
  uint32_t value = 0;
  auto [stop, failure] = std::from_chars(field.data(), end, value);
  // stop must reach the end, so "5x" is refused; a priority of "10" is refused as above 9.
  if (failure != std::errc() || stop != end || value < lowest || value > highest) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int ParseQueueDescriptor(std::string_view text, QueueDescriptor* out, std::string_view* fault) {
  std::string_view rest = UpToNul(text);
  bool more = true;
  std::string_view fields[kQueueDescriptorFields];
  size_t count = 0;
  std::string_view field;
  // before keeps the text from the current field on, so that the fault for an eighth field covers
  // everything left.
  for (std::string_view before = rest; NextField(&rest, &more, &field); before = rest) {
    if (count == kQueueDescriptorFields) {
      *fault = before;
      return kQueueFieldExtra;
    }
    fields[count++] = field;
  }
  out->comment = fields[0];
  out->separator = fields[4];
  out->processor = fields[5];
  out->parameters = fields[6];
  const struct {
    int field;
    uint16_t fallback, lowest, highest;
    uint16_t* value;
  } numbers[] = {
      {kQueueFieldPriority, kDefaultQueuePriority, kLowestQueuePriority, kHighestQueuePriority,
       &out->priority},
      {kQueueFieldStart, 0, 0, kLastMinuteOfDay, &out->start},
      {kQueueFieldUntil, 0, 0, kLastMinuteOfDay, &out->until},
  };
  for (const auto& number : numbers) {
    // Field numbers start at 1, the array at 0. A descriptor "Bills;;60" gives priority 5, start
    // 60 and until 0, as absent fields stay empty.
    std::string_view text_of_field = fields[number.field - 1];
    if (!ParseNumberField(text_of_field, number.fallback, number.lowest, number.highest,
                          number.value)) {
      *fault = text_of_field;
      return number.field;
    }
  }
  return 0;
}

std::string ComposeQueueDescriptor(const QueueDescriptor& descriptor) {
  std::string text(descriptor.comment);
  for (uint32_t number : {descriptor.priority, descriptor.start, descriptor.until})
    text += ";" + std::to_string(number);
  for (std::string_view field : {descriptor.separator, descriptor.processor, descriptor.parameters})
    text.append(";").append(field);
  return text;
}

std::string_view DriverNameOf(std::string_view value) {
  std::string_view text = UpToNul(value);
  // An empty value stays empty, since remove_suffix needs at least one byte.
  if (!text.empty()) text.remove_suffix(1);
  return text;
}
