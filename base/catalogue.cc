/*
 * Loads the message texts into two global arrays, one heap copy for each id, and looks them up by
 * id. InitPgm has to return before Message is used.
 */
#include "base/catalogue.h"

#include <cstring>
#include <new>

#include "base/cleanup.h"
#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "host/console.h"
#include "host/memory.h"
#include "host/process.h"
#include "printsys/resources.h"

namespace {

constexpr uint32_t kLoadBufferSize = 260;

// A heap copy of text id, or null when it cannot be loaded or copied.
char* LoadText(uint32_t id) {
  char load[kLoadBufferSize];
  uint32_t length = GetResourceText(id, load, kLoadBufferSize);
  if (length == 0) return nullptr;
  char* copy = static_cast<char*>(AllocateMemory(length + 1));
  // The length leaves out the terminator, hence the extra byte.
  if (copy != nullptr) std::memcpy(copy, load, length + 1);
  return copy;
}

}  // namespace

const char* Message(uint32_t id) {
  return id < kFirstTextId ? ErrorStrArray[id - kFirstMessageId] : TextStrArray[id - kFirstTextId];
}

void InitPgm() {
  for (uint32_t id = kFirstMessageId; id < kFirstTextId; ++id) {
    ErrorStrArray[id - kFirstMessageId] = LoadText(id);
    if (ErrorStrArray[id - kFirstMessageId] == nullptr) {
      TermPgm();
      EndProcess(1);
    }
  }
  for (uint32_t id = kFirstTextId; id <= kLastMessageId; ++id) {
    TextStrArray[id - kFirstTextId] = LoadText(id);
    if (TextStrArray[id - kFirstTextId] == nullptr) {
      TermPgm();
      // The texts are already released, so the format is a literal. Numbering starts at 1:
      // kFirstTextId prints as Text_1.
      ConsolePrint("GetResourceText failed Text_%d\n", static_cast<int>(id - kFirstTextId + 1));
      EndProcess(1);
    }
  }
  // Installed last because the handler's error line needs the loaded texts; TermPgm removes it
  // before releasing them.
  std::set_new_handler(ReportOutOfMemory);
}
