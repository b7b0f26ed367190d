// Pipes between a tool and its children: made, read whole, waited on.
#pragma once

#include <cstddef>
#include <vector>

// A pipe (both ends close-on-exec): ends[0] reads, ends[1] writes. Returns
// 0 or the system's error number.
int MakePipe(int ends[2]);

// Reads exactly count bytes; false at the end of the pipe or on failure.
bool ReadExactly(int fd, void* data, size_t count);

// Waits until at least one of fds is readable (or has hung up), at most
// timeout_ms (-1: no limit); sets ready[i] for each such fds[i]. When the
// wait itself fails, every fds[i] is set: a read of it then waits instead.
void WaitReadable(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready);
