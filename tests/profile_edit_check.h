// What every edit of a profile text must keep, checked apart from the
// editor: the items come from the independent reading of the format, the
// lines from the parser's line spans. Shared by the editor's property test
// and its fuzz target.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printsys/profile_editor.h"
#include "printsys/profile_parser.h"
#include "tests/profile_reference.h"

namespace profile_edit_check {

// Every item by application, keys in their order.
using Items = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// The text's items, or false with the first fault's line.
inline bool ItemsOf(std::string_view text, Items* items, uint32_t* fault_line = nullptr) {
  ReferenceProfile profile = ReadReferenceProfile(text);
  if (fault_line != nullptr) *fault_line = profile.fault_line;
  if (!profile.well_formed) return false;
  items->clear();
  for (const auto& [application, keys] : profile.keys)
    for (const std::string& key : keys)
      (*items)[application].emplace_back(key, profile.items.at({application, key}));
  return true;
}

// The items after the edits: a changed item keeps its place, a new one comes
// after its application's last.
inline Items Expected(Items items, const std::vector<ProfileEdit>& edits) {
  for (const ProfileEdit& edit : edits) {
    auto& keys = items[edit.application];
    auto it = keys.begin();
    while (it != keys.end() && it->first != edit.key) ++it;
    if (edit.remove) {
      if (it != keys.end()) keys.erase(it);
    } else if (it != keys.end()) {
      it->second = edit.value;
    } else {
      keys.emplace_back(edit.key, edit.value);
    }
    if (keys.empty()) items.erase(edit.application);
  }
  return items;
}

struct Line {
  std::string_view bytes;  // with its line end
  bool edited = false;     // holds an item that an edit changes, or a new section's header
  std::pair<std::string, std::string> item;  // an item line's application and key
  bool is_item = false;
};

// The line end of a line: "\r\n", "\n", or "" for a last line without one.
inline std::string_view EndOf(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  return line.ends_with("\n") ? "\n" : "";
}

// The text's lines; marks those of items in changed and the headers of
// applications that are not in headers (when given).
inline std::vector<Line> LinesOf(std::string_view text,
                                 const std::set<std::pair<std::string, std::string>>& changed,
                                 const std::set<std::string>* headers,
                                 std::set<std::string>* headers_seen) {
  std::vector<Line> lines;
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back({text.substr(at, end - at), false, {}, false});
    at = end;
  }
  std::string copy(text);
  std::string application;
  ProfileParseError error;
  ParseProfileLines(
      copy.data(), copy.size(),
      [&](const ProfileEntry& entry) {
        Line& line = lines[entry.line - 1];
        if (entry.is_section) {
          application = entry.name;
          if (headers_seen != nullptr) headers_seen->insert(application);
          if (headers != nullptr && headers->count(application) == 0) line.edited = true;
        } else {
          line.item = {application, std::string(entry.name)};
          line.is_item = true;
          line.edited = changed.count(line.item) != 0;
        }
      },
      &error);
  return lines;
}

// Whether the edit of old_text gave new_text: it parses, holds exactly the
// intended items, and every line that holds no changed item is as it was, in
// the same order (a last line may have gained its line end; a new section
// may follow a blank line of its own). Returns what is wrong, or "".
inline std::string Check(std::string_view old_text, const std::vector<ProfileEdit>& edits,
                         std::string_view new_text) {
  Items old_items, new_items;
  uint32_t fault_line = 0;
  if (!ItemsOf(old_text, &old_items)) return "the old text does not parse";
  if (!ItemsOf(new_text, &new_items, &fault_line))
    return "the new text does not parse: line " + std::to_string(fault_line);
  if (new_items != Expected(old_items, edits)) return "the new text holds other items";

  // An edit that sets the bytes an item holds changes nothing.
  std::set<std::pair<std::string, std::string>> changed;
  for (const ProfileEdit& edit : edits) {
    const auto found = old_items.find(edit.application);
    bool same = false;
    if (found != old_items.end() && !edit.remove)
      for (const auto& [key, value] : found->second)
        same = same || (key == edit.key && value == edit.value);
    if (!same) changed.insert({edit.application, edit.key});
  }
  std::set<std::string> old_headers;
  std::vector<Line> old_lines = LinesOf(old_text, changed, nullptr, &old_headers);
  std::vector<Line> new_lines = LinesOf(new_text, changed, &old_headers, nullptr);
  // An edited line ends as it did; a new one as the old text's first line
  // does (LF in an empty text).
  std::map<std::pair<std::string, std::string>, std::string_view> old_ends;
  for (const Line& line : old_lines)
    if (line.is_item) old_ends[line.item] = EndOf(line.bytes);
  std::string_view first_end = old_lines.empty() ? "\n" : EndOf(old_lines.front().bytes);
  if (first_end.empty()) first_end = "\n";
  for (size_t i = 0; i < new_lines.size(); ++i) {
    const Line& line = new_lines[i];
    if (!line.edited) continue;
    auto old = line.is_item ? old_ends.find(line.item) : old_ends.end();
    std::string_view want = old != old_ends.end() ? old->second : first_end;
    if (!want.empty() && EndOf(line.bytes) != want)
      return "line " + std::to_string(i + 1) + " of the new text has another line end";
  }
  size_t next = 0;
  for (size_t i = 0; i < new_lines.size(); ++i) {
    if (new_lines[i].edited) continue;
    while (next < old_lines.size() && old_lines[next].edited) ++next;
    std::string_view line = new_lines[i].bytes;
    if (next < old_lines.size()) {
      std::string_view old = old_lines[next].bytes;
      bool gained_end = next + 1 == old_lines.size() && old.back() != '\n' &&
                        line.substr(0, old.size()) == old &&
                        (line.substr(old.size()) == "\n" || line.substr(old.size()) == "\r\n");
      if (line == old || gained_end) {
        ++next;
        continue;
      }
    }
    bool blank = line == "\n" || line == "\r\n";
    bool before_new_section = i + 1 < new_lines.size() && new_lines[i + 1].edited &&
                              new_lines[i + 1].bytes.starts_with("[");
    if (blank && before_new_section) continue;
    return "line " + std::to_string(i + 1) + " of the new text is neither old nor edited";
  }
  while (next < old_lines.size() && old_lines[next].edited) ++next;
  if (next != old_lines.size())
    return "line " + std::to_string(next + 1) + " of the old text is missing";
  return "";
}

}  // namespace profile_edit_check
