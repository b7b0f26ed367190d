#include "engine/live_pairs.h"

#include <new>
#include <vector>

#include "base/catalogue.h"
#include "config/printer_walk.h"

namespace {

// The walk gives each printer once with its queues together: a pair seen
// twice is a queue listed twice in that printer's list.
struct WalkState {
  const LivePairWalk* walk;
  std::string printer;
  std::vector<std::string> queues;  // of that printer, so far
};

void TakeFailedPrinter(void* context, const char* printer, uint16_t error, const ErrorDetail&) {
  const auto* state = static_cast<WalkState*>(context);
  state->walk->printer_failed(state->walk->context, printer, error);
}

void TakeQueue(void* context, const char* printer, std::string_view queue, std::string_view) {
  auto* state = static_cast<WalkState*>(context);
  if (state->printer != printer) {
    state->printer = printer;
    state->queues.clear();
  }
  for (const std::string& seen : state->queues)
    if (seen == queue) return;
  state->queues.emplace_back(queue);
  state->walk->pair(state->walk->context, printer, queue);
}

}  // namespace

bool LoadLiveProfiles(ProfileUse uses[2], std::string* diagnostic) {
  InitPgm();
  // A shortage of memory here is the caller's to report, not error 5 (each
  // backup's child installs the program's handler again).
  std::set_new_handler(nullptr);
  LoadProfileSnapshots(uses);
  for (size_t i = 0; i < 2; ++i) {
    if (!uses[i].usable) {
      *diagnostic = uses[i].diagnostic;
      return false;
    }
  }
  return true;
}

void WalkLivePairs(const LivePairWalk& walk) {
  WalkState state{&walk, {}, {}};
  PrinterWalk printers;
  printers.context = &state;
  printers.printer_failed = TakeFailedPrinter;
  printers.queue = TakeQueue;
  WalkPrinters(printers);
}
