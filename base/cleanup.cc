#include "base/cleanup.h"

#include <new>

#include "base/globals.h"
#include "host/files.h"
#include "host/memory.h"

void TermPgm() {
  std::set_new_handler(nullptr);  // the texts of the error line go now
  for (char* text : ErrorStrArray) ReleaseMemory(text);
  for (char* text : TextStrArray) ReleaseMemory(text);
  ReleaseMemory(keynames);
  ReleaseMemory(jobname);
  ReleaseMemory(queuebuffer);
  if (fh != 0) DiscardOutputFile(fh);
}
