// Runs one command and reports its wall time and peak resident memory.
//
// Usage: measure <stdout-path> <stderr-path> <program> [argument]...
// Prints "<seconds> <peak RSS bytes> <exit status>" on its own standard output.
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
#include <ctime>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure <stdout> <stderr> <program> [argument]...\n");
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
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                   static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.9f %ld %d\n", seconds, usage.ru_maxrss * 1024L, code);
  return 0;
}
