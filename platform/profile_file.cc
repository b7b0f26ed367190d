#include "platform/profile_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kMinimumSlots = 4;
// Items tried after the one found last before an application without a slot
// table gets one.
constexpr int kScanAhead = 8;
constexpr uint64_t kLengthMix = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kWordMix = 0xD6E8FEB86659FD93ull;

// The parse leaves each header and item as a record in the item table, in
// the file's order; the merge then turns the records into items, once every
// application's size is known and its slot table can be sized. What a record
// is goes in its application field; its next field holds its line.
constexpr uint32_t kHeaderRecord = UINT32_MAX;
constexpr uint32_t kItemRecord = UINT32_MAX - 1;

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// A byte that may stand in a bare name.
constexpr bool IsBareNameByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return c != '=' && c != '"' && c != '[' && c != ']' && c != '#';
}

constexpr std::array<bool, 256> kBareNameBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < table.size(); ++c)
    table[c] = IsBareNameByte(static_cast<unsigned char>(c));
  return table;
}();

constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t SlotTag(const ProfileData& profile, uint64_t hash) {
  if (profile.slot_index_bits >= 32) return 0;
  return static_cast<uint32_t>(hash >> 32) << profile.slot_index_bits;
}

// A byte range of the text: where a decoded name or value lies.
struct Span {
  size_t offset = 0;
  size_t size = 0;
};

// The parse state of the text: the line being read and the records it
// leaves. Every position stays inside [0, end) of the current line.
struct Parser {
  char* text;
  size_t end = 0;  // end of the current line, its CR and LF excluded
  size_t pos = 0;
  const char* reason = nullptr;
  bool in_section = false;
  ProfileItem* records;
  size_t count = 0;
};

// The merge of the records into the profile, in the file's order.
struct Merge {
  ProfileData* profile;
  Span section;
  uint32_t section_application = kNoProfileItem;  // created at its first item
};

// Items whose keys wait to enter their slot tables while the slots load.
struct Pending {
  const ProfileData* profile;
  uint32_t duplicate_line = 0;  // set when an item's key was already in its application
  static constexpr size_t kSize = 16;
  struct Entry {
    uint32_t index;
    uint32_t line;
    uint64_t hash;
  } entries[kSize];
  size_t first = 0;
  size_t count = 0;
};

// The first position from pos on that is not a blank. The hot paths keep
// positions in locals: the parser's fields live in memory, where a loop over
// them would load and store them at every byte.
size_t SkipBlanksFrom(const char* text, size_t pos, size_t end) {
  while (pos < end && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

void SkipBlanks(Parser& p) { p.pos = SkipBlanksFrom(p.text, p.pos, p.end); }

// The value of the hex digit at a position of the line; -1 for anything else.
int HexDigitAt(const Parser& p, size_t at) {
  return at < p.end ? HexDigitValue(static_cast<unsigned char>(p.text[at])) : -1;
}

bool Fail(Parser& p, const char* reason) {
  p.reason = reason;
  return false;
}

// The first position in [from, end) that holds '"', '\\' or NUL; end when none.
size_t FindQuotedSpecial(const char* text, size_t from, size_t end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i nul = _mm_setzero_si128();
  auto hits_at = [&](size_t at) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(bytes, nul));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; from + 16 <= end; from += 16) {
    if (unsigned mask = hits_at(from)) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
  // The rest: the 16 bytes that end at end, less those before from.
  if (from < end && end >= 16) {
    unsigned mask = hits_at(end - 16) >> (16 - (end - from));
    return mask != 0 ? from + static_cast<size_t>(__builtin_ctz(mask)) : end;
  }
#endif
  for (; from < end; ++from) {
    char c = text[from];
    if (c == '"' || c == '\\' || c == '\0') return from;
  }
  return end;
}

// Decodes the quoted text at pos (its opening quote) in place, a run of plain
// bytes at a time. The decoded text starts just after the quote, so a text
// without escapes stays where it is; only the bytes after an escape move. A
// string gets its terminating NUL, which fits where the closing quote stood.
bool ParseQuoted(Parser& p, bool string_value, Span* out) {
  const char* not_closed = string_value ? "string not closed" : "quoted name not closed";
  const char* nul = string_value ? "NUL in a string" : "NUL in a name";
  size_t write = p.pos + 1;
  size_t read = p.pos + 1;
  out->offset = write;
  for (;;) {
    size_t special = FindQuotedSpecial(p.text, read, p.end);
    if (write != read) std::memmove(p.text + write, p.text + read, special - read);
    write += special - read;
    read = special;
    if (read >= p.end) return Fail(p, not_closed);
    unsigned char c = static_cast<unsigned char>(p.text[read]);
    if (c == '"') {
      ++read;
      break;
    }
    if (c == '\0') return Fail(p, nul);
    // A backslash.
    if (read + 1 >= p.end) return Fail(p, "bad escape");
    unsigned char e = static_cast<unsigned char>(p.text[read + 1]);
    if (e == '\\' || e == '"') {
      c = e;
      read += 2;
    } else if (e == 'x') {
      int high = HexDigitAt(p, read + 2);
      int low = HexDigitAt(p, read + 3);
      if (high < 0 || low < 0) return Fail(p, "bad escape");
      c = static_cast<unsigned char>(high * 16 + low);
      if (c == '\0') return Fail(p, nul);
      read += 4;
    } else {
      return Fail(p, "bad escape");
    }
    p.text[write++] = static_cast<char>(c);
  }
  out->size = write - out->offset;
  if (string_value) {
    p.text[write] = '\0';  // write < read: the closing quote's place at the latest
    ++out->size;
  }
  p.pos = read;
  return true;
}

bool ParseName(Parser& p, Span* out) {
  if (p.pos < p.end && p.text[p.pos] == '"') return ParseQuoted(p, false, out);
  const char* const text = p.text;
  const size_t start = p.pos;
  const size_t end = p.end;
  size_t pos = start;
  while (pos < end && kBareNameBytes[static_cast<unsigned char>(text[pos])]) ++pos;
  if (pos == start) return Fail(p, "missing name");
  p.pos = pos;
  *out = {start, pos - start};
  return true;
}

constexpr std::array<int8_t, 256> kHexDigitValues = [] {
  std::array<int8_t, 256> table{};
  for (unsigned c = 0; c < table.size(); ++c)
    table[c] = static_cast<int8_t>(HexDigitValue(static_cast<unsigned char>(c)));
  return table;
}();

// Decodes "hex:" and the digit pairs after it in place; the value runs to the
// end of the line. The loop keeps its positions in locals: a store through the
// text could otherwise alias the parser's fields.
bool ParseHex(Parser& p, Span* out) {
  char* const text = p.text;
  const size_t end = p.end;
  size_t write = p.pos;
  size_t pos = p.pos + 4;
  out->offset = write;
  for (;;) {
    while (pos < end && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= end) break;
    int high = kHexDigitValues[static_cast<unsigned char>(text[pos])];
    if (high < 0) return Fail(p, "non-hex character in hex value");
    if (pos + 1 >= end || IsBlank(static_cast<unsigned char>(text[pos + 1])))
      return Fail(p, "odd number of hex digits");
    int low = kHexDigitValues[static_cast<unsigned char>(text[pos + 1])];
    if (low < 0) return Fail(p, "non-hex character in hex value");
    text[write++] = static_cast<char>(high << 4 | low);
    pos += 2;
  }
  p.pos = pos;
  out->size = write - out->offset;
  return true;
}

bool ParseValue(Parser& p, Span* out) {
  if (p.pos >= p.end) return Fail(p, "missing value");
  if (p.text[p.pos] == '"') return ParseQuoted(p, true, out);
  if (p.end - p.pos >= 4 && std::memcmp(p.text + p.pos, "hex:", 4) == 0) return ParseHex(p, out);
  return Fail(p, "value is neither a quoted string nor hex:");
}

bool ExpectLineEnd(Parser& p, const char* reason) {
  SkipBlanks(p);
  return p.pos == p.end || Fail(p, reason);
}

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

uint64_t BigEndianWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return __builtin_bswap64(word);
}

// Whether key a comes before key b: the shorter first, keys of one length
// in byte order. Keys of 8 to 16 bytes are compared as two overlapping
// words each: where the first words are equal, the first difference lies in
// the last eight bytes.
bool KeyBefore(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  size_t size = a.size();
  if (size >= 8 && size <= 16) {
    uint64_t a_head = BigEndianWord(a.data()), b_head = BigEndianWord(b.data());
    if (a_head != b_head) return a_head < b_head;
    return BigEndianWord(a.data() + size - 8) < BigEndianWord(b.data() + size - 8);
  }
  return size > 0 && std::memcmp(a.data(), b.data(), size) < 0;
}

uint32_t IndexMask(const ProfileData& profile) {
  return profile.slot_index_bits >= 32 ? UINT32_MAX : (1u << profile.slot_index_bits) - 1;
}

std::string_view ApplicationName(const ProfileData& profile, const ProfileApplication& owner) {
  return {profile.text.get() + owner.name_offset, owner.name_size};
}

// Open addressing over the applications' names; a slot holds the index + 1.
uint32_t FindApplication(const ProfileData& profile, std::string_view name, uint64_t hash) {
  if (profile.application_slots.empty()) return kNoProfileItem;
  size_t mask = profile.application_slots.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = profile.application_slots[slot];
    if (entry == 0) return kNoProfileItem;
    const ProfileApplication& application = profile.applications[entry - 1];
    if (application.name_hash == hash && SameKey(ApplicationName(profile, application), name))
      return entry - 1;
  }
}

void InsertApplicationSlot(ProfileData& profile, uint32_t index) {
  size_t mask = profile.application_slots.size() - 1;
  size_t slot = static_cast<size_t>(profile.applications[index].name_hash) & mask;
  while (profile.application_slots[slot] != 0) slot = (slot + 1) & mask;
  profile.application_slots[slot] = index + 1;
}

// The open section's application, created at its first item.
uint32_t SectionApplication(Merge& p) {
  if (p.section_application != kNoProfileItem) return p.section_application;
  ProfileData& profile = *p.profile;
  std::string_view name(profile.text.get() + p.section.offset, p.section.size);
  uint64_t hash = ProfileKeyHash(name);
  uint32_t index = FindApplication(profile, name, hash);
  if (index == kNoProfileItem) {
    index = static_cast<uint32_t>(profile.applications.size());
    ProfileApplication application;
    application.name_offset = static_cast<uint32_t>(p.section.offset);
    application.name_size = static_cast<uint32_t>(p.section.size);
    application.name_hash = hash;
    profile.applications.push_back(application);
    // At most half the slots in use.
    if (profile.applications.size() * 2 > profile.application_slots.size()) {
      profile.application_slots.assign(std::max<size_t>(8, profile.application_slots.size() * 2),
                                       0);
      for (uint32_t i = 0; i < profile.applications.size(); ++i) InsertApplicationSlot(profile, i);
    } else {
      InsertApplicationSlot(profile, index);
    }
  }
  p.section_application = index;
  return index;
}

// The two filter bits of a key's hash: its top bits, and those of a remix.
void FilterBits(const ProfileApplication& owner, uint64_t hash, size_t* first, size_t* second) {
  *first = static_cast<size_t>(hash >> owner.filter_shift);
  *second = static_cast<size_t>((hash * kWordMix) >> owner.filter_shift);
}

bool FilterMayHold(const ProfileApplication& owner, uint64_t hash) {
  size_t first, second;
  FilterBits(owner, hash, &first, &second);
  return (owner.filter[first / 64] >> (first % 64) & owner.filter[second / 64] >> (second % 64) &
          1) != 0;
}

// Enters the item's key into its application's slot table. False when the
// application already holds the key.
bool InsertSlot(const ProfileData& profile, const ProfileApplication& owner, uint32_t index,
                uint64_t hash) {
  const std::string_view key = ProfileItemKey(profile, profile.items[index]);
  uint32_t* slots = owner.slots.data();
  // One walk of the probe sequence: a duplicate lies before the first free
  // slot, which is where the key goes.
  const size_t mask = owner.slots.size() - 1;
  const uint32_t tag = SlotTag(profile, hash);
  const uint32_t index_mask = IndexMask(profile);
  size_t slot = static_cast<size_t>(hash) & mask;
  for (uint32_t taken; (taken = slots[slot]) != 0; slot = (slot + 1) & mask) {
    if ((taken & ~index_mask) != tag) continue;
    const ProfileItem& other = profile.items[(taken & index_mask) - 1];
    if (SameKey(ProfileItemKey(profile, other), key)) return false;
  }
  slots[slot] = tag | (index + 1);
  size_t first, second;
  FilterBits(owner, hash, &first, &second);
  owner.filter[first / 64] |= uint64_t{1} << (first % 64);
  owner.filter[second / 64] |= uint64_t{1} << (second % 64);
  return true;
}

// Enters the oldest pending item's key into the slot table. False, with
// duplicate_line set, when its application already holds the key.
bool IndexOldestPending(Pending& p) {
  const Pending::Entry entry = p.entries[p.first];
  p.first = (p.first + 1) % Pending::kSize;
  --p.count;
  const ProfileApplication& owner =
      p.profile->applications[p.profile->items[entry.index].application];
  if (InsertSlot(*p.profile, owner, entry.index, entry.hash)) return true;
  p.duplicate_line = entry.line;
  return false;
}

// Queues the item's key for its slot table, with its slot prefetched, so
// that the cache misses of a large table overlap instead of coming one after
// another. False when the key of an earlier item turned out to be a duplicate.
bool QueueSlot(Pending& p, const ProfileApplication& owner, uint32_t index, uint32_t line) {
  uint64_t hash = ProfileKeyHash(ProfileItemKey(*p.profile, p.profile->items[index]));
  __builtin_prefetch(&owner.slots[static_cast<size_t>(hash) & (owner.slots.size() - 1)], 1);
  if (p.count == Pending::kSize && !IndexOldestPending(p)) return false;
  p.entries[(p.first + p.count) % Pending::kSize] = {index, line, hash};
  ++p.count;
  return true;
}

// Indexes every pending item; false at the first duplicate key.
bool IndexAllPending(Pending& p) {
  while (p.count > 0)
    if (!IndexOldestPending(p)) return false;
  return true;
}

// Places the item of a record at index, in the application of the open
// section. Its next field keeps the item's line until the items are indexed.
void PlaceItem(Merge& p, uint32_t index, const ProfileItem& record, uint32_t line) {
  ProfileData& profile = *p.profile;
  uint32_t application = SectionApplication(p);
  profile.items[index] = {application,         record.key_offset, record.key_size,
                          record.value_offset, record.value_size, line};
  ProfileApplication& owner = profile.applications[application];
  ++owner.item_count;
  owner.key_list_size += record.key_size + 1;
  // Keys that come in strictly rising order cannot repeat.
  if (owner.rising && owner.last != kNoProfileItem &&
      !KeyBefore(ProfileItemKey(profile, profile.items[owner.last]),
                 ProfileItemKey(profile, profile.items[index])))
    owner.rising = false;
  owner.last = index;
}

size_t SlotsFor(size_t items) {
  size_t slots = kMinimumSlots;
  while (slots < items + items / 2 + 1) slots *= 2;
  return slots;
}

// Sizes and clears the application's slot table and its filter: about 8
// bits per key, two of them set for each, so that most keys the application
// lacks are turned away by a table a quarter of the slots' size, which stays
// in the cache where the slots would not.
void ClearSlots(const ProfileApplication& owner) {
  owner.slots.assign(SlotsFor(owner.item_count), 0);
  unsigned bits_log2 = 6;
  while (bits_log2 < 63 && (uint64_t{1} << bits_log2) < uint64_t{owner.item_count} * 8) ++bits_log2;
  owner.filter.assign(size_t{1} << (bits_log2 - 6), 0);
  owner.filter_shift = 64 - bits_log2;
}

// Links the placed items behind their applications' last keys, in the
// file's order. An application whose keys rose strictly has no duplicate:
// its slot table is built at its first lookup, and one never read costs
// nothing more. The others get theirs now, which finds any duplicate key.
// Returns the line of the first duplicate, or 0.
uint32_t IndexItems(ProfileData& profile, size_t count) {
  for (ProfileApplication& application : profile.applications) {
    application.last = kNoProfileItem;  // PlaceItem left it at the last item placed
    if (!application.rising) ClearSlots(application);
  }
  profile.slot_index_bits = 1;
  while (profile.slot_index_bits < 32 && (uint64_t{1} << profile.slot_index_bits) <= count)
    ++profile.slot_index_bits;
  Pending pending{};
  pending.profile = &profile;
  for (uint32_t index = 0; index < count; ++index) {
    ProfileItem& item = profile.items[index];
    uint32_t line = item.next;
    item.next = kNoProfileItem;
    ProfileApplication& owner = profile.applications[item.application];
    if (owner.last == kNoProfileItem) {
      owner.first = index;
    } else {
      profile.items[owner.last].next = index;
    }
    owner.last = index;
    if (!owner.rising && !QueueSlot(pending, owner, index, line)) break;
  }
  if (pending.duplicate_line == 0) IndexAllPending(pending);
  return pending.duplicate_line;
}

// Builds the slot table of an application whose keys rose: they are unique.
void BuildSlots(const ProfileData& profile, const ProfileApplication& owner) {
  ClearSlots(owner);
  Pending pending{};
  pending.profile = &profile;
  for (uint32_t index = owner.first; index != kNoProfileItem; index = profile.items[index].next)
    QueueSlot(pending, owner, index, 0);
  IndexAllPending(pending);
}

uint32_t FindItem(const ProfileData& profile, uint32_t application, std::string_view key,
                  uint64_t hash) {
  const ProfileApplication& owner = profile.applications[application];
  uint32_t guess =
      owner.last_found == kNoProfileItem ? owner.first : profile.items[owner.last_found].next;
  if (guess != kNoProfileItem && SameKey(ProfileItemKey(profile, profile.items[guess]), key)) {
    owner.last_found = guess;
    return guess;
  }
  if (owner.slots.empty()) {
    // Reads that skip a few items, as a listing does over keys that another
    // profile answered, still find theirs without a table.
    uint32_t ahead = guess;
    for (int step = 0; step < kScanAhead && ahead != kNoProfileItem; ++step) {
      ahead = profile.items[ahead].next;
      if (ahead != kNoProfileItem && SameKey(ProfileItemKey(profile, profile.items[ahead]), key)) {
        owner.last_found = ahead;
        return ahead;
      }
    }
    BuildSlots(profile, owner);
  }
  if (!FilterMayHold(owner, hash)) return kNoProfileItem;
  const uint32_t* slots = owner.slots.data();
  size_t mask = owner.slots.size() - 1;
  uint32_t tag = SlotTag(profile, hash);
  uint32_t index_mask = IndexMask(profile);
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = slots[slot];
    if (entry == 0) return kNoProfileItem;
    if ((entry & ~index_mask) != tag) continue;
    const ProfileItem& item = profile.items[(entry & index_mask) - 1];
    if (SameKey(ProfileItemKey(profile, item), key)) {
      owner.last_found = (entry & index_mask) - 1;
      return owner.last_found;
    }
  }
}

bool ParseLine(Parser& p, uint32_t line) {
  SkipBlanks(p);
  if (p.pos == p.end || p.text[p.pos] == '#') return true;
  if (p.text[p.pos] == '[') {
    ++p.pos;
    SkipBlanks(p);
    Span name;
    if (!ParseName(p, &name)) return false;
    SkipBlanks(p);
    if (p.pos >= p.end || p.text[p.pos] != ']') return Fail(p, "section header not closed by ]");
    ++p.pos;
    if (!ExpectLineEnd(p, "text after the section header")) return false;
    p.in_section = true;
    p.records[p.count++] = {
        kHeaderRecord, static_cast<uint32_t>(name.offset), static_cast<uint32_t>(name.size), 0, 0,
        line};
    return true;
  }
  if (!p.in_section) return Fail(p, "item before the first section");
  Span key, value;
  if (!ParseName(p, &key)) return false;
  size_t pos = SkipBlanksFrom(p.text, p.pos, p.end);
  if (pos >= p.end || p.text[pos] != '=') return Fail(p, "expected = after the name");
  p.pos = SkipBlanksFrom(p.text, pos + 1, p.end);
  if (!ParseValue(p, &value)) return false;
  if (!ExpectLineEnd(p, "text after the value")) return false;
  p.records[p.count++] = {kItemRecord,
                          static_cast<uint32_t>(key.offset),
                          static_cast<uint32_t>(key.size),
                          static_cast<uint32_t>(value.offset),
                          static_cast<uint32_t>(value.size),
                          line};
  return true;
}

// The outcome of parsing the text into records.
struct Parsed {
  size_t records = 0;
  uint32_t error_line = 0;  // 0: parsed to its end
  const char* reason = nullptr;
};

// Parses the text's lines into records, up to its first malformed line.
Parsed ParseRecords(char* text, size_t size, ProfileItem* records) {
  Parser p{};
  p.text = text;
  p.records = records;
  Parsed parsed;
  uint32_t line = 0;
  size_t start = 0;
  while (start < size) {
    ++line;
    const void* lf = std::memchr(text + start, '\n', size - start);
    size_t next;
    if (lf != nullptr) {
      p.end = static_cast<size_t>(static_cast<const char*>(lf) - text);
      next = p.end + 1;
      if (p.end > start && text[p.end - 1] == '\r') --p.end;
    } else {
      p.end = size;
      next = size;
    }
    p.pos = start;
    if (!ParseLine(p, line)) {
      parsed.error_line = line;
      parsed.reason = p.reason;
      break;
    }
    start = next;
  }
  parsed.records = p.count;
  return parsed;
}

// The text's lines: its line feeds, and a last line without one. It sizes the
// records once, so that loading never holds two copies of them.
size_t CountLines(const char* text, size_t size) {
  size_t count = 0;
  size_t at = 0;
  const size_t end = size;
#ifdef __SSE2__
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

// Turns the records into items, in the file's order, up to the first fault
// of the file: a duplicate key, or the malformed line, whichever comes first.
bool MergeRecords(ProfileData* profile, const Parsed& parsed, ProfileParseError* error) {
  Merge m{};
  m.profile = profile;
  uint32_t placed = 0;
  for (size_t r = 0; r < parsed.records; ++r) {
    // Items are placed at or before their record, so the record is read first.
    const ProfileItem record = profile->items[r];
    if (record.application == kHeaderRecord) {
      m.section = {record.key_offset, record.key_size};
      m.section_application = kNoProfileItem;
      continue;
    }
    PlaceItem(m, placed++, record, record.next);
  }
  // The items lie before the malformed line: a duplicate key among them is
  // the first fault of the file.
  if (uint32_t duplicate_line = IndexItems(*profile, placed)) {
    *error = {duplicate_line, "duplicate key"};
    return false;
  }
  if (parsed.error_line != 0) {
    *error = {parsed.error_line, parsed.reason};
    return false;
  }
  profile->items.resize(placed);
  return true;
}

}  // namespace

bool ParseProfileText(LargeText text, size_t size, ProfileData* profile, ProfileParseError* error) {
  *profile = ProfileData();
  // Offsets into the text are 32-bit.
  if (size >= UINT32_MAX) {
    *error = {0, "file too large"};
    return false;
  }
  profile->text = std::move(text);
  profile->text_size = size;
  char* bytes = profile->text.get();
  size_t lines = CountLines(bytes, size);
  profile->items.resize(lines);
  Parsed parsed = ParseRecords(bytes, size, profile->items.data());
  if (MergeRecords(profile, parsed, error)) return true;
  *profile = ProfileData();
  return false;
}

bool ParseProfileText(std::unique_ptr<char[]> text, size_t size, ProfileData* profile,
                      ProfileParseError* error) {
  return ParseProfileText(LargeText(text.release()), size, profile, error);
}

bool ParseProfileText(std::string_view text, ProfileData* profile, ProfileParseError* error) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  return ParseProfileText(std::move(copy), text.size(), profile, error);
}

uint32_t FindProfileApplication(const ProfileData& profile, std::string_view application) {
  uint32_t* recent = profile.recent_applications;
  for (int i = 0; i < 2; ++i) {
    if (recent[i] != kNoProfileItem &&
        SameKey(ApplicationName(profile, profile.applications[recent[i]]), application)) {
      if (i == 1) std::swap(recent[0], recent[1]);
      return recent[0];
    }
  }
  uint32_t index = FindApplication(profile, application, ProfileKeyHash(application));
  if (index != kNoProfileItem) {
    recent[1] = recent[0];
    recent[0] = index;
  }
  return index;
}

uint32_t FindProfileItem(const ProfileData& profile, uint32_t application, std::string_view key) {
  if (application == kNoProfileItem) return kNoProfileItem;
  return FindItem(profile, application, key, ProfileKeyHash(key));
}

uint32_t FindProfileItem(const ProfileData& profile, uint32_t application, std::string_view key,
                         uint64_t hash) {
  if (application == kNoProfileItem) return kNoProfileItem;
  return FindItem(profile, application, key, hash);
}

// Keys are mostly short: a word at a time, the last (or only) short piece
// read as two overlapping loads, and one finishing mix that spreads every
// input bit over the slot bits (low) and the tag bits (high).
uint64_t ProfileKeyHash(std::string_view key) {
  const char* at = key.data();
  size_t left = key.size();
  uint64_t h = left * kLengthMix;
  for (; left > 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    h = (h ^ word) * kWordMix;
    h ^= h >> 32;
  }
  uint64_t last = 0;
  if (left >= 4) {
    uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + left - 4, 4);
    last = uint64_t{high} << 32 | low;
  } else if (left > 0) {
    last = uint64_t{static_cast<unsigned char>(at[0])} |
           uint64_t{static_cast<unsigned char>(at[left / 2])} << 8 |
           uint64_t{static_cast<unsigned char>(at[left - 1])} << 16;
  }
  h ^= last;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

void PrefetchProfileItem(const ProfileData& profile, uint32_t application, uint64_t key_hash) {
  if (application == kNoProfileItem) return;
  const ProfileApplication& owner = profile.applications[application];
  if (!owner.slots.empty())
    __builtin_prefetch(&owner.slots[static_cast<size_t>(key_hash) & (owner.slots.size() - 1)]);
}

uint32_t FindProfileItem(const ProfileData& profile, std::string_view application,
                         std::string_view key) {
  return FindProfileItem(profile, FindProfileApplication(profile, application), key);
}
