// Runs one command and reports its wall time and peak resident memory.
//
// Usage: measure [--own] <stdout-path> <stderr-path> <program> [argument]...
// Prints "<seconds> <peak RSS bytes> <exit status>" on its own standard output.
// The peak is that of the program or of any process it started and waited
// for, whichever is larger. With --own a fourth figure follows: the
// program's own peak (its VmHWM, read every millisecond until it ends; the
// time is then no measurement).
//
// The peak comes from wait4. A process started by a large parent (the Python
// driver) would report that parent's peak as its own, since the memory of
// the process it was started from counts until exec; this small launcher
// keeps that part below a megabyte or two.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

// The process's VmHWM in bytes, or 0 when it cannot be read (it has ended).
long OwnPeak(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* status = std::fopen(path, "r");
  if (status == nullptr) return 0;
  char line[256];
  long peak = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6) * 1024L;
  std::fclose(status);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  bool own = argc > 1 && std::strcmp(argv[1], "--own") == 0;
  if (own) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure [--own] <stdout> <stderr> <program> [argument]...\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);

  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, environ) != 0) {
    std::fprintf(stderr, "measure: cannot start %s\n", argv[3]);
    return 2;
  }
  int status = 0;
  rusage usage{};
  long own_peak = 0;
  if (own) {
    // A zombie has no memory left to show: read until it has ended.
    for (;;) {
      siginfo_t info{};
      if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
      if (long peak = OwnPeak(pid)) own_peak = peak;
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                   static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (own)
    std::printf("%.9f %ld %d %ld\n", seconds, usage.ru_maxrss * 1024L, code, own_peak);
  else
    std::printf("%.9f %ld %d\n", seconds, usage.ru_maxrss * 1024L, code);
  return 0;
}
