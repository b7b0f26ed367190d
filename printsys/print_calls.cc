/*
 * Forwards profile, spooler and resource requests through one table of function pointers, so
 * replacing an entry redirects every caller of that wrapper. The profile and spooler wrappers
 * first reset a shared note of the last call, then return the entry's result unchanged.
 */
#include "printsys/print_calls.h"

#include "printsys/profile.h"
#include "printsys/profile_notes.h"
#include "printsys/profile_store.h"
#include "printsys/resources.h"
#include "printsys/spooler.h"

// Entries are matched by position to the members of PrintCalls. The two fetch entries have the
// same type, so swapping them would still compile. Being constinit, the table is filled before any
// dynamic initializer runs.
constinit PrintCalls print_calls = {
    ReadProfileItemSizeDirect, ReadProfileItemDirect, FetchDeviceRecordDirect,
    FetchQueueRecordDirect,    GetResourceTextDirect,
};

int ReadProfileItemSize(int32_t selector, const char* application, const char* key,
                        uint32_t* size) {
  // Set before the call: afterwards it would overwrite anything the callee noted there.
  last_profile_read = {selector};
  return print_calls.read_profile_item_size(selector, application, key, size);
}

int ReadProfileItem(int32_t selector, const char* application, const char* key, void* buffer,
                    uint32_t* size) {
  last_profile_read = {selector};
  return print_calls.read_profile_item(selector, application, key, buffer, size);
}

uint32_t FetchDeviceRecord(const char* computer, const char* name, uint32_t level, void* buffer,
                           uint32_t size, uint32_t* needed) {
  last_spooler_call = {};
  return print_calls.fetch_device_record(computer, name, level, buffer, size, needed);
}

uint32_t FetchQueueRecord(const char* computer, const char* name, uint32_t level, void* buffer,
                          uint32_t size, uint32_t* needed) {
  last_spooler_call = {};
  return print_calls.fetch_queue_record(computer, name, level, buffer, size, needed);
}

uint32_t GetResourceText(uint32_t id, char* buffer, uint32_t capacity) {
  return print_calls.get_resource_text(id, buffer, capacity);
}
