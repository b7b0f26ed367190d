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

bool QueueListHolds(std::string_view queues, std::string_view queue) {
  return WalkEntries(queues, EmptyEntries::kSkipped,
                     [queue](std::string_view entry) { return entry == queue; });
}

bool DriverListHolds(std::string_view drivers, std::string_view driver) {
  return WalkEntries(drivers, EmptyEntries::kCompared,
                     [driver](std::string_view entry) { return entry == driver; });
}

std::string_view DefaultQueue(std::string_view queues) {
  return queues.substr(0, queues.find(','));
}
