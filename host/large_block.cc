#include "host/large_block.h"

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "host/host_calls.h"
#include "host/host_config.h"

namespace {

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

// Maps in the pages of a large block that has not been touched yet with one
// call, instead of one page fault per page (about a thousand for the text of
// a 4 MiB profile). Where the system cannot, the pages fault in as usual.
void PopulateBlock(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(block);
  uintptr_t start = (begin + page - 1) & ~(page - 1);
  uintptr_t end = (begin + size) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

// Maps a block of its own, aligned to a huge page; populated, or left to
// fault in as it is first touched.
void* MapLargeBlock(size_t size, bool populate) {
  size_t length = RoundUp(size, kHugePageSize);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? 0 : MAP_NORESERVE);
  void* mapping;
  // One huge page more than needed, so that an aligned start lies inside.
  // A block that cannot be mapped is a shortage like any other: as operator
  // new does, ask the new-handler, and throw only where there is none.
  while ((mapping = host_calls.mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE, flags,
                                    -1, 0)) == MAP_FAILED) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  uintptr_t raw = reinterpret_cast<uintptr_t>(mapping);
  uintptr_t start = RoundUp(raw, kHugePageSize);
  if (start > raw) ::munmap(mapping, start - raw);
  uintptr_t tail = start + length;
  if (raw + length + kHugePageSize > tail)
    ::munmap(reinterpret_cast<void*>(tail), raw + length + kHugePageSize - tail);
  void* block = reinterpret_cast<void*>(start);
  ::madvise(block, length, MADV_HUGEPAGE);
  if (populate) PopulateBlock(block, size);
  return block;
}

// Blocks smaller than a huge page share huge pages: each on its own would
// take a whole one, half of it or more unused, and an index that builds all
// its tables at once (for forked children to share) would hold twice its
// memory. A shared page, a chunk, starts with its bookkeeping; its blocks
// follow in the order they were taken. A chunk goes back to the system once
// its last block is released; the chunk that blocks are taken from is kept
// and used again from its start.
struct Chunk {
  size_t used;  // bytes from the chunk's start taken, the bookkeeping included
  size_t live;  // blocks not yet released
};
constexpr size_t kChunkHeader = 64;
static_assert(sizeof(Chunk) <= kChunkHeader);
constexpr size_t kLargestShared = kHugePageSize - kChunkHeader;
Chunk* current_chunk = nullptr;

bool Shared(size_t size) { return size >= kLargeBlockThreshold && size <= kLargestShared; }

void* TakeShared(size_t size, bool populate) {
  size = RoundUp(size, kChunkHeader);
  if (current_chunk == nullptr || current_chunk->used + size > kHugePageSize) {
    auto* chunk = static_cast<Chunk*>(MapLargeBlock(kHugePageSize, false));
    *chunk = {kChunkHeader, 0};
    current_chunk = chunk;
  }
  char* block = reinterpret_cast<char*>(current_chunk) + current_chunk->used;
  current_chunk->used += size;
  ++current_chunk->live;
  if (populate) PopulateBlock(block, size);
  return block;
}

void ReleaseShared(void* block, size_t size) noexcept {
  size = RoundUp(size, kChunkHeader);
  auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~(kHugePageSize - 1));
  // The last block taken gives its room back at once (a table that grows).
  if (static_cast<char*>(block) + size == reinterpret_cast<char*>(chunk) + chunk->used)
    chunk->used -= size;
  if (--chunk->live > 0) return;
  if (chunk == current_chunk) {
    chunk->used = kChunkHeader;
    return;
  }
  ::munmap(chunk, kHugePageSize);
}

}  // namespace

void PrepareLargeRoom(void* room, size_t size, bool populate) noexcept {
  if (size < kLargeBlockThreshold) return;
  uintptr_t begin = reinterpret_cast<uintptr_t>(room);
  uintptr_t start = RoundUp(begin, kHugePageSize);
  uintptr_t end = (begin + size) & ~(kHugePageSize - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  if (populate) PopulateBlock(room, size);
}

void* AllocateLargeBlock(size_t size) {
  if (size < kLargeBlockThreshold) return ::operator new(size);
  if (Shared(size)) return TakeShared(size, true);
  return MapLargeBlock(size, true);
}

void* ReserveLargeBlock(size_t size) {
  if (size < kLargeBlockThreshold) return ::operator new(size);
  if (Shared(size)) return TakeShared(size, false);
  return MapLargeBlock(size, false);
}

void ReleaseLargeBlock(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size < kLargeBlockThreshold) {
    ::operator delete(block);
    return;
  }
  if (Shared(size)) {
    ReleaseShared(block, size);
    return;
  }
  ::munmap(block, RoundUp(size, kHugePageSize));
}

void LargeTextRelease::operator()(char* text) const noexcept {
  if (size == kFromNewArray) {
    delete[] text;
  } else if (size == kFromMalloc) {
    std::free(text);
  } else {
    ReleaseLargeBlock(text, size);
  }
}
