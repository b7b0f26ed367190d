/*
 * Allocates through the host_calls table but frees directly, so its blocks must suit std::free.
 */
#include "host/memory.h"

#include <malloc.h>

#include <cstdlib>

#include "host/host_calls.h"

void* AllocateMemory(size_t size) {
  if (size == 0) return nullptr;
  return host_calls.allocate(size);
}

void ReleaseMemory(void* block) { std::free(block); }

void ReturnFreeMemory() { malloc_trim(0); }
