// Every service of the print system that a test must be able to fail goes
// through this one table, as the system calls go through host_calls. The
// shipped program never changes it; test executables link a seam that wraps
// entries before main runs.
#pragma once

#include <cstdint>

struct PrintCalls {
  int (*read_profile_item_size)(int32_t selector, const char* application, const char* key,
                                uint32_t* size);
  int (*read_profile_item)(int32_t selector, const char* application, const char* key, void* buffer,
                           uint32_t* size);
  uint32_t (*fetch_device_record)(const char* computer, const char* name, uint32_t level,
                                  void* buffer, uint32_t size, uint32_t* needed);
  uint32_t (*fetch_queue_record)(const char* computer, const char* name, uint32_t level,
                                 void* buffer, uint32_t size, uint32_t* needed);
  uint32_t (*get_resource_text)(uint32_t id, char* buffer, uint32_t capacity);
};

extern PrintCalls print_calls;
