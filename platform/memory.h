// The heap, for the program's own buffers.
#pragma once

#include <cstddef>

// Returns a buffer of size bytes, or null when it cannot be had; a request of
// 0 bytes yields null.
void* AllocateMemory(size_t size);

// Releases a buffer from AllocateMemory; null is ignored.
void ReleaseMemory(void* block);

// Maps in the pages of a large block that has not been touched yet with one
// call, instead of one page fault per page (about a thousand for the text of
// a 4 MiB profile). Where the system cannot, the pages fault in as usual.
void PopulateBlock(void* block, size_t size);
