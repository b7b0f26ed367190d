// The spooler's records built from a fuzzed system profile: for every printer
// and queue it names, a fetch without a buffer reports the size, one byte
// less is refused, and the record fetched with its size has every address
// word null or pointing at a NUL-terminated text inside the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "printsys/spooler.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/profile_reference.h"

namespace {

// Fetches device and queue records by name and checks that their address words can be followed.
// The names come from a separate reading of the system profile. FetchRecord puts either fetch
// function through the same exchange of sizes and refusals and hands over a filled record.
// CheckDevice and CheckQueue then resolve that record's words through Target, which turns an
// address into an offset.
constexpr uint32_t kDeviceWords[] = {kDeviceName,       kDeviceUser,    kDevicePort,
                                     kDeviceStatusText, kDeviceComment, kDeviceDrivers};
// The driver data's word is left out because its bytes need not end in NUL; CheckQueue checks only
// where it points.
constexpr uint32_t kQueueTextWords[] = {kQueueName,       kQueueSeparator, kQueueProcessor,
                                        kQueueParameters, kQueueComment,   kQueuePrinters,
                                        kQueueDriver};
// Records above 4 MiB (4194304 bytes) are skipped after the size query, which bounds what one
// input can make the test allocate.
constexpr uint32_t kLargestRecord = 1 << 22;

using Fetch = uint32_t (*)(const char*, const char*, uint32_t, void*, uint32_t, uint32_t*);

uint32_t Word(const unsigned char* record, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// The offset of the address word's target, or 0 for a null word.
uint32_t Target(const unsigned char* record, uint32_t size, uint32_t fixed, uint32_t offset) {
  uint32_t word = Word(record, offset);
  if (word == 0) return 0;
  // An address word holds 32 bits, so only the low half of the record's address is subtracted. The
  // difference is taken modulo 2^32 and stays right across a wrap: a record at low half 0xFFFFFF00
  // and a word of 0x10 give offset 0x110.
  uint32_t target = word - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  // A word that points before the record wraps to a huge offset and fails the upper bound. The
  // lower bound keeps targets out of the fixed part, so a returned 0 can only mean a null word.
  Require(target >= fixed && target < size, "address word outside the record");
  return target;
}

void CheckText(const unsigned char* record, uint32_t size, uint32_t fixed, uint32_t offset) {
  uint32_t target = Target(record, size, fixed, offset);
  if (target == 0) return;
  // The search is limited to the bytes left in the record, so a text without its NUL is reported
  // instead of being read past the end.
  Require(std::memchr(record + target, '\0', size - target) != nullptr,
          "text without NUL inside the record");
  Require(record[target] != '\0', "empty text instead of a null word");
}

// Fetches name's record; returns false when the spooler does not know it.
bool FetchRecord(Fetch fetch, const char* name, std::unique_ptr<unsigned char[]>* record,
                 uint32_t* size, uint32_t fixed) {
  uint32_t needed = 0;
  uint32_t status = fetch(nullptr, name, kSpoolerDetailLevel, nullptr, 0, &needed);
  if (status != kSpoolerBufferTooSmall && status != kSpoolerSuccess) {
    // Neither code may appear in the low 16 bits of a failure, or a caller keeping only that half
    // would take the failure for an answer.
    Require((status & 0xFFFF) != kSpoolerSuccess && (status & 0xFFFF) != kSpoolerBufferTooSmall,
            "a failure status that reads as success");
    return false;
  }
  // Success was let through above only to be refused here: with no buffer and a capacity of 0,
  // even the fixed part cannot fit.
  Require(status == kSpoolerBufferTooSmall, "a record fits no buffer");
  Require(needed >= fixed, "record smaller than its fixed part");
  // False here means too large to test, not unknown; callers skip the record in both cases.
  if (needed > kLargestRecord) return false;
  // The block has exactly the capacity passed, so a memory checker, where the build has one, sees
  // a write of even one byte too many.
  std::unique_ptr<unsigned char[]> small(new unsigned char[needed - 1]);
  uint32_t again = 0;
  Require(fetch(nullptr, name, kSpoolerDetailLevel, small.get(), needed - 1, &again) ==
              kSpoolerBufferTooSmall,
          "a buffer one byte short is taken");
  Require(again == needed, "needed size changes");
  record->reset(new unsigned char[needed]);
  Require(
      fetch(nullptr, name, kSpoolerDetailLevel, record->get(), needed, &again) == kSpoolerSuccess,
      "the needed size is refused");
  Require(again == needed, "needed size changes on success");
  Require(fetch(reinterpret_cast<const char*>("host"), name, kSpoolerDetailLevel, record->get(),
                needed, &again) != kSpoolerSuccess,
          "a computer name is served");
  Require(fetch(nullptr, name, 2, record->get(), needed, &again) != kSpoolerSuccess,
          "level 2 is served");
  // The last fetch may have left the buffer alone or not: fetch once more.
  Require(
      fetch(nullptr, name, kSpoolerDetailLevel, record->get(), needed, &again) == kSpoolerSuccess,
      "the needed size is refused");
  *size = needed;
  return true;
}

void CheckDevice(const char* name) {
  std::unique_ptr<unsigned char[]> record;
  uint32_t size;
  if (!FetchRecord(FetchDeviceRecord, name, &record, &size, kDeviceRecordFixedSize)) return;
  for (uint32_t offset : kDeviceWords)
    CheckText(record.get(), size, kDeviceRecordFixedSize, offset);
  uint32_t own = Target(record.get(), size, kDeviceRecordFixedSize, kDeviceName);
  // A profile key may be empty, and an empty text is stored as a null word, so there is no name to
  // compare in that case.
  if (*name == '\0')
    Require(own == 0, "an empty device name is not a null word");
  else
    Require(own != 0 && std::strcmp(reinterpret_cast<const char*>(record.get()) + own, name) == 0,
            "device record names another device");
}

void CheckQueue(const char* name) {
  std::unique_ptr<unsigned char[]> record;
  uint32_t size;
  if (!FetchRecord(FetchQueueRecord, name, &record, &size, kQueueRecordFixedSize)) return;
  for (uint32_t offset : kQueueTextWords)
    CheckText(record.get(), size, kQueueRecordFixedSize, offset);
  // The driver data runs to the end of the record.
  Target(record.get(), size, kQueueRecordFixedSize, kQueueDriverData);
  uint16_t priority;
  std::memcpy(&priority, record.get() + kQueuePriority, sizeof priority);
  Require(priority >= 1 && priority <= 9, "priority out of range");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProfilePair pair = SplitProfiles(std::string_view(reinterpret_cast<const char*>(data), size));
  InstallProfiles(pair);
  // The extra name makes sure each kind of fetch runs at least once, even when the profile names
  // no printer or queue.
  std::set<std::string> devices{"absent"}, queues{"absent"};
  for (const auto& [names, value] : ReadReferenceProfile(pair.system).items) {
    if (names.first == "QX_SPOOLER_PRINTER") devices.insert(names.second);
    if (names.first == "QX_SPOOLER_QUEUE") queues.insert(names.second);
  }
  for (const std::string& name : devices) CheckDevice(name.c_str());
  for (const std::string& name : queues) CheckQueue(name.c_str());
  return 0;
}
