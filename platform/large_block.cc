#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/host_calls.h"
#include "platform/memory.h"

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kLargeBlock = 256 * 1024;

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

void* AllocateLargeBlock(size_t size) {
  if (size < kLargeBlock) return ::operator new(size);
  size_t length = RoundUp(size, kHugePage);
  // One huge page more than needed, so that an aligned start lies inside.
  void* mapping;
  // A block that cannot be mapped is a shortage like any other: as operator
  // new does, ask the new-handler, and throw only where there is none.
  while ((mapping = host_calls.mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  uintptr_t raw = reinterpret_cast<uintptr_t>(mapping);
  uintptr_t start = RoundUp(raw, kHugePage);
  if (start > raw) ::munmap(mapping, start - raw);
  uintptr_t tail = start + length;
  if (raw + length + kHugePage > tail)
    ::munmap(reinterpret_cast<void*>(tail), raw + length + kHugePage - tail);
  void* block = reinterpret_cast<void*>(start);
  ::madvise(block, length, MADV_HUGEPAGE);
  PopulateBlock(block, size);
  return block;
}

void ReleaseLargeBlock(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size < kLargeBlock) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, RoundUp(size, kHugePage));
}

void LargeTextRelease::operator()(char* text) const noexcept {
  if (size == kFromNewArray) {
    delete[] text;
  } else {
    ReleaseLargeBlock(text, size);
  }
}
