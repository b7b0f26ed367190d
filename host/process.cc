#include "host/process.h"

#include <csignal>
#include <cstdlib>

#include "host/console.h"
#include "host/host_calls.h"

void EndProcess(int status) {
  ConsoleFlush();
  host_calls.end_process(status);
  std::abort();  // the table's entry must not return
}

void IgnoreWriteSignals() {
  static bool done = false;
  if (done) return;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  done = true;
}
