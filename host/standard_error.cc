/*
 * Sends bytes straight to the descriptor, unbuffered, and carries on after a short write.
 */
#include "host/standard_error.h"

#include <unistd.h>

#include <cerrno>

#include "host/host_calls.h"

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t taken = host_calls.write(STDERR_FILENO, bytes.data(), bytes.size());
    if (taken < 0 && errno == EINTR) continue;
    // Any other error, or no progress, silently drops the rest.
    if (taken <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
}
