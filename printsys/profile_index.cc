#include "printsys/profile_index.h"

#include <cstdlib>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "host/host_calls.h"
#include "host/host_config.h"

namespace {

constexpr size_t kMinimumSlots = 4;
// Odd constants that spread the fallback key's inputs over all bits.
constexpr uint64_t kLengthMix = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kWordMix = 0xD6E8FEB86659FD93ull;

// The key hash is keyed by words drawn from the system's random source at
// each run, so that no input can be made whose keys share a slot: without the
// key, a table of n keys costs about n probes to build, whatever the keys.
struct HashSecret {
  uint64_t words[3];
};

HashSecret DrawHashSecret() {
  HashSecret secret;
  if (host_calls.getrandom(secret.words, sizeof secret.words, GRND_NONBLOCK) ==
      static_cast<ssize_t>(sizeof secret.words))
    return secret;
  // Without the random source (an old kernel, a sandbox, a pool not yet
  // ready at boot): the clock, the process and where this run's stack and
  // code were placed, none of which an input can know.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t stack = reinterpret_cast<uintptr_t>(&secret);
  uint64_t code = reinterpret_cast<uintptr_t>(&DrawHashSecret);
  secret.words[0] = static_cast<uint64_t>(now.tv_nsec) * kLengthMix ^ stack;
  secret.words[1] = static_cast<uint64_t>(now.tv_sec) * kWordMix ^ code;
  secret.words[2] = static_cast<uint64_t>(::getpid()) * kLengthMix ^ stack ^ (code << 17);
  return secret;
}

// The high and low halves of the 128-bit product, folded: every bit of
// either factor reaches every bit of the result.
uint64_t Fold(uint64_t a, uint64_t b) {
  __extension__ using Product = unsigned __int128;
  Product product = static_cast<Product>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t Load64(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

uint64_t Load32(const char* at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

// Whether key a comes before key b: the shorter first, keys of one length
// in byte order.
bool KeyBefore(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
}


// Every item line holds at least four bytes (k="") and, but for the text's
// last line, its LF; every application has a header line ([a] and its LF)
// and an item line. The tables are reserved for as many.
size_t MostItems(size_t size) { return (size + 1) / 5; }
size_t MostApplications(size_t size) { return (size + 1) / 9; }

uint32_t IndexBitsFor(size_t most) {
  uint32_t bits = 1;
  while (bits < 32 && (uint64_t{1} << bits) <= most) ++bits;
  return bits;
}

uint32_t IndexMask(uint32_t index_bits) {
  return index_bits >= 32 ? UINT32_MAX : (1u << index_bits) - 1;
}

uint32_t SlotTag(uint32_t index_bits, uint64_t hash) {
  if (index_bits >= 32) return 0;
  return static_cast<uint32_t>(hash >> 32) << index_bits;
}

// Tables are powers of two. A table of names is at most two thirds full:
// reads find the application they ask for. A table of keys is at most half
// full: most lookups of a read that consults both profiles miss in the user
// profile, and at half full a miss meets a free slot after a probe or two.
size_t SlotsFor(size_t least) {
  size_t slots = kMinimumSlots;
  while (slots < least) slots *= 2;
  return slots;
}
size_t NameSlotsFor(size_t names) { return SlotsFor(names + names / 2 + 1); }
size_t KeySlotsFor(size_t keys) { return SlotsFor(keys * 2 + 1); }

uint32_t FindApplication(const ProfileIndex& index, std::string_view name, uint64_t hash) {
  const ProfileSlotTable& table = index.application_slots;
  if (table.empty()) return kNoProfileItem;
  const size_t mask = table.size() - 1;
  const uint32_t tag = SlotTag(index.application_index_bits, hash);
  const uint32_t index_mask = IndexMask(index.application_index_bits);
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = table[slot];
    if (entry == 0) return kNoProfileItem;
    if ((entry & ~index_mask) != tag) continue;
    uint32_t application = (entry & index_mask) - 1;
    if (ProfileApplicationName(index, application) == name) return application;
  }
}

void InsertApplicationSlot(ProfileIndex& index, uint32_t application, uint64_t hash) {
  ProfileSlotTable& table = index.application_slots;
  const size_t mask = table.size() - 1;
  size_t slot = static_cast<size_t>(hash) & mask;
  while (table[slot] != 0) slot = (slot + 1) & mask;
  table[slot] = SlotTag(index.application_index_bits, hash) | (application + 1);
}

// The application of that name, created when the profile has none yet.
uint32_t AddApplication(ProfileIndex& index, std::string_view name) {
  const uint64_t hash = ProfileKeyHash(name);
  uint32_t found = FindApplication(index, name, hash);
  if (found != kNoProfileItem) return found;
  const uint32_t added = static_cast<uint32_t>(index.applications.size());
  index.applications.Add({static_cast<uint32_t>(name.data() - index.text.get()),
                          static_cast<uint32_t>(name.size()), kNoProfileItem, kNoProfileItem, true,
                          kNoProfileItem, kNoSlotTable});
  const size_t slots = NameSlotsFor(index.applications.size());
  if (slots == index.application_slots.size()) {
    InsertApplicationSlot(index, added, hash);
    return added;
  }
  // A larger table, filled again from the applications; the old one goes
  // first, so that the two are never held at once.
  index.application_slots = ProfileSlotTable();
  index.application_slots.assign(slots, 0);
  for (uint32_t application = 0; application < index.applications.size(); ++application)
    InsertApplicationSlot(index, application,
                          ProfileKeyHash(ProfileApplicationName(index, application)));
  return added;
}

// Items whose keys wait to enter their slot table while its slots load.
struct Pending {
  ProfileIndex* index;
  ProfileSlotTable* slots;
  uint32_t duplicate_line = 0;  // set when an item's key was already in the table
  static constexpr size_t kSize = 16;
  struct Entry {
    uint32_t item;
    uint64_t hash;
  } entries[kSize];
  size_t first = 0;
  size_t count = 0;
};

// Enters the item's key into the slot table. False when the table already
// holds the key.
bool InsertSlot(const ProfileIndex& index, ProfileSlotTable& table, uint32_t item, uint64_t hash) {
  const std::string_view key = ProfileItemKey(index, item);
  uint32_t* slots = table.data();
  // One walk of the probe sequence: a duplicate lies before the first free
  // slot, which is where the key goes.
  const size_t mask = table.size() - 1;
  const uint32_t tag = SlotTag(index.item_index_bits, hash);
  const uint32_t index_mask = IndexMask(index.item_index_bits);
  size_t slot = static_cast<size_t>(hash) & mask;
  for (uint32_t taken; (taken = slots[slot]) != 0; slot = (slot + 1) & mask) {
    if ((taken & ~index_mask) != tag) continue;
    if (ProfileItemKey(index, (taken & index_mask) - 1) == key) return false;
  }
  slots[slot] = tag | (item + 1);
  return true;
}

// Enters the oldest pending item's key into the slot table. False, with
// duplicate_line set, when the table already holds the key.
bool IndexOldestPending(Pending& p) {
  const Pending::Entry entry = p.entries[p.first];
  p.first = (p.first + 1) % Pending::kSize;
  --p.count;
  if (InsertSlot(*p.index, *p.slots, entry.item, entry.hash)) return true;
  p.duplicate_line = p.index->items[entry.item].line;
  return false;
}

// Queues the item's key for the slot table, with its slot prefetched, so
// that the cache misses of a large table overlap instead of coming one after
// another. False when the key of an earlier item turned out to be a duplicate.
bool QueueSlot(Pending& p, uint32_t item) {
  uint64_t hash = ProfileKeyHash(ProfileItemKey(*p.index, item));
  PrefetchForWrite(&(*p.slots)[static_cast<size_t>(hash) & (p.slots->size() - 1)]);
  if (p.count == Pending::kSize && !IndexOldestPending(p)) return false;
  p.entries[(p.first + p.count) % Pending::kSize] = {item, hash};
  ++p.count;
  return true;
}

// The application's items, counted up to one past most.
size_t CountItems(const ProfileIndex& index, const ProfileApplication& owner, size_t most) {
  size_t count = 0;
  for (uint32_t item = owner.first; item != kNoProfileItem && count <= most;
       item = index.items[item].next)
    ++count;
  return count;
}

// Builds the application's slot table over its items in file order. Returns
// the line of its first duplicate key, or 0.
uint32_t BuildSlotTable(ProfileIndex& index, ProfileApplication& owner) {
  // Named the application's table only once it exists: a table that cannot
  // be had leaves the application without one.
  const size_t count = CountItems(index, owner, SIZE_MAX);
  auto number = static_cast<uint32_t>(index.slot_tables.size());
  ProfileSlotTable& table = index.slot_tables.emplace_back(KeySlotsFor(count), 0);
  owner.slot_table = number;
  Pending pending{};
  pending.index = &index;
  pending.slots = &table;
  for (uint32_t item = owner.first; item != kNoProfileItem; item = index.items[item].next)
    if (!QueueSlot(pending, item)) return pending.duplicate_line;
  while (pending.count > 0)
    if (!IndexOldestPending(pending)) return pending.duplicate_line;
  return 0;
}

// The line of the first key of a small application that an earlier one
// repeats, or 0: each is compared with those before it.
uint32_t FirstRepeatedKeyLine(const ProfileIndex& index, const ProfileApplication& owner) {
  for (uint32_t item = owner.first; item != kNoProfileItem; item = index.items[item].next)
    for (uint32_t earlier = owner.first; earlier != item; earlier = index.items[earlier].next)
      if (ProfileItemKey(index, earlier) == ProfileItemKey(index, item))
        return index.items[item].line;
  return 0;
}

// What the parse hands on becomes the index: each item is placed behind its
// application's last, its key moved to just before its value.
struct IndexBuilder {
  explicit IndexBuilder(ProfileIndex& into) : index(into) {}

  ProfileIndex& index;
  std::string_view section;
  uint32_t section_application = kNoProfileItem;  // created at its first item
  // Appending: names and values are copied to the end of the text, which
  // holds nothing else (entries point into a buffer of their own line).
  bool appending = false;
  std::string section_name;

  size_t Append(std::string_view bytes) {
    size_t at = index.text_size;
    if (!bytes.empty()) std::memcpy(index.text.get() + at, bytes.data(), bytes.size());
    index.text_size += bytes.size();
    return at;
  }

  void Add(const ProfileEntry& entry) {
    if (entry.is_section) {
      if (appending) {
        section_name.assign(entry.name);
        section = section_name;
      } else {
        section = entry.name;
      }
      section_application = kNoProfileItem;
      return;
    }
    if (section_application == kNoProfileItem) {
      if (appending) {
        // The name is kept in the text once, for the application it makes.
        size_t at = Append(section);
        size_t before = index.applications.size();
        section_application =
            AddApplication(index, std::string_view(index.text.get() + at, section.size()));
        if (index.applications.size() == before) index.text_size = at;
      } else {
        section_application = AddApplication(index, section);
      }
    }
    char* text = index.text.get();
    size_t value_offset;
    if (appending) {
      Append(entry.name);
      value_offset = Append(entry.value);
    } else {
      value_offset = static_cast<size_t>(entry.value.data() - text);
      // The key moves to its place before its value, a few bytes further on.
      std::memmove(text + value_offset - entry.name.size(), entry.name.data(), entry.name.size());
    }
    const uint32_t item = static_cast<uint32_t>(index.items.size());
    index.items.Add({static_cast<uint32_t>(value_offset), static_cast<uint32_t>(entry.name.size()),
                     static_cast<uint32_t>(entry.value.size()), entry.line, kNoProfileItem});
    ProfileApplication& owner = index.applications[section_application];
    if (owner.last == kNoProfileItem) {
      owner.first = item;
    } else {
      index.items[owner.last].next = item;
      // Keys that come in strictly rising order cannot repeat.
      if (owner.rising &&
          !KeyBefore(ProfileItemKey(index, owner.last), ProfileItemKey(index, item)))
        owner.rising = false;
    }
    owner.last = item;
  }
};

// Finds any repeated key in the applications whose keys did not rise: the
// larger get their slot tables. Returns the line of the file's first
// repeated key, or 0.
uint32_t CheckFallingApplications(ProfileIndex& index) {
  uint32_t first_duplicate = 0;
  for (uint32_t application = 0; application < index.applications.size(); ++application) {
    ProfileApplication& owner = index.applications[application];
    if (owner.rising) continue;
    uint32_t line = CountItems(index, owner, kScanAhead) <= kScanAhead
                        ? FirstRepeatedKeyLine(index, owner)
                        : BuildSlotTable(index, owner);
    if (line != 0 && (first_duplicate == 0 || line < first_duplicate)) first_duplicate = line;
  }
  return first_duplicate;
}

// The tables of an index of a text of size bytes, reserved for as many
// items and applications as it can hold.
void ReserveTables(ProfileIndex* index, size_t size) {
  if (size >= kLargestProfileText) return;  // refused as a whole
  index->items = ReservedTable<ProfileItem>(MostItems(size));
  index->applications = ReservedTable<ProfileApplication>(MostApplications(size));
  index->application_index_bits = IndexBitsFor(MostApplications(size));
}

// What follows the parse: the items' index bits and the search for repeated
// keys. The items lie before a malformed line: a duplicate key among them
// is the first fault of the file. False, with *index emptied, on a fault.
bool FinishIndex(ProfileIndex* index, bool parsed, ProfileParseError* error) {
  index->item_index_bits = IndexBitsFor(index->items.size());
  if (uint32_t duplicate_line = CheckFallingApplications(*index)) {
    *error = {duplicate_line, "duplicate key"};
    parsed = false;
  }
  if (!parsed) *index = ProfileIndex();
  return parsed;
}

}  // namespace

bool BuildProfileIndex(LargeText text, size_t size, ProfileIndex* index, ProfileParseError* error) {
  *index = ProfileIndex();
  index->text = std::move(text);
  index->text_size = size;
  ReserveTables(index, size);
  IndexBuilder builder(*index);
  bool parsed = ParseProfileLines(
      index->text.get(), size, [&builder](const ProfileEntry& entry) { builder.Add(entry); },
      error);
  return FinishIndex(index, parsed, error);
}

bool BuildProfileIndex(std::string_view text, ProfileIndex* index, ProfileParseError* error) {
  LargeText copy(new char[text.size() + 1]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  return BuildProfileIndex(std::move(copy), text.size(), index, error);
}

bool BuildCompactProfileIndex(std::string_view text, ProfileIndex* index,
                              ProfileParseError* error) {
  *index = ProfileIndex();
  ReserveTables(index, text.size());
  // Room for the whole text, taken only as far as it is written: what the
  // index keeps is less than the text.
  // A text refused as a whole takes none.
  char* room = nullptr;
  if (text.size() < kLargestProfileText) {
    room = static_cast<char*>(std::malloc(text.size() + 1));
    if (room == nullptr) throw std::bad_alloc();
  }
  index->text = LargeText(room, LargeTextRelease{LargeTextRelease::kFromMalloc});
  IndexBuilder builder(*index);
  builder.appending = true;
  bool parsed = ParseProfileLinesCopied(
      text, [&builder](const ProfileEntry& entry) { builder.Add(entry); }, error);
  if (!FinishIndex(index, parsed, error)) return false;
  // The room past what was written goes back.
  if (void* shrunk = std::realloc(room, index->text_size + 1)) {
    index->text.release();
    index->text.reset(static_cast<char*>(shrunk));
  }
  return true;
}

void BuildEverySlotTable(ProfileIndex& index) {
  for (size_t at = 0; at < index.applications.size(); ++at) {
    ProfileApplication& application = index.applications[at];
    // An application that lookups walk whole never gets a table.
    if (application.slot_table == kNoSlotTable &&
        CountItems(index, application, kScanAhead) > kScanAhead)
      BuildSlotTable(index, application);  // rising keys
  }
}

uint32_t FindProfileApplication(const ProfileIndex& index, std::string_view application) {
  return FindApplication(index, application, ProfileKeyHash(application));
}

uint32_t FindProfileApplication(const ProfileIndex& index, std::string_view application,
                                uint64_t name_hash) {
  return FindApplication(index, application, name_hash);
}

uint32_t FindProfileItem(ProfileIndex& index, uint32_t application, std::string_view key,
                         uint64_t hash) {
  if (application == kNoProfileItem) return kNoProfileItem;
  ProfileApplication& owner = index.applications[application];
  // Reads tend to follow the file's order: the item after the hint costs a
  // near, sequential access instead of a random one.
  uint32_t guess = owner.hint == kNoProfileItem ? owner.first : index.items[owner.hint].next;
  if (guess != kNoProfileItem && ProfileItemKey(index, guess) == key)
    return owner.hint = guess;
  if (owner.slot_table == kNoSlotTable) {
    // Reads that skip a few items, as a listing does over keys that another
    // profile answered, still find theirs without a table.
    uint32_t ahead = guess;
    for (int step = 0; step < kScanAhead && ahead != kNoProfileItem; ++step) {
      ahead = index.items[ahead].next;
      if (ahead != kNoProfileItem && ProfileItemKey(index, ahead) == key)
        return owner.hint = ahead;
    }
    // An application of a few items is walked whole: a table would cost more
    // than it saves.
    int walked = 0;
    for (uint32_t item = owner.first; item != kNoProfileItem && walked <= kScanAhead;
         item = index.items[item].next, ++walked)
      if (ProfileItemKey(index, item) == key) return owner.hint = item;
    if (walked <= kScanAhead) return kNoProfileItem;
    BuildSlotTable(index, owner);  // the keys rose: no duplicate
  }
  const ProfileSlotTable& table = index.slot_tables[owner.slot_table];
  const uint32_t* slots = table.data();
  const size_t mask = table.size() - 1;
  const uint32_t tag = SlotTag(index.item_index_bits, hash);
  const uint32_t index_mask = IndexMask(index.item_index_bits);
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = slots[slot];
    if (entry == 0) return kNoProfileItem;
    if ((entry & ~index_mask) != tag) continue;
    uint32_t item = (entry & index_mask) - 1;
    if (ProfileItemKey(index, item) == key) return owner.hint = item;
  }
}

uint32_t FindProfileItem(ProfileIndex& index, uint32_t application, std::string_view key) {
  if (application == kNoProfileItem) return kNoProfileItem;
  return FindProfileItem(index, application, key, ProfileKeyHash(key));
}

uint32_t FindProfileItem(ProfileIndex& index, std::string_view application, std::string_view key) {
  return FindProfileItem(index, FindProfileApplication(index, application), key);
}

uint64_t ProfileKeyHash(std::string_view key) {
  static const HashSecret secret = DrawHashSecret();
  const char* at = key.data();
  const size_t size = key.size();
  uint64_t state = secret.words[0];
  uint64_t a = 0, b = 0;
  if (size > 16) {
    size_t left = size;
    for (; left > 16; at += 16, left -= 16)
      state = Fold(Load64(at) ^ secret.words[1], Load64(at + 8) ^ state);
    a = Load64(at + left - 16);
    b = Load64(at + left - 8);
  } else if (size >= 4) {
    // Two overlapping pairs of 4-byte loads cover every byte of 4 to 16.
    const size_t step = (size >> 3) << 2;
    a = Load32(at) << 32 | Load32(at + step);
    b = Load32(at + size - 4) << 32 | Load32(at + size - 4 - step);
  } else if (size > 0) {
    a = uint64_t{static_cast<unsigned char>(at[0])} << 16 |
        uint64_t{static_cast<unsigned char>(at[size / 2])} << 8 |
        uint64_t{static_cast<unsigned char>(at[size - 1])};
  }
  return Fold(secret.words[2] ^ size, Fold(a ^ secret.words[1], b ^ state));
}

void PrefetchProfileItem(const ProfileIndex& index, uint32_t application, uint64_t key_hash) {
  if (application == kNoProfileItem) return;
  const ProfileApplication& owner = index.applications[application];
  if (owner.slot_table == kNoSlotTable) return;
  const ProfileSlotTable& table = index.slot_tables[owner.slot_table];
  PrefetchForRead(&table[static_cast<size_t>(key_hash) & (table.size() - 1)]);
}

uint64_t ProfileKeyListSize(const ProfileIndex& index, uint32_t application) {
  uint64_t size = 1;
  for (uint32_t item = FirstProfileItem(index, application); item != kNoProfileItem;
       item = NextProfileItem(index, item))
    size += index.items[item].key_size + 1;
  return size;
}

namespace {

// The slots from a home slot to the one at, both counted.
uint32_t ProbeLength(size_t home, size_t at, size_t mask) {
  return static_cast<uint32_t>(((at - home) & mask) + 1);
}

uint32_t LongestProbe(const ProfileSlotTable& table, uint32_t index_bits,
                      std::string_view (*name)(const ProfileIndex&, uint32_t),
                      const ProfileIndex& index) {
  uint32_t longest = 0;
  const size_t mask = table.size() - 1;
  for (size_t slot = 0; slot < table.size(); ++slot) {
    if (table[slot] == 0) continue;
    uint32_t entry = (table[slot] & IndexMask(index_bits)) - 1;
    size_t home = static_cast<size_t>(ProfileKeyHash(name(index, entry))) & mask;
    longest = std::max(longest, ProbeLength(home, slot, mask));
  }
  return longest;
}

}  // namespace

uint32_t LongestProfileProbe(const ProfileIndex& index) {
  uint32_t longest = LongestProbe(index.application_slots, index.application_index_bits,
                                  ProfileApplicationName, index);
  for (const ProfileSlotTable& table : index.slot_tables)
    longest = std::max(longest, LongestProbe(table, index.item_index_bits, ProfileItemKey, index));
  return longest;
}
