// The profile file parser: one profile file's text, decoded into its
// applications and items. Internal to the host layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/large_block.h"

inline constexpr uint32_t kNoProfileItem = UINT32_MAX;

// One item. Key and value are byte ranges of the profile's own text, which
// the parser decodes in place; a string item's value ends with its NUL.
struct ProfileItem {
  uint32_t application;  // index into ProfileData::applications
  uint32_t key_offset;
  uint32_t key_size;
  uint32_t value_offset;
  uint32_t value_size;
  uint32_t next;  // the application's next item in key order, or kNoProfileItem
};

struct ProfileApplication {
  uint32_t name_offset;
  uint32_t name_size;
  uint64_t name_hash;  // ProfileKeyHash of the name
  uint32_t first = kNoProfileItem;
  uint32_t last = kNoProfileItem;
  uint64_t key_list_size = 1;  // every key name and its NUL, then the closing NUL
  uint32_t item_count = 0;
  // Every key after the one before (the shorter first, keys of one length in
  // byte order): then none repeats.
  bool rising = true;
  // Open addressing over the application's keys, built at load or, for
  // rising keys, at the first lookup (empty until then). A slot holds the
  // item index + 1 in its low ProfileData::slot_index_bits bits and a
  // fragment of the key's hash above them, so that most probes never touch
  // the item; 0 is a free slot.
  mutable std::vector<uint32_t, LargeBlockAllocator<uint32_t>> slots;
  // A bit filter over the same keys: a key whose two bits are not both set
  // is not in the application.
  mutable std::vector<uint64_t> filter;
  mutable unsigned filter_shift = 64;
  // The item the last lookup found. Reads tend to follow the file's order,
  // so the item after it is tried before the slot table (and, while there is
  // no table, a few more): a lookup then costs a near, sequential access
  // instead of a random one.
  mutable uint32_t last_found = kNoProfileItem;
};

struct ProfileData {
  LargeText text;  // the file's bytes, decoded in place
  size_t text_size = 0;
  std::vector<ProfileApplication> applications;
  std::vector<uint32_t> application_slots;  // by name: the index + 1, 0 when free
  // The two applications found last, most recent first: reads mostly ask
  // for the same few, and a compare costs less than a lookup.
  mutable uint32_t recent_applications[2] = {kNoProfileItem, kNoProfileItem};
  std::vector<ProfileItem, LargeBlockAllocator<ProfileItem>> items;
  uint32_t slot_index_bits = 0;
};

struct ProfileParseError {
  uint32_t line = 0;  // 0: the file as a whole
  std::string reason;
};

// Parses a profile file's bytes, taking ownership of them. On success fills
// *profile and returns true; on a malformed text returns false with the first
// fault's line (counted from 1) and a short reason in *error.
bool ParseProfileText(LargeText text, size_t size, ProfileData* profile, ProfileParseError* error);
bool ParseProfileText(std::unique_ptr<char[]> text, size_t size, ProfileData* profile,
                      ProfileParseError* error);

// Convenience for tests and tools: parses a copy of text.
bool ParseProfileText(std::string_view text, ProfileData* profile, ProfileParseError* error);

// The application's index, or kNoProfileItem when the profile has no item of it.
uint32_t FindProfileApplication(const ProfileData& profile, std::string_view application);

// The item's index, or kNoProfileItem.
uint32_t FindProfileItem(const ProfileData& profile, uint32_t application, std::string_view key);
uint32_t FindProfileItem(const ProfileData& profile, std::string_view application,
                         std::string_view key);

// The same lookup with the key's hash computed beforehand, so that a read
// that consults two profiles hashes its key once and can start loading both
// profiles' slots before it probes the first (PrefetchProfileItem).
uint64_t ProfileKeyHash(std::string_view key);
void PrefetchProfileItem(const ProfileData& profile, uint32_t application, uint64_t key_hash);
uint32_t FindProfileItem(const ProfileData& profile, uint32_t application, std::string_view key,
                         uint64_t key_hash);

inline std::string_view ProfileItemKey(const ProfileData& profile, const ProfileItem& item) {
  return {profile.text.get() + item.key_offset, item.key_size};
}
inline std::string_view ProfileItemValue(const ProfileData& profile, const ProfileItem& item) {
  return {profile.text.get() + item.value_offset, item.value_size};
}
