// Memory for the profile store's texts and tables. Fresh memory is costly at
// its first touch, one page fault per page; a large block (256 KiB or more,
// host_config.h) is therefore mapped aligned to a huge page, advised for
// transparent huge pages and populated in one call: one huge page costs
// about as much to fill as 64 small ones. Random lookups in such a block also
// miss the TLB far less often, and a fork copies one entry for it where small
// pages would take 512. A large block smaller than a huge page shares one
// with others; a larger one is mapped on its own. Smaller blocks come from
// the heap. Where the system has no huge pages, a large block is populated
// with normal pages. Not thread-safe: the tools are single-threaded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "host/host_config.h"

// When no block can be had, calls the new-handler as operator new does (and
// tries again), or throws std::bad_alloc when none is installed. Release with
// the same size.
void* AllocateLargeBlock(size_t size);
void ReleaseLargeBlock(void* block, size_t size) noexcept;

// The same without populating: a large block's pages are taken only as they
// are first touched, so that a block sized for the worst case costs what is
// written to it. Release with ReleaseLargeBlock.
void* ReserveLargeBlock(size_t size);

// Room of size bytes that the heap gave (a string's, reserved): where it is
// large, its huge pages are advised, and where it is about to be written
// whole (populate) its pages are mapped in with one call, as a large block's
// are. Smaller room, and a system without huge pages, fault in as usual.
void PrepareLargeRoom(void* room, size_t size, bool populate) noexcept;

// A table of records that are copied as bytes, whose most is known before
// the first is added. It starts on the heap; one that outgrows that moves
// once to a block reserved for the most, which takes memory as records are
// added. Adding past the most throws std::bad_alloc.
template <typename T>
class ReservedTable {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ReservedTable() = default;
  explicit ReservedTable(size_t most) : most_(most) {
    capacity_ = std::min(most, kReservedTableStart / sizeof(T));
    records_ = static_cast<T*>(ReserveLargeBlock(capacity_ * sizeof(T)));
  }
  ReservedTable(ReservedTable&& other) noexcept { *this = std::move(other); }
  ReservedTable& operator=(ReservedTable&& other) noexcept {
    std::swap(records_, other.records_);
    std::swap(capacity_, other.capacity_);
    std::swap(most_, other.most_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~ReservedTable() { ReleaseLargeBlock(records_, capacity_ * sizeof(T)); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t at) { return records_[at]; }
  const T& operator[](size_t at) const { return records_[at]; }
  // The record added, at index size() - 1.
  T& Add(const T& record) {
    if (size_ == capacity_) MoveToReservedBlock();
    records_[size_] = record;
    return records_[size_++];
  }

 private:
  void MoveToReservedBlock() {
    if (capacity_ == most_) throw std::bad_alloc();
    T* reserved = static_cast<T*>(ReserveLargeBlock(most_ * sizeof(T)));
    std::memcpy(static_cast<void*>(reserved), records_, size_ * sizeof(T));
    ReleaseLargeBlock(records_, capacity_ * sizeof(T));
    records_ = reserved;
    capacity_ = most_;
  }

  T* records_ = nullptr;
  size_t capacity_ = 0;
  size_t most_ = 0;
  size_t size_ = 0;
};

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

// Releases a text from AllocateLargeBlock(size), one from new[] when the
// size is kFromNewArray, or one from malloc when it is kFromMalloc.
struct LargeTextRelease {
  static constexpr size_t kFromNewArray = 0;
  static constexpr size_t kFromMalloc = SIZE_MAX;
  size_t size = kFromNewArray;
  void operator()(char* text) const noexcept;
};
using LargeText = std::unique_ptr<char[], LargeTextRelease>;
