// The heap, for the program's own buffers.
#pragma once

#include <cstddef>

// Returns a buffer of size bytes, or null when it cannot be had; a request of
// 0 bytes yields null.
void* AllocateMemory(size_t size);

// Releases a buffer from AllocateMemory; null is ignored.
void ReleaseMemory(void* block);

// Asks for transparent huge pages over the 2 MiB-aligned part of a large
// block that has not been touched yet. Random lookups in the profile tables
// then miss the TLB far less often; where the system has no huge pages the
// advice is ignored.
void AdviseHugePages(void* block, size_t size);
