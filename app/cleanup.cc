/*
 * Releases the global message texts and work buffers, then closes the output file if its handle is
 * not 0.
 */
#include "app/cleanup.h"

#include "app/globals.h"
#include "platform/files.h"
#include "platform/memory.h"

void TermPgm() {
  for (char* text : ErrorStrArray) ReleaseMemory(text);
  for (char* text : TextStrArray) ReleaseMemory(text);
  ReleaseMemory(keynames);
  ReleaseMemory(jobname);
  ReleaseMemory(queuebuffer);
  if (fh != 0) CloseOutputFile(fh);
}
