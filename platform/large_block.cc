#include "platform/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/host_calls.h"
#include "platform/host_config.h"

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

// The length of a block's mapping: whole huge pages from a huge page on;
// a smaller block keeps to small pages, since a huge page would take twice
// its memory or more (every table of a shared snapshot is built at once).
size_t MappedLength(size_t size) {
  return size < kHugePageSize ? RoundUp(size, static_cast<size_t>(::sysconf(_SC_PAGESIZE)))
                              : RoundUp(size, kHugePageSize);
}

// Maps a block of its own; from a huge page on, aligned to one. Populated, or
// left to fault in as it is first touched.
void* MapLargeBlock(size_t size, bool populate) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? 0 : MAP_NORESERVE);
  void* mapping;
  size_t length = MappedLength(size);
  if (size < kHugePageSize) {
    while ((mapping = host_calls.mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0)) ==
           MAP_FAILED) {
      std::new_handler handler = std::get_new_handler();
      if (handler == nullptr) throw std::bad_alloc();
      handler();
    }
    ::madvise(mapping, length, MADV_NOHUGEPAGE);
    if (populate) PopulateBlock(mapping, size);
    return mapping;
  }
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

}  // namespace

void* AllocateLargeBlock(size_t size) {
  if (size < kLargeBlockThreshold) return ::operator new(size);
  return MapLargeBlock(size, true);
}

void* ReserveLargeBlock(size_t size) {
  if (size < kLargeBlockThreshold) return ::operator new(size);
  return MapLargeBlock(size, false);
}

void ReleaseLargeBlock(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size < kLargeBlockThreshold) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, MappedLength(size));
}

void LargeTextRelease::operator()(char* text) const noexcept {
  if (size == kFromNewArray) {
    delete[] text;
  } else {
    ReleaseLargeBlock(text, size);
  }
}
