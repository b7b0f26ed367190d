// The profile file parser on arbitrary bytes: it accepts or refuses the text,
// and what it accepts is consistent: every item lies inside the text, is
// found again by its application and key, and the key lists add up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/profile_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ProfileData profile;
  ProfileParseError error;
  if (!ParseProfileText(text, &profile, &error)) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    Require(error.line <= lines, "error line beyond the text");
    Require(!error.reason.empty(), "error without a reason");
    return 0;
  }
  for (uint32_t a = 0; a < profile.applications.size(); ++a) {
    const ProfileApplication& application = profile.applications[a];
    Require(application.name_offset + uint64_t{application.name_size} <= profile.text_size,
            "application name outside the text");
    std::string_view name(profile.text.get() + application.name_offset, application.name_size);
    Require(FindProfileApplication(profile, name) == a, "application not found by its name");
    Require(application.first != kNoProfileItem, "application without items");
    uint64_t key_list_size = 1;
    uint32_t last = kNoProfileItem;
    for (uint32_t i = application.first; i != kNoProfileItem; i = profile.items[i].next) {
      Require(i < profile.items.size(), "item index out of range");
      const ProfileItem& item = profile.items[i];
      Require(item.application == a, "item in the wrong application");
      Require(item.key_offset + uint64_t{item.key_size} <= profile.text_size &&
                  item.value_offset + uint64_t{item.value_size} <= profile.text_size,
              "item outside the text");
      std::string_view key = ProfileItemKey(profile, item);
      Require(key.find('\0') == std::string_view::npos, "NUL inside a key");
      Require(FindProfileItem(profile, a, key) == i, "item not found by its key");
      Require(FindProfileItem(profile, name, key) == i, "item not found by its names");
      key_list_size += key.size() + 1;
      last = i;
    }
    Require(last == application.last, "last item wrong");
    Require(key_list_size == application.key_list_size, "key list size wrong");
  }
  return 0;
}
