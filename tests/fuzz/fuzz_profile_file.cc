// The profile file parser and index on arbitrary bytes: they take or refuse
// the text as the reference reading does, at the same line, and what they
// take is consistent: every item lies inside the text, belongs to exactly
// one application, is found again by its application and key, and the key
// lists add up.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "printsys/profile_index.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/profile_reference.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ReferenceProfile reference = ReadReferenceProfile(text);
  ProfileIndex index;
  ProfileParseError error;
  if (!BuildProfileIndex(text, &index, &error)) {
    Require(!reference.well_formed, "refused where the reference takes the text");
    Require(error.line == reference.fault_line, "refused at another line than the reference");
    Require(!error.reason.empty(), "error without a reason");
    return 0;
  }
  Require(reference.well_formed, "taken where the reference refuses the text");
  Require(index.applications.size() == reference.applications.size(),
          "another number of applications than the reference");
  std::vector<bool> chained(index.items.size(), false);
  const char* const begin = index.text.get();
  auto inside = [&](std::string_view bytes) {
    return bytes.data() >= begin && bytes.data() + bytes.size() <= begin + index.text_size;
  };
  for (uint32_t a = 0; a < index.applications.size(); ++a) {
    std::string_view name = ProfileApplicationName(index, a);
    Require(inside(name), "application name outside the text");
    Require(FindProfileApplication(index, name) == a, "application not found by its name");
    Require(FirstProfileItem(index, a) != kNoProfileItem, "application without items");
    uint64_t key_list_size = 1;
    uint32_t last = kNoProfileItem;
    for (uint32_t i = FirstProfileItem(index, a); i != kNoProfileItem;
         i = NextProfileItem(index, i)) {
      Require(i < index.items.size(), "item index out of range");
      Require(!chained[i], "item in two applications");
      chained[i] = true;
      std::string_view key = ProfileItemKey(index, i);
      Require(inside(key) && inside(ProfileItemValue(index, i)), "item outside the text");
      Require(key.find('\0') == std::string_view::npos, "NUL inside a key");
      Require(FindProfileItem(index, a, key) == i, "item not found by its key");
      Require(FindProfileItem(index, name, key) == i, "item not found by its names");
      key_list_size += key.size() + 1;
      last = i;
    }
    Require(last == index.applications[a].last, "last item wrong");
    Require(key_list_size == ProfileKeyListSize(index, a), "key list size wrong");
  }
  for (bool in_chain : chained) Require(in_chain, "item in no application");
  return 0;
}
