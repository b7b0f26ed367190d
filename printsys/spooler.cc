/*
 * Answers device and queue record calls from the system profile's snapshot. Both calls clear the
 * shared note, check their arguments, look the name up and split its definition, then size the
 * record and fill the buffer if it is large enough; the final status goes into the note. A queue
 * record also joins the names of the printers that list the queue, from a prebuilt index when it
 * matches the current snapshot, otherwise by a walk over the printers.
 */
#include "printsys/spooler.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_calls.h"
#include "host/large_block.h"
#include "printsys/printer_definition.h"
#include "printsys/profile_index.h"
#include "printsys/profile_store.h"
#include "printsys/spooler_names.h"

SpoolerNote last_spooler_call;

namespace {

// The item's bytes (and its line, when asked), or false when the system
// profile does not hold it.
bool LookUp(ProfileIndex& profile, std::string_view application, std::string_view key,
            std::string_view* value, uint32_t* line = nullptr) {
  uint32_t item = FindProfileItem(profile, application, key);
  if (item == kNoProfileItem) return false;
  *value = ProfileItemValue(profile, item);
  if (line != nullptr) *line = ProfileItemLine(profile, item);
  return true;
}

// Notes the status a call answers with.
uint32_t Answer(uint32_t status) {
  last_spooler_call.made = true;
  last_spooler_call.status = status;
  return status;
}

// The checks both fetches share; kSpoolerSuccess with *profile set when the
// call may go on.
uint32_t CheckCall(const char* computer, uint32_t level, ProfileIndex** profile) {
  if (computer != nullptr) return Answer(kSpoolerRemoteComputer);
  if (level != kSpoolerDetailLevel) return Answer(kSpoolerBadLevel);
  *profile = SystemProfileSnapshot();
  if (*profile == nullptr) return Answer(kSpoolerProfileUnusable);
  // Success is not noted here, because later steps can still fail; the note gets the call's final
  // status.
  return kSpoolerSuccess;
}

// A record call's checks, then the system profile's item name of
// application that it asks for (unknown answers a missing one).
uint32_t FindRecordItem(const char* computer, const char* name, uint32_t level,
                        std::string_view application, uint32_t unknown, ProfileIndex** profile,
                        std::string_view* value) {
  last_spooler_call = {};
  uint32_t status = CheckCall(computer, level, profile);
  if (status != kSpoolerSuccess) return status;
  // A null name must be caught before LookUp, which would make a string_view of it. The line is
  // noted as soon as the item is found, so that a definition refused later can still be located.
  if (name == nullptr || !LookUp(**profile, application, name, value, &last_spooler_call.line))
    return Answer(unknown);
  return kSpoolerSuccess;
}

// Sizes the record; fills the buffer when it is large enough.
template <typename Fill>
uint32_t DeliverRecord(uint64_t record_size, void* buffer, uint32_t size, uint32_t* needed,
                       Fill fill) {
  // The size is 64 bits wide, so a total past UINT32_MAX is refused rather than cut when it goes
  // into *needed.
  if (record_size > UINT32_MAX) return Answer(kSpoolerOutOfMemory);
  if (needed != nullptr) *needed = static_cast<uint32_t>(record_size);
  // *needed is already set here, so a caller can ask for the size without a buffer and call again.
  // For a record of 200 bytes, a size of 199 is refused and 200 is filled.
  if (buffer == nullptr || size < record_size) return Answer(kSpoolerBufferTooSmall);
  fill(static_cast<unsigned char*>(buffer));
  return Answer(kSpoolerSuccess);
}

// Hands each printer of the system profile that is a device, in key-list
// order, to visit with its key and its queue list.
template <typename Visit>
void VisitDevices(const ProfileIndex& profile, Visit visit) {
  uint32_t application = FindProfileApplication(profile, kPrinterApplication);
  if (application == kNoProfileItem) return;
  for (uint32_t item = FirstProfileItem(profile, application); item != kNoProfileItem;
       item = NextProfileItem(profile, item)) {
    PrinterDefinition definition = SplitPrinterDefinition(ProfileItemValue(profile, item));
    if (definition.IsDevice()) visit(item, definition.Queues());
  }
}

// Every queue's printer list over one snapshot (IndexQueuePrinters): the
// printers' items chained per queue in key-list order, queue names pointing
// into the snapshot's text. Kept in large blocks, so that a fork copies few
// page-table entries for it.
struct QueuePrintersIndex {
  static constexpr uint32_t kNoLink = UINT32_MAX;
  struct Queue {
    // Not owned: it dangles once the snapshot is dropped, so the generation must be compared
    // before a name is read.
    const char* name;
    uint32_t name_size;
    uint32_t first_link;
    uint32_t last_link;
  };
  // One printer in one queue's list, chained by index into links. If P1 lists queues A and B and
  // P2 lists B, the links are 0 (P1 for A), 1 (P1 for B) and 2 (P2 for B); B has first_link 1 and
  // last_link 2, and link 1 has next 2.
  struct Link {
    uint32_t printer;  // the printer's item
    uint32_t next;
  };
  bool built = false;
  uint64_t generation = 0;
  std::vector<Queue, LargeBlockAllocator<Queue>> queues;
  std::vector<Link, LargeBlockAllocator<Link>> links;
  std::vector<uint32_t, LargeBlockAllocator<uint32_t>> slots;  // a queue's index + 1; 0 is free
};

QueuePrintersIndex queue_printers;

// The slot that holds queue, or the free slot where it goes.
uint32_t& QueuePrintersSlot(std::string_view queue) {
  // The mask works because the slot count is a power of two, and the probe ends because at least
  // half the slots stay free. Call this only once slots is assigned: an empty table has no slot to
  // return.
  size_t mask = queue_printers.slots.size() - 1;
  for (size_t slot = static_cast<size_t>(ProfileKeyHash(queue)) & mask;; slot = (slot + 1) & mask) {
    uint32_t& entry = queue_printers.slots[slot];
    if (entry == 0) return entry;
    const QueuePrintersIndex::Queue& held = queue_printers.queues[entry - 1];
    if (std::string_view(held.name, held.name_size) == queue) return entry;
  }
}

void AddToList(std::string& list, std::string_view printer) {
  if (!list.empty()) list += ',';
  list += printer;
}

// The printers that are devices and list the queue, in key-list order,
// joined by ','.
std::string PrintersOfQueue(const ProfileIndex& profile, std::string_view queue) {
  std::string printers;
  // Items and names in the index belong to the snapshot it was built from; under another
  // generation they could name the wrong printers, so the walk is used.
  if (queue_printers.built && queue_printers.generation == ProfileSnapshotGeneration()) {
    uint32_t entry = QueuePrintersSlot(queue);
    // A free slot means that no device lists the queue; the empty list is a valid answer.
    if (entry == 0) return printers;
    for (uint32_t link = queue_printers.queues[entry - 1].first_link;
         link != QueuePrintersIndex::kNoLink; link = queue_printers.links[link].next)
      AddToList(printers, ProfileItemKey(profile, queue_printers.links[link].printer));
    return printers;
  }
  VisitDevices(profile, [&](uint32_t item, std::string_view queues) {
    if (QueueListHolds(queues, queue)) AddToList(printers, ProfileItemKey(profile, item));
  });
  return printers;
}

}  // namespace

uint32_t FetchDeviceRecordDirect(const char* computer, const char* name, uint32_t level,
                                 void* buffer, uint32_t size, uint32_t* needed) {
  try {
    ProfileIndex* profile = nullptr;
    std::string_view value;
    if (uint32_t status = FindRecordItem(computer, name, level, kPrinterApplication,
                                         kSpoolerUnknownDevice, &profile, &value))
      return status;
    PrinterDefinition definition = SplitPrinterDefinition(value);
    if (!definition.IsDevice()) {
      last_spooler_call.semicolons = definition.semicolons;
      return Answer(kSpoolerUnknownDevice);
    }
    const DeviceRecordParts parts{name, definition.Port(), definition.Comment(),
                                  definition.Drivers()};
    return DeliverRecord(DeviceRecordSize(parts), buffer, size, needed,
                         [&](unsigned char* record) { EncodeDeviceRecord(parts, record); });
  } catch (const std::bad_alloc&) {
    return Answer(kSpoolerOutOfMemory);
  }
}

uint32_t FetchQueueRecordDirect(const char* computer, const char* name, uint32_t level,
                                void* buffer, uint32_t size, uint32_t* needed) {
  try {
    ProfileIndex* profile = nullptr;
    std::string_view value;
    if (uint32_t status = FindRecordItem(computer, name, level, kQueueApplication,
                                         kSpoolerUnknownQueue, &profile, &value))
      return status;
    QueueDescriptor descriptor;
    last_spooler_call.field =
        ParseQueueDescriptor(value, &descriptor, &last_spooler_call.field_text);
    if (last_spooler_call.field != 0) return Answer(kSpoolerBadDescriptor);
    std::string printers = PrintersOfQueue(*profile, name);
    std::string_view driver;
    // A queue without a driver item still gets a record, with an empty driver name.
    if (LookUp(*profile, kQueueDriverApplication, name, &driver)) {
      driver = DriverNameOf(driver);
    }
    std::string_view driver_data;
    // The result is ignored: without such an item the data stays empty. The value goes in whole,
    // not cut at a NUL as the descriptor and driver name are.
    LookUp(*profile, kQueueDriverDataApplication, name, &driver_data);
    const QueueRecordParts parts{.name = name,
                                 .separator = descriptor.separator,
                                 .processor = descriptor.processor,
                                 .parameters = descriptor.parameters,
                                 .comment = descriptor.comment,
                                 .printers = printers,
                                 .driver = driver,
                                 .driver_data = driver_data,
                                 .priority = descriptor.priority,
                                 .start = descriptor.start,
                                 .until = descriptor.until};
    return DeliverRecord(QueueRecordSize(parts), buffer, size, needed,
                         [&](unsigned char* record) { EncodeQueueRecord(parts, record); });
  } catch (const std::bad_alloc&) {
    return Answer(kSpoolerOutOfMemory);
  }
}

void IndexQueuePrinters() {
  if (queue_printers.built && queue_printers.generation == ProfileSnapshotGeneration()) return;
  queue_printers = QueuePrintersIndex();
  // This may load the profile and so change the generation, which is why the generation is
  // recorded only after the build.
  ProfileIndex* profile = SystemProfileSnapshot();
  if (profile == nullptr) return;
  try {
    // The first walk only counts, so that the vectors are sized once. A queue listed by three
    // printers counts three times, which makes entries an upper limit for both queues and links.
    size_t entries = 0;
    VisitDevices(*profile, [&](uint32_t, std::string_view queues) {
      WalkEntries(queues, EmptyEntries::kSkipped,
                  [&](std::string_view) { return ++entries, false; });
    });
    // Keeps the table at most half full: 5 entries give 16 slots (8 is less than 10), and no
    // entries still give 8.
    size_t slots = 8;
    while (slots < entries * 2) slots *= 2;
    queue_printers.slots.assign(slots, 0);
    queue_printers.queues.reserve(entries);
    queue_printers.links.reserve(entries);
    VisitDevices(*profile, [&](uint32_t item, std::string_view queues) {
      WalkEntries(queues, EmptyEntries::kSkipped, [&](std::string_view queue) {
        // The reference stays valid while queues grows, because it points into slots, whose size
        // is fixed by now.
        uint32_t& entry = QueuePrintersSlot(queue);
        if (entry == 0) {
          queue_printers.queues.push_back({queue.data(), static_cast<uint32_t>(queue.size()),
                                           QueuePrintersIndex::kNoLink,
                                           QueuePrintersIndex::kNoLink});
          // The index plus 1, taken after the push: the first queue stores 1, so that 0 can mean a
          // free slot.
          entry = static_cast<uint32_t>(queue_printers.queues.size());
        }
        // Comparing with the last link is enough, because the walk handles one printer's whole
        // list before the next printer.
        QueuePrintersIndex::Queue& held = queue_printers.queues[entry - 1];
        // A printer that lists the queue twice is in its list once.
        if (held.last_link != QueuePrintersIndex::kNoLink &&
            queue_printers.links[held.last_link].printer == item)
          return false;
        auto link = static_cast<uint32_t>(queue_printers.links.size());
        queue_printers.links.push_back({item, QueuePrintersIndex::kNoLink});
        if (held.last_link == QueuePrintersIndex::kNoLink)
          held.first_link = link;
        else
          queue_printers.links[held.last_link].next = link;
        held.last_link = link;
        return false;
      });
    });
    queue_printers.built = true;
    queue_printers.generation = ProfileSnapshotGeneration();
  } catch (const std::bad_alloc&) {
    // Drops the partial index and its memory; built is false again, so queue records walk the
    // printers.
    queue_printers = QueuePrintersIndex();
  }
}
