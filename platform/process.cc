/*
 * Ends the process with console text flushed, and makes writes fail with an error instead of a
 * signal.
 */
#include "platform/process.h"

#include <csignal>
#include <cstdlib>

#include "platform/console.h"

void EndProcess(int status) {
  ConsoleFlush();
  std::exit(status);
}

void IgnoreWriteSignals() {
  static bool done = false;
  if (done) return;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  done = true;
}
