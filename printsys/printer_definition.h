// A printer definition (the value of QX_SPOOLER_PRINTER for a printer):
// fields split at ';' (port; driver list; queue list; comment and the rest),
// its lists split at ','. Every reader of a definition splits it here, and
// the restore side composes one here; each reader keeps its own error
// numbers for what is missing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The ';' that end the port, the driver list and the queue list. A printer
// whose definition holds them all is a device.
inline constexpr size_t kDefinitionSemicolons = 3;

struct PrinterDefinition {
  std::string_view text;  // the definition, up to its first NUL
  size_t semicolons = 0;  // how many of the first kDefinitionSemicolons ';' it holds
  size_t semicolon[kDefinitionSemicolons] = {};  // their positions in text

  // Field 1, before the first ';'. Needs one ';'.
  std::string_view Port() const { return text.substr(0, semicolon[0]); }
  // Field 2, between the first and the second ';'. Needs two.
  std::string_view Drivers() const { return Between(semicolon[0], semicolon[1]); }
  // Field 3, between the second and the third ';'. Needs three.
  std::string_view Queues() const { return Between(semicolon[1], semicolon[2]); }
  // The comment: the text after the third ';', up to the next ';' or the
  // end. Needs three.
  std::string_view Comment() const {
    std::string_view rest = text.substr(semicolon[2] + 1);
    return rest.substr(0, rest.find(';'));
  }
  bool IsDevice() const { return semicolons == kDefinitionSemicolons; }

 private:
  std::string_view Between(size_t opening, size_t closing) const {
    return text.substr(opening + 1, closing - opening - 1);
  }
};

// Finds the first three ';' of definition, which ends at its first NUL (or
// where the bytes end). Never fails: semicolons tells how many it found.
PrinterDefinition SplitPrinterDefinition(std::string_view definition);

// A printer definition split into its fields, as the restore side reads one
// it must compose again: what is missing is empty.
struct DefinitionFields {
  size_t semicolons = 0;  // of the first three
  std::string_view port, drivers, queues, comment;
  std::string_view rest;  // from the fourth ';' on
};

// The spooler's split of a definition, read as far as it goes: a field
// whose ';' is missing runs to the end, those after it are empty.
DefinitionFields SplitDefinition(std::string_view text);

// A definition of a device composed of its fields: "port;drivers;queues;comment".
std::string JoinDefinition(std::string_view port, std::string_view drivers, std::string_view queues,
                           std::string_view comment);

// Whether empty entries of a list count. A list holds one entry more than it
// holds ',': an empty list, or a leading, trailing or doubled ',', gives
// empty entries.
enum class EmptyEntries {
  kSkipped,   // passed over, as strtok splits: a queue list
  kCompared,  // entries like any other: a driver list
};

// Hands each entry of list to visit, in order, and stops at the first one
// for which visit returns true. Returns whether it stopped there.
template <typename Visit>
bool WalkEntries(std::string_view list, EmptyEntries empty, Visit visit) {
  for (;;) {
    size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    if ((empty == EmptyEntries::kCompared || !entry.empty()) && visit(entry)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Whether queue is an entry of a queue list, byte for byte. Empty entries
// are skipped: an empty name is never found.
bool QueueListHolds(std::string_view queues, std::string_view queue);

// Whether driver is an entry of a driver list, byte for byte. An empty entry
// is an entry: it matches an empty name.
bool DriverListHolds(std::string_view drivers, std::string_view driver);

// The default queue: the queue list's first entry, even when it is empty.
std::string_view DefaultQueue(std::string_view queues);
