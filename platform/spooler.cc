/*
 * Each fetch returns its own unknown-name code whatever the arguments, and writes neither buffer
 * nor needed.
 */
#include "platform/host_calls.h"
#include "platform/spooler.h"

uint32_t FetchDeviceRecordDirect(const char*, const char*, uint32_t, void*, uint32_t, uint32_t*) {
  return kSpoolerUnknownDevice;
}
uint32_t FetchQueueRecordDirect(const char*, const char*, uint32_t, void*, uint32_t, uint32_t*) {
  return kSpoolerUnknownQueue;
}
