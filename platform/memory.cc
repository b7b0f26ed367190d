/*
 * Serves the program's buffers from the heap and maps in a block's pages ahead of use.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/host_calls.h"

void* AllocateMemory(size_t size) {
  if (size == 0) return nullptr;
  return host_calls.allocate(size);
}

void ReleaseMemory(void* block) { std::free(block); }

void PopulateBlock(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(block);
  // Rounds inward to whole pages: with 4096-byte pages, 0x3000 bytes at 0x1100 give 0x2000 to
  // 0x4000; a block inside one page gives none.
  uintptr_t start = (begin + page - 1) & ~(page - 1);
  uintptr_t end = (begin + size) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}
