// Memory for the profile store's texts and tables. Fresh memory is costly at
// its first touch, one page fault per page; a large block (256 KiB or more,
// host_config.h) is therefore mapped on its own, aligned to a huge page,
// advised for transparent huge pages and populated in one call: one huge
// page costs about as much to fill as 64 small ones. Random lookups in such
// a block also miss the TLB far less often. Smaller blocks come from the
// heap. Where the system has no huge pages, a large block is populated with
// normal pages.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// When no block can be had, calls the new-handler as operator new does (and
// tries again), or throws std::bad_alloc when none is installed. Release with
// the same size.
void* AllocateLargeBlock(size_t size);
void ReleaseLargeBlock(void* block, size_t size) noexcept;

template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}
  T* allocate(size_t count) { return static_cast<T*>(AllocateLargeBlock(count * sizeof(T))); }
  void deallocate(T* block, size_t count) noexcept { ReleaseLargeBlock(block, count * sizeof(T)); }
  // A table that is sized first and then filled is not cleared beforehand:
  // elements without a value are left default-initialized.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }
};

// Releases a text from AllocateLargeBlock(size), or one from new[] when the
// size is kFromNewArray.
struct LargeTextRelease {
  static constexpr size_t kFromNewArray = 0;
  size_t size = kFromNewArray;
  void operator()(char* text) const noexcept;
};
using LargeText = std::unique_ptr<char[], LargeTextRelease>;
