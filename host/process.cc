#include "host/process.h"

#include <cstdlib>

#include "host/console.h"
#include "host/host_calls.h"

void EndProcess(int status) {
  ConsoleFlush();
  host_calls.end_process(status);
  std::abort();  // the table's entry must not return
}
