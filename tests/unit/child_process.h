// Runs a piece of the program in a child process, for the paths that end the
// process: its standard output and exit status come back to the test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

struct ChildResult {
  std::string output;
  int status = -1;  // exit status, or -1 when the child did not exit normally
};

inline ChildResult RunInChild(const std::function<void()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], 1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    body();
    _exit(0);  // body returned: the test sees status 0
  }
  close(pipe_ends[1]);
  ChildResult result;
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipe_ends[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}
