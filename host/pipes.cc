#include "host/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/descriptors.h"
#include "host/host_calls.h"

int MakePipe(int ends[2]) {
  if (host_calls.pipe(ends, O_CLOEXEC) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    ends[i] = KeepAboveStandardStreams(ends[i]);
    if (ends[i] < 0) {
      int error = errno;
      if (ends[1 - i] >= 0) ::close(ends[1 - i]);
      return error;
    }
  }
  return 0;
}

bool ReadExactly(int fd, void* data, size_t count) {
  auto* bytes = static_cast<char*>(data);
  while (count > 0) {
    ssize_t got = host_calls.read(fd, bytes, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

void WaitReadable(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready) {
  std::vector<pollfd> polled(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) polled[i] = pollfd{fds[i], POLLIN, 0};
  ready->assign(fds.size(), false);
  int count;
  do {
    count = host_calls.poll(polled.data(), polled.size(), timeout_ms);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    // A poll that failed tells nothing: every descriptor counts as ready, so
    // that the reads that follow wait in turn, where a caller that polls
    // again would spin for as long as the failure lasts.
    ready->assign(fds.size(), true);
    return;
  }
  if (count == 0) return;
  for (size_t i = 0; i < fds.size(); ++i) (*ready)[i] = polled[i].revents != 0;
}
