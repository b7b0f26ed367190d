// The profile reads on a fuzzed profile pair: for every application and key
// that either profile holds, and every selector, the size query and the read
// agree, a read stores exactly the size it reports, one byte too little
// capacity stores nothing, and key lists are well closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/profile.h"
#include "platform/profile_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int32_t kSelectors[] = {PROFILE_BOTH, PROFILE_USER, PROFILE_SYSTEM, 1};
constexpr unsigned char kCanary = 0xA5;
constexpr uint32_t kLargestRead = 1 << 20;

void CollectNames(std::string_view text, std::set<std::pair<std::string, std::string>>* names) {
  ProfileData profile;
  ProfileParseError error;
  if (!ParseProfileText(text, &profile, &error)) return;
  for (const ProfileItem& item : profile.items) {
    const ProfileApplication& application = profile.applications[item.application];
    std::string app(profile.text.get() + application.name_offset, application.name_size);
    names->emplace(app, std::string(ProfileItemKey(profile, item)));
  }
}

void CheckRead(int32_t selector, const char* application, const char* key) {
  uint32_t size = 0;
  if (!ReadProfileItemSize(selector, application, key, &size)) {
    uint32_t capacity = 64;
    unsigned char probe[64];
    Require(!ReadProfileItem(selector, application, key, probe, &capacity),
            "read succeeds where the size query fails");
    return;
  }
  if (size > kLargestRead) return;
  // Exactly the size, with canaries on both sides.
  std::unique_ptr<unsigned char[]> block(new unsigned char[size + 2]);
  std::memset(block.get(), kCanary, size + 2);
  uint32_t got = size;
  Require(ReadProfileItem(selector, application, key, size ? block.get() + 1 : nullptr, &got) != 0,
          "read fails where the size query succeeds");
  Require(got == size, "read stores another size than the query reports");
  Require(block[0] == kCanary && block[size + 1] == kCanary, "read writes outside its buffer");
  if (key == nullptr && size > 0) {
    Require(block[size] == '\0', "key list not closed by NUL");
    Require(size == 1 || block[size - 1] == '\0', "key list not closed by an empty name");
  }
  if (size == 0) return;
  // One byte too little: the read fails and stores nothing.
  std::memset(block.get(), kCanary, size + 2);
  got = size - 1;
  Require(!ReadProfileItem(selector, application, key, block.get() + 1, &got),
          "read succeeds with too little capacity");
  for (uint32_t i = 0; i < size + 2; ++i) Require(block[i] == kCanary, "a failed read stored bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProfilePair pair = SplitProfiles(std::string_view(reinterpret_cast<const char*>(data), size));
  InstallProfiles(pair);
  std::set<std::pair<std::string, std::string>> names;
  CollectNames(pair.system, &names);
  CollectNames(pair.user, &names);
  names.emplace("absent application", "absent key");
  std::set<std::string> applications;
  for (const auto& [application, key] : names) {
    applications.insert(application);
    for (int32_t selector : kSelectors) CheckRead(selector, application.c_str(), key.c_str());
  }
  for (const std::string& application : applications)
    for (int32_t selector : kSelectors) CheckRead(selector, application.c_str(), nullptr);
  return 0;
}
