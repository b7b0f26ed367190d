#include "platform/profile_file.h"

#include <array>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kMinimumSlots = 16;
constexpr uint64_t kApplicationMix = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kWordMix = 0xD6E8FEB86659FD93ull;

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

uint64_t HashItemKey(uint32_t application, std::string_view key) {
  return ProfileItemHash(application, ProfileKeyHash(key));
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

// The parse state of one file: the text, the line being read and what it
// fills in. Every position stays inside [0, end) of the current line.
struct Parser {
  char* text;
  size_t end = 0;  // end of the current line, its CR and LF excluded
  size_t pos = 0;
  const char* reason = nullptr;
  ProfileData* profile;
  bool in_section = false;
  Span section;
  uint32_t section_application = kNoProfileItem;  // created at its first item
  uint32_t duplicate_line = 0;  // set when an item's key was already in its application
  // Items whose keys wait to enter the slot table: their slots are being
  // loaded meanwhile, so that the cache misses of a large table overlap
  // instead of coming one after another.
  static constexpr size_t kPending = 16;
  struct Pending {
    uint32_t index;
    uint32_t line;
    uint64_t hash;
  } pending[kPending];
  size_t pending_first = 0;
  size_t pending_count = 0;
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

// Whether two keys are equal. Most keys are short: up to 16 bytes they are
// compared as two overlapping words each, without a call to memcmp.
bool SameKey(std::string_view a, std::string_view b) {
  size_t size = a.size();
  if (size != b.size()) return false;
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

uint32_t FindItem(const ProfileData& profile, uint32_t application, std::string_view key,
                  uint64_t hash) {
  if (profile.item_slots.empty()) return kNoProfileItem;
  size_t mask = profile.item_slots.size() - 1;
  uint32_t tag = SlotTag(profile, hash);
  uint32_t index_mask =
      profile.slot_index_bits >= 32 ? UINT32_MAX : (1u << profile.slot_index_bits) - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = profile.item_slots[slot];
    if (entry == 0) return kNoProfileItem;
    if ((entry & ~index_mask) != tag) continue;
    const ProfileItem& item = profile.items[(entry & index_mask) - 1];
    if (item.application == application && SameKey(ProfileItemKey(profile, item), key))
      return (entry & index_mask) - 1;
  }
}

uint32_t SectionApplication(Parser& p) {
  if (p.section_application != kNoProfileItem) return p.section_application;
  ProfileData& profile = *p.profile;
  std::string_view name(p.text + p.section.offset, p.section.size);
  auto [it, added] = profile.application_index.try_emplace(
      name, static_cast<uint32_t>(profile.applications.size()));
  if (added) {
    ProfileApplication application;
    application.name_offset = static_cast<uint32_t>(p.section.offset);
    application.name_size = static_cast<uint32_t>(p.section.size);
    profile.applications.push_back(application);
  }
  p.section_application = it->second;
  return it->second;
}

// Enters the oldest pending item's key into the slot table. False, with
// duplicate_line set, when its application already holds the key.
bool IndexOldestPending(Parser& p) {
  ProfileData& profile = *p.profile;
  const Parser::Pending entry = p.pending[p.pending_first];
  p.pending_first = (p.pending_first + 1) % Parser::kPending;
  --p.pending_count;
  const ProfileItem& item = profile.items[entry.index];
  const std::string_view key = ProfileItemKey(profile, item);
  // One walk of the probe sequence: a duplicate lies before the first free
  // slot, which is where the key goes.
  const size_t mask = profile.item_slots.size() - 1;
  const uint32_t tag = SlotTag(profile, entry.hash);
  const uint32_t index_mask =
      profile.slot_index_bits >= 32 ? UINT32_MAX : (1u << profile.slot_index_bits) - 1;
  size_t slot = static_cast<size_t>(entry.hash) & mask;
  for (uint32_t taken; (taken = profile.item_slots[slot]) != 0; slot = (slot + 1) & mask) {
    if ((taken & ~index_mask) != tag) continue;
    const ProfileItem& other = profile.items[(taken & index_mask) - 1];
    if (other.application == item.application && SameKey(ProfileItemKey(profile, other), key)) {
      p.duplicate_line = entry.line;
      return false;
    }
  }
  profile.item_slots[slot] = tag | (entry.index + 1);
  return true;
}

// Indexes every pending item; false at the first duplicate key.
bool IndexAllPending(Parser& p) {
  while (p.pending_count > 0)
    if (!IndexOldestPending(p)) return false;
  return true;
}

// Appends the item, links it behind its application's last key and queues
// its key for the slot table, with its slot prefetched. False when the key of
// an earlier item turned out to be a duplicate.
bool AppendItem(Parser& p, Span key, Span value, uint32_t line) {
  ProfileData& profile = *p.profile;
  uint32_t application = SectionApplication(p);
  uint32_t index = static_cast<uint32_t>(profile.items.size());
  profile.items.push_back({application, static_cast<uint32_t>(key.offset),
                           static_cast<uint32_t>(key.size), static_cast<uint32_t>(value.offset),
                           static_cast<uint32_t>(value.size), kNoProfileItem});
  ProfileApplication& owner = profile.applications[application];
  if (owner.last == kNoProfileItem) {
    owner.first = index;
  } else {
    profile.items[owner.last].next = index;
  }
  owner.last = index;
  owner.key_list_size += key.size + 1;

  uint64_t hash = HashItemKey(application, std::string_view(p.text + key.offset, key.size));
  __builtin_prefetch(
      &profile.item_slots[static_cast<size_t>(hash) & (profile.item_slots.size() - 1)], 1);
  if (p.pending_count == Parser::kPending && !IndexOldestPending(p)) return false;
  p.pending[(p.pending_first + p.pending_count) % Parser::kPending] = {index, line, hash};
  ++p.pending_count;
  return true;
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
    p.section = name;
    p.section_application = kNoProfileItem;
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
  if (!AppendItem(p, key, value, line)) return Fail(p, "duplicate key");
  return true;
}

// An upper bound of the item count: lines that are not blank, comments or
// section headers. It sizes the tables once, so that loading never holds two
// copies of them.
size_t CountItemLines(const char* text, size_t size) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < size) {
    while (pos < size && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= size) break;
    char c = text[pos];
    if (c != '#' && c != '[' && c != '\n' && c != '\r') ++count;
    const void* lf = std::memchr(text + pos, '\n', size - pos);
    if (lf == nullptr) break;
    pos = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
  }
  return count;
}

}  // namespace

bool ParseProfileText(LargeText text, size_t size, ProfileData* profile, ProfileParseError* error) {
  *profile = ProfileData();
  // Offsets into the text are 32-bit.
  if (size >= UINT32_MAX) {
    *error = {0, "file too large"};
    return false;
  }
  size_t items = CountItemLines(text.get(), size);
  profile->items.reserve(items);
  size_t slots = kMinimumSlots;
  while (slots < items + items / 2 + 1) slots *= 2;
  profile->item_slots.assign(slots, 0);
  profile->slot_index_bits = 1;
  while (profile->slot_index_bits < 32 && (uint64_t{1} << profile->slot_index_bits) <= items)
    ++profile->slot_index_bits;

  profile->text = std::move(text);
  profile->text_size = size;
  char* bytes = profile->text.get();
  Parser p{};
  p.text = bytes;
  p.profile = profile;
  uint32_t line = 0;
  size_t start = 0;
  bool parsed = true;
  while (start < size) {
    ++line;
    const void* lf = std::memchr(bytes + start, '\n', size - start);
    size_t next;
    if (lf != nullptr) {
      p.end = static_cast<size_t>(static_cast<const char*>(lf) - bytes);
      next = p.end + 1;
      if (p.end > start && bytes[p.end - 1] == '\r') --p.end;
    } else {
      p.end = size;
      next = size;
    }
    p.pos = start;
    if (!ParseLine(p, line)) {
      parsed = false;
      break;
    }
    start = next;
  }
  // The items still pending lie before a malformed line: a duplicate key
  // among them is the first fault of the file.
  if (p.duplicate_line == 0 && IndexAllPending(p) && parsed) return true;
  if (p.duplicate_line != 0) {
    *error = {p.duplicate_line, "duplicate key"};
  } else {
    *error = {line, p.reason};
  }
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
  auto it = profile.application_index.find(application);
  return it == profile.application_index.end() ? kNoProfileItem : it->second;
}

uint32_t FindProfileItem(const ProfileData& profile, uint32_t application, std::string_view key) {
  if (application == kNoProfileItem) return kNoProfileItem;
  return FindItem(profile, application, key, HashItemKey(application, key));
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
  uint64_t h = left * kApplicationMix;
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

uint64_t ProfileItemHash(uint32_t application, uint64_t key_hash) {
  uint64_t h = key_hash ^ ((application + 1) * kApplicationMix);
  h ^= h >> 29;
  return h;
}

void PrefetchProfileItem(const ProfileData& profile, uint64_t hash) {
  if (!profile.item_slots.empty())
    __builtin_prefetch(
        &profile.item_slots[static_cast<size_t>(hash) & (profile.item_slots.size() - 1)]);
}

uint32_t FindProfileItem(const ProfileData& profile, std::string_view application,
                         std::string_view key) {
  return FindProfileItem(profile, FindProfileApplication(profile, application), key);
}
