#include "platform/profile_index.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/host_calls.h"
#include "platform/host_config.h"
#if VESTRIL_VECTOR_SCAN
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kMinimumSlots = 4;
// Odd constants that spread the fallback key's inputs over all bits.
constexpr uint64_t kLengthMix = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kWordMix = 0xD6E8FEB86659FD93ull;

// Whether two keys are equal. Most keys and names are short: up to 32 bytes
// they are compared a word at a time, without a call to memcmp.
bool SameKey(std::string_view a, std::string_view b) {
  size_t size = a.size();
  if (size != b.size()) return false;
  if (size > 16 && size <= 32) {
    uint64_t a_words[4], b_words[4];
    std::memcpy(a_words, a.data(), 16);
    std::memcpy(b_words, b.data(), 16);
    std::memcpy(a_words + 2, a.data() + size - 16, 16);
    std::memcpy(b_words + 2, b.data() + size - 16, 16);
    return ((a_words[0] ^ b_words[0]) | (a_words[1] ^ b_words[1]) | (a_words[2] ^ b_words[2]) |
            (a_words[3] ^ b_words[3])) == 0;
  }
  if (size >= 8 && size <= 16) {
    uint64_t a_head, a_tail, b_head, b_tail;
    std::memcpy(&a_head, a.data(), 8);
    std::memcpy(&b_head, b.data(), 8);
    std::memcpy(&a_tail, a.data() + size - 8, 8);
    std::memcpy(&b_tail, b.data() + size - 8, 8);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
  }
  if (size >= 4 && size < 8) {
    uint32_t a_head, a_tail, b_head, b_tail;
    std::memcpy(&a_head, a.data(), 4);
    std::memcpy(&b_head, b.data(), 4);
    std::memcpy(&a_tail, a.data() + size - 4, 4);
    std::memcpy(&b_tail, b.data() + size - 4, 4);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
  }
  return size == 0 || std::memcmp(a.data(), b.data(), size) == 0;
}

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

uint64_t BigEndianWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return ByteSwap64(word);
}

uint32_t BigEndianHalfWord(const char* at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  return ByteSwap32(word);
}

// Whether key a comes before key b: the shorter first, keys of one length
// in byte order. Keys of 4 to 16 bytes are compared as two overlapping
// words each: where the first words are equal, the first difference lies in
// the last ones.
bool KeyBefore(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  size_t size = a.size();
  if (size >= 8 && size <= 16) {
    uint64_t a_head = BigEndianWord(a.data()), b_head = BigEndianWord(b.data());
    if (a_head != b_head) return a_head < b_head;
    return BigEndianWord(a.data() + size - 8) < BigEndianWord(b.data() + size - 8);
  }
  if (size >= 4 && size < 8) {
    uint32_t a_head = BigEndianHalfWord(a.data()), b_head = BigEndianHalfWord(b.data());
    if (a_head != b_head) return a_head < b_head;
    return BigEndianHalfWord(a.data() + size - 4) < BigEndianHalfWord(b.data() + size - 4);
  }
  return size > 0 && std::memcmp(a.data(), b.data(), size) < 0;
}

uint32_t IndexMask(const ProfileIndex& index) {
  return index.slot_index_bits >= 32 ? UINT32_MAX : (1u << index.slot_index_bits) - 1;
}

uint32_t SlotTag(const ProfileIndex& index, uint64_t hash) {
  if (index.slot_index_bits >= 32) return 0;
  return static_cast<uint32_t>(hash >> 32) << index.slot_index_bits;
}

size_t SlotsFor(size_t items) {
  size_t slots = kMinimumSlots;
  while (slots < items + items / 2 + 1) slots *= 2;
  return slots;
}

// Open addressing over the applications' names; a slot holds the index + 1.
uint32_t FindApplication(const ProfileIndex& index, std::string_view name, uint64_t hash) {
  if (index.application_slots.empty()) return kNoProfileItem;
  size_t mask = index.application_slots.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = index.application_slots[slot];
    if (entry == 0) return kNoProfileItem;
    const ProfileApplication& application = index.applications[entry - 1];
    if (application.name_hash == hash && SameKey(ProfileApplicationName(index, entry - 1), name))
      return entry - 1;
  }
}

void InsertApplicationSlot(ProfileIndex& index, uint32_t application) {
  size_t mask = index.application_slots.size() - 1;
  size_t slot = static_cast<size_t>(index.applications[application].name_hash) & mask;
  while (index.application_slots[slot] != 0) slot = (slot + 1) & mask;
  index.application_slots[slot] = application + 1;
}

// The application of that name, created when the profile has none yet.
uint32_t AddApplication(ProfileIndex& index, std::string_view name, uint64_t hash) {
  uint32_t found = FindApplication(index, name, hash);
  if (found != kNoProfileItem) return found;
  uint32_t added = static_cast<uint32_t>(index.applications.size());
  ProfileApplication application;
  application.name_offset = static_cast<uint32_t>(name.data() - index.text.get());
  application.name_size = static_cast<uint32_t>(name.size());
  application.name_hash = hash;
  index.applications.push_back(application);
  // At most half the slots in use.
  if (index.applications.size() * 2 > index.application_slots.size()) {
    index.application_slots.assign(std::max<size_t>(8, index.application_slots.size() * 2), 0);
    for (uint32_t i = 0; i < index.applications.size(); ++i) InsertApplicationSlot(index, i);
  } else {
    InsertApplicationSlot(index, added);
  }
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
  const uint32_t tag = SlotTag(index, hash);
  const uint32_t index_mask = IndexMask(index);
  size_t slot = static_cast<size_t>(hash) & mask;
  for (uint32_t taken; (taken = slots[slot]) != 0; slot = (slot + 1) & mask) {
    if ((taken & ~index_mask) != tag) continue;
    if (SameKey(ProfileItemKey(index, (taken & index_mask) - 1), key)) return false;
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

// Builds the application's slot table over its items in file order. Returns
// the line of its first duplicate key, or 0.
uint32_t BuildSlotTable(ProfileIndex& index, ProfileApplication& owner) {
  owner.slot_table = static_cast<uint32_t>(index.slot_tables.size());
  ProfileSlotTable& table = index.slot_tables.emplace_back(SlotsFor(owner.item_count), 0);
  Pending pending{};
  pending.index = &index;
  pending.slots = &table;
  for (uint32_t item = owner.first; item != kNoProfileItem; item = index.items[item].next)
    if (!QueueSlot(pending, item)) return pending.duplicate_line;
  while (pending.count > 0)
    if (!IndexOldestPending(pending)) return pending.duplicate_line;
  return 0;
}

// Moves a key to its place before its value, a few bytes further on. Keys
// are mostly short: up to 16 bytes they move as two overlapping words, each
// read before either is written, without a call to memmove.
void MoveKey(std::string_view key, char* to) {
  const size_t size = key.size();
  if (size >= 8 && size <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, key.data(), 8);
    std::memcpy(&tail, key.data() + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4 && size < 8) {
    uint32_t head, tail;
    std::memcpy(&head, key.data(), 4);
    std::memcpy(&tail, key.data() + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size > 0) {
    std::memmove(to, key.data(), size);
  }
}

// What the parse hands on becomes the index: each item is placed behind its
// application's last, its key moved to just before its value.
struct IndexBuilder {
  explicit IndexBuilder(ProfileIndex& into) : index(into) {}

  ProfileIndex& index;
  std::string_view section;
  uint32_t section_application = kNoProfileItem;  // created at its first item
  uint32_t count = 0;

  void Add(const ProfileEntry& entry) {
    if (entry.is_section) {
      section = entry.name;
      section_application = kNoProfileItem;
      return;
    }
    if (section_application == kNoProfileItem)
      section_application = AddApplication(index, section, ProfileKeyHash(section));
    char* text = index.text.get();
    const size_t value_offset = static_cast<size_t>(entry.value.data() - text);
    MoveKey(entry.name, text + value_offset - entry.name.size());
    const uint32_t item = count++;
    index.items[item] = {static_cast<uint32_t>(value_offset),
                         static_cast<uint32_t>(entry.name.size()),
                         static_cast<uint32_t>(entry.value.size()), entry.line, kNoProfileItem};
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
    ++owner.item_count;
  }
};

// The slot tables of the applications whose keys did not rise, which find
// any duplicate key. Returns the line of the file's first duplicate, or 0.
uint32_t IndexFallingApplications(ProfileIndex& index) {
  uint32_t first_duplicate = 0;
  for (ProfileApplication& application : index.applications) {
    if (application.rising) continue;
    uint32_t line = BuildSlotTable(index, application);
    if (line != 0 && (first_duplicate == 0 || line < first_duplicate)) first_duplicate = line;
  }
  return first_duplicate;
}

// The text's lines: its line feeds, and a last line without one. It sizes the
// items once, so that loading never holds two copies of them.
size_t CountLines(const char* text, size_t size) {
  size_t count = 0;
  size_t at = 0;
  const size_t end = size;
#if VESTRIL_VECTOR_SCAN
  // Each byte lane counts its line feeds (a match is -1) for up to 255
  // blocks of 16 bytes; the lanes are then summed.
  const __m128i lf = _mm_set1_epi8('\n');
  while (at + 16 <= end) {
    __m128i lanes = _mm_setzero_si128();
    for (int block = 0; block < 255 && at + 16 <= end; ++block, at += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lf));
    }
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; at < end; ++at) count += text[at] == '\n';
  return count + (size > 0 && text[size - 1] != '\n');
}

}  // namespace

bool BuildProfileIndex(LargeText text, size_t size, ProfileIndex* index, ProfileParseError* error) {
  *index = ProfileIndex();
  index->text = std::move(text);
  index->text_size = size;
  char* bytes = index->text.get();
  index->items.resize(size < kLargestProfileText ? CountLines(bytes, size) : 0);
  IndexBuilder builder(*index);
  bool parsed = ParseProfileLines(
      bytes, size, [&builder](const ProfileEntry& entry) { builder.Add(entry); }, error);
  index->items.resize(builder.count);
  index->slot_index_bits = 1;
  while (index->slot_index_bits < 32 && (uint64_t{1} << index->slot_index_bits) <= builder.count)
    ++index->slot_index_bits;
  // The items lie before a malformed line: a duplicate key among them is
  // the first fault of the file.
  if (uint32_t duplicate_line = IndexFallingApplications(*index)) {
    *error = {duplicate_line, "duplicate key"};
    parsed = false;
  }
  if (parsed) return true;
  *index = ProfileIndex();
  return false;
}

bool BuildProfileIndex(std::string_view text, ProfileIndex* index, ProfileParseError* error) {
  LargeText copy(new char[text.size() + 1]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  return BuildProfileIndex(std::move(copy), text.size(), index, error);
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
  if (guess != kNoProfileItem && SameKey(ProfileItemKey(index, guess), key))
    return owner.hint = guess;
  if (owner.slot_table == kNoSlotTable) {
    // Reads that skip a few items, as a listing does over keys that another
    // profile answered, still find theirs without a table.
    uint32_t ahead = guess;
    for (int step = 0; step < kScanAhead && ahead != kNoProfileItem; ++step) {
      ahead = index.items[ahead].next;
      if (ahead != kNoProfileItem && SameKey(ProfileItemKey(index, ahead), key))
        return owner.hint = ahead;
    }
    BuildSlotTable(index, owner);  // the keys rose: no duplicate
  }
  const ProfileSlotTable& table = index.slot_tables[owner.slot_table];
  const uint32_t* slots = table.data();
  size_t mask = table.size() - 1;
  uint32_t tag = SlotTag(index, hash);
  uint32_t index_mask = IndexMask(index);
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = slots[slot];
    if (entry == 0) return kNoProfileItem;
    if ((entry & ~index_mask) != tag) continue;
    uint32_t item = (entry & index_mask) - 1;
    if (SameKey(ProfileItemKey(index, item), key)) return owner.hint = item;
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

// The slots from its home slot to the one that holds entry, counted.
uint32_t ProbeLength(size_t home, size_t at, size_t mask) {
  return static_cast<uint32_t>(((at - home) & mask) + 1);
}

}  // namespace

uint32_t LongestProfileProbe(const ProfileIndex& index) {
  uint32_t longest = 0;
  const std::vector<uint32_t>& names = index.application_slots;
  for (size_t slot = 0; slot < names.size(); ++slot) {
    if (names[slot] == 0) continue;
    size_t home = static_cast<size_t>(index.applications[names[slot] - 1].name_hash);
    longest = std::max(longest, ProbeLength(home & (names.size() - 1), slot, names.size() - 1));
  }
  const uint32_t index_mask = IndexMask(index);
  for (const ProfileSlotTable& table : index.slot_tables) {
    for (size_t slot = 0; slot < table.size(); ++slot) {
      if (table[slot] == 0) continue;
      uint64_t hash = ProfileKeyHash(ProfileItemKey(index, (table[slot] & index_mask) - 1));
      size_t home = static_cast<size_t>(hash) & (table.size() - 1);
      longest = std::max(longest, ProbeLength(home, slot, table.size() - 1));
    }
  }
  return longest;
}
