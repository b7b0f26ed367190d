/*
 * Parses a profile text into an index that the view owns, then answers lookups by name from it.
 * Lookups dereference the index, so they need an opened view, and the string_views they return are
 * good only until the view is closed, reopened or destroyed.
 */
#include "printsys/profile_view.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "printsys/profile_index.h"

// Defined here, where ProfileIndex is a complete type: unique_ptr needs that to delete it.
ProfileView::ProfileView() = default;
ProfileView::~ProfileView() = default;

bool OpenProfileView(std::string_view text, ProfileView* view, ProfileParseError* error) {
  // A new index each time, so reopening a view frees the earlier one.
  view->index = std::make_unique<ProfileIndex>();
  // A view is read while much else is held: it keeps the names and values
  // alone, and the text is never copied whole.
  return BuildCompactProfileIndex(text, view->index.get(), error);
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
