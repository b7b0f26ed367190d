#include "printsys/profile_view.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "printsys/profile_index.h"

ProfileView::ProfileView() = default;
ProfileView::~ProfileView() = default;

namespace {

// Moves every name and value to the front of the index's text, in the
// text's order, and gives the rest back: a view is read while much else is
// held, and what its text held besides them (the lines' syntax, comments,
// the hex digits of its values) is read no more.
void CompactText(ProfileIndex& index) {
  char* text = index.text.get();
  size_t to = 0;
  auto move = [&](size_t from, size_t size) {
    if (size != 0 && from != to) std::memmove(text + to, text + from, size);
    size_t moved = to;
    to += size;
    return static_cast<uint32_t>(moved);
  };
  // Both lists are in the text's order: an application is added at the
  // first item of a section that names it, its name in that header.
  uint32_t application = 0;
  for (uint32_t at = 0; at < index.items.size(); ++at) {
    ProfileItem& item = index.items[at];
    size_t key = item.value_offset - item.key_size;
    for (; application < index.applications.size() &&
           index.applications[application].name_offset < key;
         ++application) {
      ProfileApplication& owner = index.applications[application];
      owner.name_offset = move(owner.name_offset, owner.name_size);
    }
    item.value_offset = move(key, item.key_size + item.value_size) + item.key_size;
  }
  for (; application < index.applications.size(); ++application) {
    ProfileApplication& owner = index.applications[application];
    owner.name_offset = move(owner.name_offset, owner.name_size);
  }
  // Shrunk in place: no second copy of the text is ever held.
  if (void* shrunk = std::realloc(text, to + 1)) {
    index.text.release();
    index.text.reset(static_cast<char*>(shrunk));
  }
  index.text_size = to;
}

}  // namespace

bool OpenProfileView(std::string_view text, ProfileView* view, ProfileParseError* error) {
  view->index = std::make_unique<ProfileIndex>();
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  if (!BuildProfileIndex(LargeText(copy, LargeTextRelease{LargeTextRelease::kFromMalloc}),
                         text.size(), view->index.get(), error))
    return false;
  CompactText(*view->index);
  return true;
}

void CloseProfileView(ProfileView* view) { view->index.reset(); }

std::optional<std::string_view> FindProfileValue(ProfileView& view, std::string_view application,
                                                 std::string_view key) {
  uint32_t item = FindProfileItem(*view.index, application, key);
  if (item == kNoProfileItem) return std::nullopt;
  return ProfileItemValue(*view.index, item);
}

std::vector<std::pair<std::string_view, std::string_view>> ProfileApplicationItems(
    ProfileView& view, std::string_view application) {
  std::vector<std::pair<std::string_view, std::string_view>> items;
  uint32_t owner = FindProfileApplication(*view.index, application);
  if (owner == kNoProfileItem) return items;
  for (uint32_t item = FirstProfileItem(*view.index, owner); item != kNoProfileItem;
       item = NextProfileItem(*view.index, item))
    items.emplace_back(ProfileItemKey(*view.index, item), ProfileItemValue(*view.index, item));
  return items;
}
