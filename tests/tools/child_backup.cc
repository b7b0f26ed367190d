// Test tool: one backup in a forked child, its result shown as the program
// shows its own, so that black-box tests can compare the two byte for byte.
//
// Usage: vestril-child-backup PRINTER[.QUEUE] PATH
// Prints the child's text on standard output and its diagnostic lines on
// standard error, writes the backup bytes to
// PATH when there are any, and exits with the child's status. A child that
// did not hand back its result gives a line on standard error and status 3.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "backup/child_backup.h"

namespace {

constexpr int kNoResult = 3;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t taken = write(fd, bytes.data(), bytes.size());
    if (taken <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vestril-child-backup PRINTER[.QUEUE] PATH\n");
    return 2;
  }
  ChildOutcome outcome;
  BackupInChild(argv[1], argv[2], &outcome);
  switch (outcome.end) {
    case ChildEnd::kExited: break;
    case ChildEnd::kNotStarted:
      std::fprintf(stderr, "not started: %d\n", outcome.error);
      return kNoResult;
    case ChildEnd::kKilled:
      std::fprintf(stderr, "killed: signal %d\n", outcome.signal);
      return kNoResult;
    case ChildEnd::kLost: std::fprintf(stderr, "lost\n"); return kNoResult;
  }
  if (!WriteAll(1, outcome.text) || !WriteAll(2, outcome.diagnostics)) return kNoResult;
  if (!outcome.file.empty()) {
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !WriteAll(fd, outcome.file) || close(fd) != 0) return kNoResult;
  }
  return outcome.status;
}
