// The profile reads on a fuzzed profile pair, against the reference reading
// of both files: for every application and key that either profile holds (and
// keys one byte off), every selector, in an order drawn from the input, the
// size query and the read give what the reference holds (the user profile
// first; key lists merged, the user's keys first), a read stores exactly the
// size it reports, and one byte too little capacity stores nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "printsys/profile.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/profile_reference.h"

namespace {

constexpr int32_t kSelectors[] = {PROFILE_BOTH, PROFILE_USER, PROFILE_SYSTEM, 1};
constexpr unsigned char kCanary = 0xA5;
constexpr uint32_t kLargestRead = 1 << 20;

// One profile as the reads must see it: usable or not, its items by
// application and key, and each application's keys in order.
struct Model {
  bool usable = true;
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::map<std::string, std::vector<std::string>> keys;
};

Model ModelOf(std::string_view text, bool exists,
              std::set<std::pair<std::string, std::string>>* names) {
  Model model;
  if (!exists) return model;
  ReferenceProfile reference = ReadReferenceProfile(text);
  if (!reference.well_formed) {
    model.usable = false;
    return model;
  }
  for (const auto& [item, value] : reference.items) names->insert(item);
  model.items = std::move(reference.items);
  model.keys = std::move(reference.keys);
  return model;
}

Model user_model, system_model;

// What a read must return: false when it must fail, else the bytes.
bool Expected(int32_t selector, const std::string& application, const char* key,
              std::string* bytes) {
  std::vector<const Model*> consulted;
  if (selector == PROFILE_USER || selector == PROFILE_BOTH) consulted.push_back(&user_model);
  if (selector == PROFILE_SYSTEM || selector == PROFILE_BOTH) consulted.push_back(&system_model);
  if (consulted.empty()) return false;
  for (const Model* model : consulted)
    if (!model->usable) return false;
  if (key != nullptr) {
    for (const Model* model : consulted) {
      auto found = model->items.find({application, key});
      if (found != model->items.end()) {
        *bytes = found->second;
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> list;
  for (const Model* model : consulted) {
    auto found = model->keys.find(application);
    if (found == model->keys.end()) continue;
    for (const std::string& name : found->second)
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
  bytes->clear();
  if (list.empty()) return true;  // no consulted profile has the application
  for (const std::string& name : list) *bytes += name + '\0';
  *bytes += '\0';
  return true;
}

void CheckRead(int32_t selector, const char* application, const char* key) {
  std::string expected;
  bool exists = Expected(selector, application, key, &expected);
  uint32_t size = 0;
  int answered = ReadProfileItemSize(selector, application, key, &size);
  Require(!answered == !exists, "the size query answers where it must fail, or fails");
  if (exists) Require(size == expected.size(), "the size query reports another size");
  if (!answered) {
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
  Require(std::memcmp(block.get() + 1, expected.data(), size) == 0, "read stores other bytes");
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
  for (uint32_t i = 0; i < size + 2; ++i)
    Require(block[i] == kCanary, "a failed read stored bytes");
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
  system_model = ModelOf(pair.system, true, &names);
  user_model = ModelOf(pair.user, pair.has_user, &names);
  names.emplace("absent application", "absent key");
  // (selector, application, key or none): reads in an order drawn from the
  // input, so that the index's lookup state meets many histories.
  std::vector<std::tuple<int32_t, std::string, std::string, bool>> reads;
  std::set<std::string> applications;
  for (const auto& [application, key] : names) {
    applications.insert(application);
    for (int32_t selector : kSelectors) {
      reads.emplace_back(selector, application, key, true);
      reads.emplace_back(selector, application, key + 'x', true);
    }
  }
  for (const std::string& application : applications)
    for (int32_t selector : kSelectors) reads.emplace_back(selector, application, "", false);
  uint32_t order = 2166136261u;
  for (size_t i = 0; i < size; ++i) order = (order ^ data[i]) * 16777619u;
  std::shuffle(reads.begin(), reads.end(), std::minstd_rand(order));
  for (const auto& [selector, application, key, has_key] : reads)
    CheckRead(selector, application.c_str(), has_key ? key.c_str() : nullptr);
  return 0;
}
