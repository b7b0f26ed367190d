/*
 * Both reads return 0, the failure result, and leave *size and the buffer untouched.
 */
#include "platform/host_calls.h"
#include "platform/profile.h"

int ReadProfileItemSizeDirect(int32_t, const char*, const char*, uint32_t*) { return 0; }
int ReadProfileItemDirect(int32_t, const char*, const char*, void*, uint32_t*) { return 0; }
