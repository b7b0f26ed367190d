// The heap, for the program's own buffers.
#pragma once

#include <cstddef>

// Returns a buffer of size bytes, or null when it cannot be had; a request of
// 0 bytes yields null.
void* AllocateMemory(size_t size);

// Releases a buffer from AllocateMemory; null is ignored.
void ReleaseMemory(void* block);

// Hands the heap's free pages back to the system, so that what one step of a
// long run freed is not held through the next one's peak.
void ReturnFreeMemory();
