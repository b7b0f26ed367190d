// The index over one parsed profile: its applications and their items, found
// by name. Internal to the host layer.
//
// Lookups change the index: each application keeps a hint (the item its
// last lookup found, whose successor the next lookup tries first) and gets
// its slot table at its first lookup where the load built none. An index is
// therefore not thread-safe, not even for lookups alone.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/large_block.h"
#include "printsys/profile_parser.h"

inline constexpr uint32_t kNoProfileItem = UINT32_MAX;
inline constexpr uint32_t kNoSlotTable = UINT32_MAX;

// One item. The index keeps its key just before its value in the text, both
// decoded, so that one offset places the two.
struct ProfileItem {
  uint32_t value_offset;
  uint32_t key_size;
  uint32_t value_size;  // a string item's NUL included
  uint32_t line;        // the item's line in its file, counted from 1
  uint32_t next;        // the application's next item in file order, or kNoProfileItem
};

struct ProfileApplication {
  uint32_t name_offset;
  uint32_t name_size;
  uint32_t first;  // its items in file order, linked by ProfileItem::next
  uint32_t last;
  // Every key after the one before (the shorter first, keys of one length in
  // byte order): then none repeats, and the load builds no slot table.
  bool rising;
  // Lookup state. hint: the item the last lookup found, or kNoProfileItem.
  // slot_table: the application's table in ProfileIndex::slot_tables, or
  // kNoSlotTable until it has one (an application of a few items never has).
  uint32_t hint;
  uint32_t slot_table;
};

// Open addressing with linear probing. A slot holds an index + 1 in its low
// bits (ProfileIndex::item_index_bits for items, application_index_bits for
// applications) and a fragment of the name's hash above them, so that most
// probes never touch the item; 0 is a free slot.
using ProfileSlotTable = std::vector<uint32_t, LargeBlockAllocator<uint32_t>>;

// The tables are reserved for the most items and applications that the
// text's size allows, and take memory only as they fill.
struct ProfileIndex {
  LargeText text;  // the file's bytes, decoded in place
  size_t text_size = 0;
  ReservedTable<ProfileItem> items;
  ReservedTable<ProfileApplication> applications;
  ProfileSlotTable application_slots;         // by name
  std::vector<ProfileSlotTable> slot_tables;  // by key, one per application that has one
  uint32_t item_index_bits = 0;
  uint32_t application_index_bits = 0;
};

// Parses a profile file's bytes, taking ownership of them, and indexes them.
// On success fills *index and returns true; on a malformed text (a duplicate
// key among them) returns false with the first fault's line (counted from 1)
// and a short reason in *error, and *index empty.
bool BuildProfileIndex(LargeText text, size_t size, ProfileIndex* index, ProfileParseError* error);

// Convenience for tests and tools: indexes a copy of text.
bool BuildProfileIndex(std::string_view text, ProfileIndex* index, ProfileParseError* error);

// Indexes text as BuildProfileIndex does, with the same faults, but keeps
// only the names and values: each line is decoded in a small buffer of its
// own and what the index reads of it appended to the index's text, so that
// the text is never copied whole. For an index read while much else is held.
bool BuildCompactProfileIndex(std::string_view text, ProfileIndex* index, ProfileParseError* error);

// Builds the slot table of every application that a lookup would build one
// for (all but those of a few items, which lookups walk whole), so that no
// later lookup builds one: for an index that forked children share, each of
// which would otherwise build the same tables in its own copy.
void BuildEverySlotTable(ProfileIndex& index);

// The application's index, or kNoProfileItem when the profile has no item of it.
uint32_t FindProfileApplication(const ProfileIndex& index, std::string_view application);
// The same with the name's ProfileKeyHash computed beforehand, so that a read
// that consults two profiles hashes it once.
uint32_t FindProfileApplication(const ProfileIndex& index, std::string_view application,
                                uint64_t name_hash);

// The item's index, or kNoProfileItem. Updates the application's lookup state.
uint32_t FindProfileItem(ProfileIndex& index, uint32_t application, std::string_view key);
uint32_t FindProfileItem(ProfileIndex& index, std::string_view application, std::string_view key);

// The same lookup with the key's hash computed beforehand, so that a read
// that consults two profiles hashes its key once and can start loading both
// profiles' slots before it probes the first (PrefetchProfileItem). The hash
// is keyed afresh at each run from the system's random source.
uint64_t ProfileKeyHash(std::string_view key);
void PrefetchProfileItem(const ProfileIndex& index, uint32_t application, uint64_t key_hash);
uint32_t FindProfileItem(ProfileIndex& index, uint32_t application, std::string_view key,
                         uint64_t key_hash);

inline std::string_view ProfileApplicationName(const ProfileIndex& index, uint32_t application) {
  const ProfileApplication& owner = index.applications[application];
  return {index.text.get() + owner.name_offset, owner.name_size};
}
inline uint32_t FirstProfileItem(const ProfileIndex& index, uint32_t application) {
  return index.applications[application].first;
}
inline uint32_t NextProfileItem(const ProfileIndex& index, uint32_t item) {
  return index.items[item].next;
}
inline std::string_view ProfileItemKey(const ProfileIndex& index, uint32_t item) {
  const ProfileItem& at = index.items[item];
  return {index.text.get() + at.value_offset - at.key_size, at.key_size};
}
inline std::string_view ProfileItemValue(const ProfileIndex& index, uint32_t item) {
  const ProfileItem& at = index.items[item];
  return {index.text.get() + at.value_offset, at.value_size};
}
// The item's line in its file, counted from 1.
inline uint32_t ProfileItemLine(const ProfileIndex& index, uint32_t item) {
  return index.items[item].line;
}

// The size of the application's key list: every key name and its NUL, then
// the closing NUL.
uint64_t ProfileKeyListSize(const ProfileIndex& index, uint32_t application);

// For tests: the most slots that any application name or key of the index
// takes to be found, its home slot counted.
uint32_t LongestProfileProbe(const ProfileIndex& index);
