/*
 * Cuts a printer definition at its first three ';' and searches its ','-separated lists. The
 * splitters return views into the caller's bytes, which must outlive them; only JoinDefinition
 * builds a string of its own. SplitDefinition relies on the positions SplitPrinterDefinition
 * records.
 */
#include "printsys/printer_definition.h"

PrinterDefinition SplitPrinterDefinition(std::string_view definition) {
  PrinterDefinition split;
  split.text = definition.substr(0, definition.find('\0'));
  size_t from = 0;
  while (split.semicolons < kDefinitionSemicolons) {
    size_t at = split.text.find(';', from);
    if (at == std::string_view::npos) break;
    split.semicolon[split.semicolons++] = at;
    from = at + 1;
  }
  return split;
}

DefinitionFields SplitDefinition(std::string_view text) {
  PrinterDefinition definition = SplitPrinterDefinition(text);
  DefinitionFields fields;
  fields.semicolons = definition.semicolons;
  std::string_view* parts[] = {&fields.port, &fields.drivers, &fields.queues};
  size_t start = 0;
  // One field more than the ';' found, but at most three: "p;d" gives port "p" and drivers "d",
  // and leaves queues empty.
  for (size_t part = 0; part <= definition.semicolons && part < kDefinitionSemicolons; ++part) {
    size_t end = part < definition.semicolons ? definition.semicolon[part] : definition.text.size();
    *parts[part] = definition.text.substr(start, end - start);
    start = end + 1;
  }
  // Only a device has a third ';' for start to lie just behind; otherwise start may be past the
  // end, where substr throws. "p;d;q;c;x" gives comment "c" and rest ";x".
  if (definition.IsDevice()) {
    fields.comment = definition.Comment();
    fields.rest = definition.text.substr(start + fields.comment.size());
  }
  return fields;
}

// Takes no rest: a caller that must keep the text from a fourth ';' on has to append it.
std::string JoinDefinition(std::string_view port, std::string_view drivers, std::string_view queues,
                           std::string_view comment) {
  std::string text;
  text.append(port).append(";").append(drivers).append(";").append(queues).append(";");
  text.append(comment);
  return text;
}

bool QueueListHolds(std::string_view queues, std::string_view queue) {
  return WalkEntries(queues, EmptyEntries::kSkipped,
                     [queue](std::string_view entry) { return entry == queue; });
}

bool DriverListHolds(std::string_view drivers, std::string_view driver) {
  return WalkEntries(drivers, EmptyEntries::kCompared,
                     [driver](std::string_view entry) { return entry == driver; });
}

std::string_view DefaultQueue(std::string_view queues) {
  // Without a ',' find returns npos, so the whole list is the entry.
  return queues.substr(0, queues.find(','));
}
