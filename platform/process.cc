#include "platform/process.h"

#include <csignal>
#include <cstdlib>

#include "platform/console.h"

void EndProcess(int status) {
  ConsoleFlush();
  std::exit(status);
}

void IgnoreBrokenPipe() {
  static bool done = false;
  if (done) return;
  std::signal(SIGPIPE, SIG_IGN);
  done = true;
}
