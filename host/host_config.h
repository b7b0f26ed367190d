// The host layer's platform choices, in one place, each with the reason for
// it. Choices that only the build can make (the static C++ runtime) stay in
// CMakeLists.txt.
#pragma once

#include <cstddef>
#include <cstdint>

// The vector scan: where the compiler targets SSE2 (every x86-64), the scan
// of quoted texts tests 16 bytes at a time; elsewhere it goes byte by byte.
#if defined(__SSE2__)
#define VESTRIL_VECTOR_SCAN 1
#else
#define VESTRIL_VECTOR_SCAN 0
#endif

// Builtins of GCC and clang, each one instruction on common processors; the
// host layer calls them by these names only.
inline unsigned CountTrailingZeros(unsigned mask) { return __builtin_ctz(mask); }  // mask != 0
inline uint32_t ByteSwap32(uint32_t word) { return __builtin_bswap32(word); }
inline uint64_t ByteSwap64(uint64_t word) { return __builtin_bswap64(word); }
// Starts loading the cache line at an address that is read, or written, soon.
inline void PrefetchForRead(const void* at) { __builtin_prefetch(at, 0); }
inline void PrefetchForWrite(const void* at) { __builtin_prefetch(at, 1); }

// A transparent huge page on x86-64 and arm64 with 4 KiB pages: large
// blocks are aligned to it, so that the kernel can back them with huge pages.
inline constexpr size_t kHugePageSize = 2 * 1024 * 1024;
// Below this size a block comes from the heap: a mapping of its own costs
// system calls and a huge page of address space, which only pays for large
// blocks.
inline constexpr size_t kLargeBlockThreshold = 256 * 1024;

// A table reserved for the most records it may hold starts on the heap with
// room for this many bytes, so that a table that stays small never takes a
// huge page; one that outgrows it moves once, at a cost of a copy this size.
inline constexpr size_t kReservedTableStart = 16 * 1024;
static_assert(kReservedTableStart < kLargeBlockThreshold);

// A profile that has no size (a pipe, a device) is read in steps of this
// size, a huge page each, so that a piece wastes no part of its page.
inline constexpr size_t kProfileReadStep = kHugePageSize;

// Items tried after an application's hint before it gets a slot table: a
// listing skips a few keys, those that the other profile answered.
inline constexpr int kScanAhead = 8;

// The console's output to a file or pipe is written in pieces of about this
// size: a few system calls for a whole listing.
inline constexpr size_t kFlushThreshold = 64 * 1024;
