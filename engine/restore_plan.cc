#include "engine/restore_plan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "backup/backup_sequence.h"
#include "backup/record_layout.h"
#include "base/globals.h"
#include "text/format.h"
#include "printsys/printer_definition.h"
#include "printsys/queue_descriptor.h"
#include "printsys/spooler.h"
#include "printsys/spooler_names.h"

namespace {

using Backups = std::vector<std::unique_ptr<RestoreBackup>>;

std::string_view TextOf(const RecordText& text) { return text.value_or(std::string_view()); }

// A string item's bytes: its text and one NUL.
std::string StringItem(std::string_view text) {
  std::string item(text);
  item += '\0';
  return item;
}

QueueDescriptor DescriptorOf(const QueueFields& queue) {
  QueueDescriptor descriptor;
  descriptor.comment = TextOf(queue.comment);
  descriptor.separator = TextOf(queue.separator);
  descriptor.processor = TextOf(queue.processor);
  descriptor.parameters = TextOf(queue.parameters);
  descriptor.priority = queue.priority;
  descriptor.start = queue.start_time;
  descriptor.until = queue.until_time;
  return descriptor;
}

// The bytes a value shows before it is shortened.
constexpr size_t kShownValueBytes = 64;

// A value as a conflict line shows it: "(none)" for an absent item, a quoted
// text for data that ends in its only NUL, else hex: pairs; past
// kShownValueBytes the front and the full size.
std::string ShownValue(std::optional<std::string_view> value) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!value) return "(none)";
  std::string_view data = *value;
  bool text = !data.empty() && data.find('\0') == data.size() - 1;
  if (text) data.remove_suffix(1);
  std::string_view front = data.substr(0, kShownValueBytes);
  std::string shown;
  if (text) {
    shown += '"';
    for (char byte : front) {
      auto c = static_cast<unsigned char>(byte);
      if (c < 0x20 || c == 0x7F || c == '\\' || c == '"') {
        shown += "\\x";
        shown += kHex[c >> 4];
        shown += kHex[c & 0xF];
      } else {
        shown += byte;
      }
    }
    shown += '"';
  } else {
    shown += "hex:";
    for (char byte : front) {
      auto c = static_cast<unsigned char>(byte);
      shown += ' ';
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    }
  }
  if (front.size() < data.size()) shown += " \u2026 (" + std::to_string(data.size()) + " bytes)";
  return shown;
}

// Backups of one name, in the order of the command line.
using Group = std::span<const RestoreBackup* const>;

// Backups grouped by a name, the groups in the order each name first
// appears: one list of them all, group after group.
struct Groups {
  std::vector<const RestoreBackup*> members;
  std::vector<size_t> starts;  // where each group begins, and the end
  std::vector<size_t> firsts;  // the index among the backups of each group's first
  size_t size() const { return starts.size() - 1; }
  Group operator[](size_t at) const {
    return Group(members.data() + starts[at], starts[at + 1] - starts[at]);
  }
};

// Groups backups by name(index of a backup), a view that outlives the
// grouping.
template <typename Name>
Groups GroupBy(const Backups& backups, Name name) {
  std::unordered_map<std::string_view, size_t> found;
  found.reserve(backups.size());
  std::vector<size_t> group_of(backups.size());
  Groups groups;
  groups.starts.push_back(0);
  for (size_t i = 0; i < backups.size(); ++i) {
    auto [at, added] = found.try_emplace(name(i), groups.starts.size() - 1);
    if (added) {
      groups.starts.push_back(0);
      groups.firsts.push_back(i);
    }
    group_of[i] = at->second;
    ++groups.starts[at->second + 1];
  }
  for (size_t at = 1; at < groups.starts.size(); ++at) groups.starts[at] += groups.starts[at - 1];
  std::vector<size_t> next(groups.starts.begin(), groups.starts.end() - 1);
  groups.members.resize(backups.size());
  for (size_t i = 0; i < backups.size(); ++i)
    groups.members[next[group_of[i]]++] = backups[i].get();
  return groups;
}

class Planner {
 public:
  Planner(const Backups& backups, uint32_t quotient, bool replace, ProfileView& user,
          ProfileView& system, RestorePlan* plan)
      : backups_(backups),
        quotient_(quotient),
        replace_(replace),
        views_{&system, &user},  // by PlanProfile
        plan_(plan) {}

  void Plan() {
    // Room for the most edits the backups can ask for, taken as it is used:
    // no list is copied as it grows.
    size_t keys = 0;
    for (const auto& backup : backups_) keys += backup->summary.keys.size();
    size_t most = keys + 8 * backups_.size();
    for (int at : {kPlanUser, kPlanSystem}) {
      plan_->edits[at][0].reserve(keys);
      plan_->edits[at][1].reserve(most);
      plan_->changes[at].reserve(most);
    }
    auto printers =
        GroupBy(backups_, [&](size_t i) { return std::string_view(backups_[i]->printer); });
    auto queues = GroupBy(backups_, [&](size_t i) { return std::string_view(backups_[i]->queue); });
    // The application names are kept: the plan's edits name them too.
    std::vector<std::string_view> names;
    names.reserve(backups_.size());
    for (const auto& backup : backups_)
      names.push_back(plan_->kept.Keep(
          PrinterPropertiesApplication(backup->printer, backup->summary.driver, quotient_)));
    auto applications = GroupBy(backups_, [&](size_t i) { return names[i]; });
    for (size_t g = 0; g < printers.size(); ++g) PlanSystemPrinter(printers[g]);
    for (size_t g = 0; g < printers.size(); ++g) PlanUserPrinter(printers[g]);
    for (size_t g = 0; g < queues.size(); ++g) PlanQueueDescriptor(queues[g]);
    for (size_t g = 0; g < queues.size(); ++g) PlanQueueDriver(queues[g]);
    for (size_t g = 0; g < queues.size(); ++g) PlanUserQueueDriver(queues[g]);
    for (size_t g = 0; g < queues.size(); ++g) PlanJobProperties(queues[g]);
    for (size_t g = 0; g < applications.size(); ++g) {
      PlanPrinterProperties(applications[g], names[applications.firsts[g]]);
    }
    // --replace settles conflicts with the profiles, never those between backups.
    if (profile_conflicts_ > 0 && !backup_conflicts_)
      plan_->conflicts.push_back("--replace changes these " + std::to_string(profile_conflicts_) +
                                 " items");
  }

 private:
  std::optional<std::string_view> Present(PlanProfile profile, std::string_view application,
                                          std::string_view key) {
    return FindProfileValue(*views_[profile], application, key);
  }

  // Sets the item to value unless it holds it; tells an add or a change.
  // The names and value outlive the plan (kept, or in a backup or a view).
  void Set(PlanProfile profile, std::string_view application, std::string_view key,
           std::string_view value, std::optional<std::string_view> present) {
    if (present && *present == value) return;
    plan_->changes[profile].push_back(present ? ItemChange::kChange : ItemChange::kAdd);
    plan_->edits[profile][1].push_back({application, key, false, value});
  }

  // Set with a value the plan composed.
  void SetComposed(PlanProfile profile, std::string_view application, std::string_view key,
                   const std::string& value, std::optional<std::string_view> present) {
    if (present && *present == value) return;
    Set(profile, application, key, plan_->kept.Keep(value), present);
  }

  void Remove(PlanProfile profile, std::string_view application, std::string_view key) {
    plan_->changes[profile].push_back(ItemChange::kRemove);
    plan_->edits[profile][1].push_back({application, key, true, {}});
  }

  // A present item that holds something else: true when --replace settles it.
  // held is what the profile holds, written what the restore writes instead
  // (none for a removal).
  bool Conflict(PlanProfile profile, std::string_view application, std::string_view key,
                std::string_view what, std::string_view held,
                std::optional<std::string_view> written) {
    if (replace_) return true;
    plan_->conflicts.push_back(
        std::string("conflict: ") + (profile == kPlanUser ? "user" : "system") + " profile " +
        ShownName(application) + " " + ShownName(key) + ": " + std::string(what) +
        ": the profile holds " + ShownValue(held) + "; the backup gives " + ShownValue(written));
    ++profile_conflicts_;
    return false;
  }

  // Two backups that give one item different values, each what it alone
  // would write.
  void Disagree(const RestoreBackup& first, const RestoreBackup& other,
                std::string_view application, std::string_view key,
                std::optional<std::string_view> first_value,
                std::optional<std::string_view> other_value) {
    std::string a = ShownName(first.path), b = ShownName(other.path);
    plan_->conflicts.push_back("conflict between backups: " + a + " and " + b + " give " +
                               ShownName(application) + " " + ShownName(key) +
                               " different values: " + a + " gives " + ShownValue(first_value) +
                               "; " + b + " gives " + ShownValue(other_value));
    backup_conflicts_ = true;
  }

  // Whether every backup of group gives the item what the first gives (same
  // compares two backups); each that does not is told, with what value says
  // each alone would write.
  template <typename Same, typename Value>
  bool Agree(Group group, std::string_view application, std::string_view key, Same same,
             Value value) {
    const RestoreBackup& first = *group.front();
    bool agree = true;
    for (const RestoreBackup* other : group) {
      if (same(first, *other)) continue;
      Disagree(first, *other, application, key, value(first), value(*other));
      agree = false;
    }
    return agree;
  }

  void PlanSystemPrinter(Group group) {
    const RestoreBackup& first = *group.front();
    const DeviceFields& device = first.summary.device;
    bool agree = Agree(
        group, qx_spooler_printer, first.printer,
        [](const RestoreBackup& a, const RestoreBackup& b) {
          const DeviceFields &x = a.summary.device, &y = b.summary.device;
          return TextOf(x.port) == TextOf(y.port) && TextOf(x.drivers) == TextOf(y.drivers) &&
                 TextOf(x.comment) == TextOf(y.comment);
        },
        [](const RestoreBackup& b) {
          const DeviceFields& d = b.summary.device;
          return StringItem(
              JoinDefinition(TextOf(d.port), TextOf(d.drivers), b.queue, TextOf(d.comment)));
        });
    if (!agree) return;
    std::optional<std::string_view> present =
        Present(kPlanSystem, qx_spooler_printer, first.printer);
    DefinitionFields old = SplitDefinition(present ? UpToNul(*present) : std::string_view());
    std::string queues(old.queues);
    for (const RestoreBackup* backup : group) {
      const std::string& queue = backup->queue;
      if (QueueListHolds(queues, queue) || (present && DefaultQueue(queues) == queue)) continue;
      queues += queues.empty() ? queue : "," + queue;
    }
    std::string text =
        JoinDefinition(TextOf(device.port), TextOf(device.drivers), queues, TextOf(device.comment));
    // The user profile's plan reads it where a driver of these backups is
    // not in the system definition's list.
    if (std::any_of(group.begin(), group.end(), [&](const RestoreBackup* backup) {
          return !DriverListHolds(TextOf(device.drivers), backup->summary.driver);
        }))
      new_definitions_[first.printer] = plan_->kept.Keep(text);
    if (present) {
      bool same = old.port == TextOf(device.port) && old.drivers == TextOf(device.drivers) &&
                  old.comment == TextOf(device.comment);
      // A definition that gives every field already stays as it is written.
      if (same && old.semicolons == kDefinitionSemicolons && queues == old.queues) return;
      text.append(old.rest);
      if (!same &&
          !Conflict(kPlanSystem, qx_spooler_printer, first.printer,
                    "holds another port, driver list or comment", *present, StringItem(text)))
        return;
    }
    SetComposed(kPlanSystem, qx_spooler_printer, first.printer, StringItem(text), present);
  }

  void PlanUserPrinter(Group group) {
    const RestoreBackup& first = *group.front();
    std::string_view system_drivers = TextOf(first.summary.device.drivers);
    std::vector<std::string_view> drivers, missing;  // every D; those the system list lacks
    for (const RestoreBackup* backup : group) {
      std::string_view driver = backup->summary.driver;
      if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end())
        drivers.push_back(driver);
      if (!DriverListHolds(system_drivers, driver) &&
          std::find(missing.begin(), missing.end(), driver) == missing.end())
        missing.push_back(driver);
    }
    std::optional<std::string_view> present = Present(kPlanUser, qx_spooler_printer, first.printer);
    if (present) {
      DefinitionFields old = SplitDefinition(UpToNul(*present));
      bool holds = old.semicolons >= 2 &&
                   std::all_of(drivers.begin(), drivers.end(), [&](std::string_view driver) {
                     return DriverListHolds(old.drivers, driver);
                   });
      if (holds) return;
    } else if (missing.empty()) {
      return;
    }
    std::optional<std::string> written;
    if (!missing.empty()) {
      auto found = new_definitions_.find(first.printer);
      if (found == new_definitions_.end()) return;  // the backups disagree: refused already
      DefinitionFields fields = SplitDefinition(found->second);
      std::string list(system_drivers);
      for (std::string_view driver : missing) list.append(",").append(driver);
      written = StringItem(JoinDefinition(fields.port, list, fields.queues, fields.comment));
    }
    if (present && !Conflict(kPlanUser, qx_spooler_printer, first.printer,
                             "its driver list lacks a driver", *present, written))
      return;
    if (!written) {
      Remove(kPlanUser, qx_spooler_printer, first.printer);
      return;
    }
    SetComposed(kPlanUser, qx_spooler_printer, first.printer, *written, present);
  }

  void PlanQueueDescriptor(Group group) {
    const RestoreBackup& first = *group.front();
    QueueDescriptor descriptor = DescriptorOf(first.summary.queue_record);
    bool agree = Agree(
        group, kQueueApplication, first.queue,
        [](const RestoreBackup& a, const RestoreBackup& b) {
          return DescriptorOf(a.summary.queue_record) == DescriptorOf(b.summary.queue_record);
        },
        [](const RestoreBackup& b) {
          return StringItem(ComposeQueueDescriptor(DescriptorOf(b.summary.queue_record)));
        });
    if (!agree) return;
    std::optional<std::string_view> present = Present(kPlanSystem, kQueueApplication, first.queue);
    std::string written = StringItem(ComposeQueueDescriptor(descriptor));
    if (present) {
      // A descriptor the spooler refuses is another descriptor.
      QueueDescriptor old;
      std::string_view fault;
      if (ParseQueueDescriptor(UpToNul(*present), &old, &fault) == 0 && old == descriptor) return;
      if (!Conflict(kPlanSystem, kQueueApplication, first.queue, "holds another descriptor",
                    *present, written))
        return;
    }
    SetComposed(kPlanSystem, kQueueApplication, first.queue, written, present);
  }

  void PlanQueueDriver(Group group) {
    const RestoreBackup& first = *group.front();
    std::string_view driver = TextOf(first.summary.queue_record.driver);
    bool agree = Agree(
        group, qx_spooler_queue_dd, first.queue,
        [](const RestoreBackup& a, const RestoreBackup& b) {
          return TextOf(a.summary.queue_record.driver) == TextOf(b.summary.queue_record.driver);
        },
        [](const RestoreBackup& b) {
          return StringItem(std::string(TextOf(b.summary.queue_record.driver)) + ";");
        });
    if (!agree) return;
    std::optional<std::string_view> present =
        Present(kPlanSystem, qx_spooler_queue_dd, first.queue);
    // The spooler gives no driver for a missing value, as for one of one
    // byte; the check needs the value only where the user profile has none.
    if (!present && driver.empty() && UserQueueDriverStays(first)) return;
    std::string written = StringItem(std::string(driver) + ";");
    if (present) {
      if (DriverNameOf(*present) == driver) return;
      if (!Conflict(kPlanSystem, qx_spooler_queue_dd, first.queue, "names another driver", *present,
                    written))
        return;
    }
    SetComposed(kPlanSystem, qx_spooler_queue_dd, first.queue, written, present);
  }

  // Whether the user profile will give the queue a driver value after the
  // restore: one it is written, or one of that driver's name it holds.
  bool UserQueueDriverStays(const RestoreBackup& backup) {
    std::string_view driver = backup.summary.driver;
    if (driver != TextOf(backup.summary.queue_record.driver)) return true;
    std::optional<std::string_view> present = Present(kPlanUser, qx_spooler_queue_dd, backup.queue);
    return present && DriverNameOf(*present) == driver;
  }

  // The user profile's queue driver value a backup alone writes: none when
  // its driver is the queue record's.
  static std::optional<std::string> UserQueueDriverOf(const RestoreBackup& backup) {
    std::string_view driver = backup.summary.driver;
    if (driver == TextOf(backup.summary.queue_record.driver)) return std::nullopt;
    return StringItem(std::string(driver) + ";");
  }

  void PlanUserQueueDriver(Group group) {
    const RestoreBackup& first = *group.front();
    std::string_view driver = first.summary.driver;
    bool agree = Agree(
        group, qx_spooler_queue_dd, first.queue,
        [](const RestoreBackup& a, const RestoreBackup& b) {
          return a.summary.driver == b.summary.driver;
        },
        UserQueueDriverOf);
    if (!agree) return;
    std::optional<std::string> written = UserQueueDriverOf(first);
    std::optional<std::string_view> present = Present(kPlanUser, qx_spooler_queue_dd, first.queue);
    if (present) {
      if (DriverNameOf(*present) == driver) return;
      if (!Conflict(kPlanUser, qx_spooler_queue_dd, first.queue, "names another driver", *present,
                    written))
        return;
    }
    if (!written) {
      if (present) Remove(kPlanUser, qx_spooler_queue_dd, first.queue);
      return;
    }
    SetComposed(kPlanUser, qx_spooler_queue_dd, first.queue, *written, present);
  }

  void PlanJobProperties(Group group) {
    const RestoreBackup& first = *group.front();
    const BackupSummary& summary = first.summary;
    bool agree = Agree(
        group, qx_spooler_queue_dddata, first.queue,
        [](const RestoreBackup& a, const RestoreBackup& b) {
          return a.summary.job_source == b.summary.job_source &&
                 a.summary.job_properties == b.summary.job_properties;
        },
        [](const RestoreBackup& b) { return std::string(b.summary.job_properties); });
    if (!agree) return;
    PlanProfile target = summary.job_source == kSourceUser ? kPlanUser : kPlanSystem;
    std::optional<std::string_view> present = Present(target, qx_spooler_queue_dddata, first.queue);
    bool settled = !present || *present == summary.job_properties ||
                   Conflict(target, qx_spooler_queue_dddata, first.queue,
                            "holds other job properties", *present, summary.job_properties);
    if (settled) Set(target, qx_spooler_queue_dddata, first.queue, summary.job_properties, present);
    if (target != kPlanUser) return;
    // The backup reads the system profile's job properties first.
    present = Present(kPlanSystem, qx_spooler_queue_dddata, first.queue);
    if (present && !present->empty() &&
        Conflict(kPlanSystem, qx_spooler_queue_dddata, first.queue,
                 "holds job properties, which would hide the user profile's", *present,
                 std::nullopt))
      Remove(kPlanSystem, qx_spooler_queue_dddata, first.queue);
  }

  using Items = std::vector<std::pair<std::string_view, std::string_view>>;

  // The items of application whose keys the backup reads: its key list ends
  // at the first empty name, and what follows is never backed up.
  Items KeyedItems(PlanProfile profile, std::string_view application) {
    Items items = ProfileApplicationItems(*views_[profile], application);
    auto empty = std::find_if(items.begin(), items.end(),
                              [](const auto& item) { return item.first.empty(); });
    items.erase(empty, items.end());
    return items;
  }

  // Each of items is a conflict, removed with --replace.
  void RemoveItems(PlanProfile profile, std::string_view application, const Items& items,
                   const char* why) {
    for (auto [key, value] : items)
      if (Conflict(profile, application, key, why, value, std::nullopt))
        Remove(profile, application, key);
  }

  // Where two backups' printer properties first differ: the key (of the
  // first where both hold one there) and each one's data for it.
  static void FirstDifferentKey(const BackupSummary& a, const BackupSummary& b,
                                std::string_view* key, std::optional<std::string_view>* a_data,
                                std::optional<std::string_view>* b_data) {
    // The first key whose data differs or that one lacks names the
    // disagreement; keys in another order, or from another profile, the
    // first place where they part.
    auto index = [](const BackupSummary& s) {
      std::unordered_map<std::string_view, std::string_view> data;
      data.reserve(s.keys.size());
      for (const PropertyKey& k : s.keys) data.emplace(k.name, k.data);
      return data;
    };
    auto a_index = index(a), b_index = index(b);
    auto differs = [](const BackupSummary& s,
                      const std::unordered_map<std::string_view, std::string_view>& other) {
      return std::find_if(s.keys.begin(), s.keys.end(), [&](const PropertyKey& k) {
        auto found = other.find(k.name);
        return found == other.end() || found->second != k.data;
      });
    };
    if (auto found = differs(a, b_index); found != a.keys.end()) {
      *key = found->name;
    } else if (auto found = differs(b, a_index); found != b.keys.end()) {
      *key = found->name;
    } else {
      size_t at = 0;
      while (at < a.keys.size() && at < b.keys.size() && a.keys[at].name == b.keys[at].name) ++at;
      if (at < a.keys.size())
        *key = a.keys[at].name;
      else  // the same keys from different profiles
        *key = a.keys.empty() ? std::string_view() : a.keys.front().name;
    }
    auto data = [&](const BackupSummary& s) -> std::optional<std::string_view> {
      for (const PropertyKey& k : s.keys)
        if (k.name == *key) return k.data;
      return std::nullopt;
    };
    *a_data = data(a);
    *b_data = data(b);
  }

  // application: the group's printer-properties application.
  void PlanPrinterProperties(Group group, std::string_view application) {
    const RestoreBackup& first = *group.front();
    const BackupSummary& summary = first.summary;
    bool agree = true;
    for (const RestoreBackup* other : group) {
      const BackupSummary& s = other->summary;
      bool same = s.key_source == summary.key_source && s.keys.size() == summary.keys.size() &&
                  std::equal(s.keys.begin(), s.keys.end(), summary.keys.begin(),
                             [](const PropertyKey& a, const PropertyKey& b) {
                               return a.name == b.name && a.data == b.data;
                             });
      if (same) continue;
      std::string_view key;
      std::optional<std::string_view> first_data, other_data;
      FirstDifferentKey(summary, s, &key, &first_data, &other_data);
      Disagree(first, *other, application, key, first_data, other_data);
      agree = false;
    }
    if (!agree) return;
    bool system_holds = !ProfileApplicationItems(*views_[kPlanSystem], application).empty();
    if (summary.keys.empty()) {
      // The backup reads the system profile's keys when it holds the
      // application at all, else the user profile's.
      PlanProfile read = system_holds ? kPlanSystem : kPlanUser;
      RemoveItems(read, application, KeyedItems(read, application),
                  "the backup holds no printer properties");
      return;
    }
    PlanProfile target = summary.key_source == kSourceUser ? kPlanUser : kPlanSystem;
    std::unordered_map<std::string_view, std::string_view> wanted;
    wanted.reserve(summary.keys.size());
    for (const PropertyKey& key : summary.keys) wanted.emplace(key.name, key.data);
    std::unordered_map<std::string_view, std::string_view> present;
    Items items = KeyedItems(target, application);
    present.reserve(items.size());
    std::vector<std::pair<std::string_view, std::string_view>> extra;
    for (auto [key, value] : items) {
      present.emplace(key, value);
      if (!wanted.contains(key)) extra.emplace_back(key, value);
    }
    // The longest front of the backup's keys that the profile holds in that
    // order: those stay where they are, every later one is written anew.
    size_t kept = KeptFront(items, summary.keys, wanted);
    for (size_t at = 0; at < summary.keys.size(); ++at) {
      const PropertyKey& key = summary.keys[at];
      auto found = present.find(key.name);
      std::optional<std::string_view> held;
      if (found != present.end()) held = found->second;
      // Only a key's place is no conflict; other data is.
      if (held && *held != key.data &&
          !Conflict(target, application, key.name, "holds other data", *held, key.data))
        continue;
      if (at >= kept && held) {
        plan_->edits[target][0].push_back({application, key.name, true, {}});
        plan_->changes[target].push_back(ItemChange::kChange);
        plan_->edits[target][1].push_back({application, key.name, false, key.data});
        continue;
      }
      Set(target, application, key.name, key.data, held);
    }
    for (auto [key, value] : extra)
      if (Conflict(target, application, key, "a key the backup does not hold", value, std::nullopt))
        Remove(target, application, key);
    if (target == kPlanUser && system_holds)
      RemoveItems(kPlanSystem, application,
                  ProfileApplicationItems(*views_[kPlanSystem], application),
                  "the system profile's printer properties would hide the user profile's");
  }

  // How many of keys, from the front, the profile's items hold in that order
  // before any other of keys.
  static size_t KeptFront(const Items& items, const std::vector<PropertyKey>& keys,
                          const std::unordered_map<std::string_view, std::string_view>& wanted) {
    size_t kept = 0;
    for (auto [key, value] : items) {
      if (!wanted.contains(key)) continue;
      if (kept < keys.size() && keys[kept].name == key) {
        ++kept;
        continue;
      }
      break;
    }
    return kept;
  }

  const Backups& backups_;
  uint32_t quotient_;
  bool replace_;
  ProfileView* views_[2];
  RestorePlan* plan_;
  std::unordered_map<std::string_view, std::string_view> new_definitions_;  // by printer
  size_t profile_conflicts_ = 0;
  bool backup_conflicts_ = false;
};

}  // namespace

void PlanRestore(const Backups& backups, uint32_t quotient, bool replace, ProfileView& user,
                 ProfileView& system, RestorePlan* plan) {
  *plan = RestorePlan();
  Planner(backups, quotient, replace, user, system, plan).Plan();
}

bool ApplyPlan(const RestorePlan& plan, PlanProfile profile, std::string_view text,
               std::string* edited, ProfileParseError* error) {
  const std::vector<ProfileEditView>& first = plan.edits[profile][0];
  const std::vector<ProfileEditView>& second = plan.edits[profile][1];
  // One pass over a text that a view has read already, and so found valid.
  return EditProfileTextMoving(text, first, second, edited, error, true) ==
         ProfileEditOutcome::kEdited;
}

void AppendPlannedLine(const RestorePlan& plan, PlanProfile profile, size_t at,
                       std::string* report) {
  static constexpr const char* kChanges[] = {"add", "change", "remove"};
  const ProfileEditView& edit = plan.edits[profile][1][at];
  report->append(kChanges[static_cast<int>(plan.changes[profile][at])]);
  report->append(profile == kPlanUser ? "\tuser\t" : "\tsystem\t");
  report->append(ShownName(edit.application));
  report->push_back('\t');
  report->append(ShownName(edit.key));
  report->push_back('\n');
}

std::string_view KeptTexts::Keep(std::string_view text) {
  // Blocks of this size hold the many small values; a larger one has its own.
  constexpr size_t kBlock = 64 * 1024;
  if (text.size() > room_) {
    size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    room_ = size;
  }
  char* kept = free_;
  if (!text.empty()) std::memcpy(kept, text.data(), text.size());
  free_ += text.size();
  room_ -= text.size();
  return std::string_view(kept, text.size());
}
