/*
 * Wraps system calls that read or change the state of the calling process.
 */
#include "host/this_process.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

int CurrentProcessId() { return ::getpid(); }

void EndWithParent(int parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have ended before the request took hold.
  if (::getppid() != parent) ::_exit(1);
}

int UsableCpuCount() {
  cpu_set_t set;
  // The affinity mask comes first, as it may allow fewer CPUs than are online; the online count is
  // the fallback, then 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void IgnoreWriteSignals() {
  static bool done = false;
  if (done) return;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  done = true;
}
