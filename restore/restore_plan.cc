/*
 * Compares backups with the user and system profiles and works out the edits that put the backups'
 * items back. Backups that share a printer, a queue or a printer-properties application are
 * planned as one group, and a group whose members disagree gets no edit for that item. Conflicts
 * are collected in the plan instead of ending the work, so one run can report several. The edits
 * of a profile come in two lists, removals that make room for reordered keys and all other edits,
 * which ApplyPlan later hands over together for one pass over the profile's text.
 */
#include "restore/restore_plan.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "backup/backup_sequence.h"
#include "backup/record_layout.h"
#include "base/globals.h"
#include "platform/format.h"
#include "platform/printer_definition.h"
#include "platform/spooler.h"

namespace {

using Backups = std::vector<std::unique_ptr<RestoreBackup>>;

constexpr char kQueueApplication[] = "QX_SPOOLER_QUEUE";

// Folds a missing text into an empty one, so that a null address word and an empty text compare as
// equal.
std::string_view TextOf(const RecordText& text) { return text.value_or(std::string_view()); }

// A string item's bytes: its text and one NUL.
std::string StringItem(std::string_view text) {
  std::string item(text);
  item += '\0';
  return item;
}

// A printer definition split into its fields; what is missing is empty.
struct DefinitionFields {
  size_t semicolons = 0;  // of the first three
  std::string_view port, drivers, queues, comment;
  std::string_view rest;  // from the fourth ';' on
};

// The spooler's split of a definition, read as far as it goes: a field
// whose ';' is missing runs to the end, those after it are empty.
DefinitionFields SplitDefinition(std::string_view text) {
  // "LPT1;PS" has one semicolon: the port is "LPT1", the drivers run to the end as "PS", and the
  // queues stay empty.
  PrinterDefinition definition = SplitPrinterDefinition(text);
  DefinitionFields fields;
  fields.semicolons = definition.semicolons;
  std::string_view* parts[] = {&fields.port, &fields.drivers, &fields.queues};
  size_t start = 0;
  for (size_t part = 0; part <= definition.semicolons && part < kDefinitionSemicolons; ++part) {
    size_t end = part < definition.semicolons ? definition.semicolon[part] : definition.text.size();
    *parts[part] = definition.text.substr(start, end - start);
    start = end + 1;
  }
  if (definition.IsDevice()) {
    fields.comment = definition.Comment();
    // The rest keeps its leading ';', so PlanSystemPrinter can append it to a joined definition as
    // it is.
    fields.rest = definition.text.substr(start + fields.comment.size());
  }
  return fields;
}

// Writes all three semicolons even for empty fields: port "LPT1", drivers "PS", queue "Q1" and no
// comment give "LPT1;PS;Q1;".
std::string JoinDefinition(std::string_view port, std::string_view drivers, std::string_view queues,
                           std::string_view comment) {
  std::string text;
  text.append(port).append(";").append(drivers).append(";").append(queues).append(";");
  text.append(comment);
  return text;
}

// The queue descriptor's fields, numbers with their defaults.
struct Descriptor {
  // The index is the field's place in the written descriptor. Slots 1 to 3 stay empty because the
  // three numbers take those places.
  std::string_view
      texts[kQueueDescriptorFields];  // comment, -, -, -, separator, processor, parameters
  uint32_t priority = kDefaultQueuePriority, start = 0, until = 0;
  // Works on parsed fields, so two descriptors written differently are equal when they mean the
  // same texts and numbers.
  bool operator==(const Descriptor& other) const {
    return std::equal(std::begin(texts), std::end(texts), std::begin(other.texts)) &&
           priority == other.priority && start == other.start && until == other.until;
  }
};

// False for a descriptor the spooler refuses.
bool ParseDescriptor(std::string_view text, Descriptor* descriptor) {
  QueueDescriptor fields;
  std::string_view fault;
  // A non-zero result is a refusal; the descriptor is then left with its defaults, and the caller
  // must not compare it.
  if (ParseQueueDescriptor(text, &fields, &fault) != 0) return false;
  descriptor->texts[0] = fields.comment;
  descriptor->texts[4] = fields.separator;
  descriptor->texts[5] = fields.processor;
  descriptor->texts[6] = fields.parameters;
  descriptor->priority = fields.priority;
  descriptor->start = fields.start;
  descriptor->until = fields.until;
  return true;
}

Descriptor DescriptorOf(const QueueFields& queue) {
  Descriptor descriptor;
  descriptor.texts[0] = TextOf(queue.comment);
  descriptor.texts[4] = TextOf(queue.separator);
  descriptor.texts[5] = TextOf(queue.processor);
  descriptor.texts[6] = TextOf(queue.parameters);
  descriptor.priority = queue.priority;
  descriptor.start = queue.start_time;
  descriptor.until = queue.until_time;
  return descriptor;
}

// Writes every field, defaults too, in the order ParseDescriptor reads them. Comment "Office",
// numbers 1, 0, 0 and processor "P" give "Office;1;0;0;;P;".
std::string DescriptorText(const Descriptor& d) {
  std::string text(d.texts[0]);
  for (uint32_t number : {d.priority, d.start, d.until}) text += ";" + std::to_string(number);
  for (size_t field = 4; field < kQueueDescriptorFields; ++field)
    text.append(";").append(d.texts[field]);
  return text;
}

// The driver name a queue driver value gives: its text less its last byte.
std::string_view DriverNameOf(std::string_view value) {
  // The last byte goes whatever it is: "PS;" gives "PS", while ";" and an empty value both give an
  // empty name. The methods that write driver values add a ';' for this reason.
  std::string_view text = UpToNul(value);
  if (!text.empty()) text.remove_suffix(1);
  return text;
}

// Backups grouped by a name, in the order each name first appears.
template <typename Name>
std::vector<std::vector<const RestoreBackup*>> GroupBy(const Backups& backups, Name name) {
  // Backups named A, B, A give the groups {A, A} and {B}. A group is made only when a backup goes
  // into it, so callers may use front() without a check. The pointers are borrowed from backups,
  // which must outlive the groups.
  std::vector<std::vector<const RestoreBackup*>> groups;
  std::unordered_map<std::string, size_t> found;
  for (const auto& backup : backups) {
    // The map holds the group's index, not a reference, because groups may move its elements as it
    // grows.
    auto [at, added] = found.try_emplace(name(*backup), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(backup.get());
  }
  return groups;
}

// Holds the state of one planning run. Its methods follow one pattern: check that the group's
// backups agree, look at what the profile holds, ask Conflict where a present item stands in the
// way, then call Set or Remove. It borrows the backups, the views and the plan, so all of them
// must outlive it.
class Planner {
 public:
  Planner(const Backups& backups, uint32_t quotient, bool replace, ProfileView& user,
          ProfileView& system, RestorePlan* plan)
      : backups_(backups),
        quotient_(quotient),
        replace_(replace),
        views_{&user, &system},
        plan_(plan) {}

  // Runs the steps by kind of item over all groups. The system printers have to come before the
  // user printers, since PlanUserPrinter builds on the definitions that PlanSystemPrinter leaves
  // in new_definitions_.
  void Plan() {
    auto printers = GroupBy(backups_, [](const RestoreBackup& b) { return b.printer; });
    auto queues = GroupBy(backups_, [](const RestoreBackup& b) { return b.queue; });
    // Backups of different queues can share a printer and driver and so one application; they must
    // then agree on its keys.
    auto applications = GroupBy(backups_, [this](const RestoreBackup& b) {
      return PrinterPropertiesApplication(b.printer, b.summary.driver, quotient_);
    });
    for (const auto& group : printers) PlanSystemPrinter(group);
    for (const auto& group : printers) PlanUserPrinter(group);
    for (const auto& group : queues) PlanQueueDescriptor(group);
    for (const auto& group : queues) PlanQueueDriver(group);
    for (const auto& group : queues) PlanUserQueueDriver(group);
    for (const auto& group : queues) PlanJobProperties(group);
    for (const auto& group : applications) PlanPrinterProperties(group);
    // The user profile's lines go first; the lines are never held twice.
    std::vector<PlannedLine>& lines = lines_[kPlanSystem];
    lines.insert(lines.begin(), std::make_move_iterator(lines_[kPlanUser].begin()),
                 std::make_move_iterator(lines_[kPlanUser].end()));
    // Swapping with an empty vector also gives back the storage, which clear() need not do.
    std::vector<PlannedLine>().swap(lines_[kPlanUser]);
    plan_->lines = std::move(lines);
  }

 private:
  std::optional<std::string_view> Present(PlanProfile profile, std::string_view application,
                                          std::string_view key) {
    // No value means the item is missing, which is not the same as a present but empty value. Set
    // relies on the difference to tell an add from a change.
    return FindProfileValue(*views_[profile], application, key);
  }

  void Line(ItemChange change, PlanProfile profile, std::string_view application,
            std::string_view key) {
    lines_[profile].push_back({change, profile, std::string(application), std::string(key)});
  }

  // Sets the item to value unless it holds it; tells an add or a change.
  void Set(PlanProfile profile, std::string_view application, std::string_view key,
           std::string value, std::optional<std::string_view> present) {
    // Compares whole values, including the closing NUL of a string item. An equal value leaves
    // neither a line nor an edit, so callers may call this without checking first.
    if (present && *present == value) return;
    Line(present ? ItemChange::kChange : ItemChange::kAdd, profile, application, key);
    plan_->edits[profile][1].push_back(
        {std::string(application), std::string(key), false, std::move(value)});
  }

  // Does not look whether the item exists; the callers here pass only items they have found in the
  // profile.
  void Remove(PlanProfile profile, std::string_view application, std::string_view key) {
    Line(ItemChange::kRemove, profile, application, key);
    plan_->edits[profile][1].push_back({std::string(application), std::string(key), true, {}});
  }

  // A present item that holds something else: true when --replace settles it.
  bool Conflict(PlanProfile profile, std::string_view application, std::string_view key,
                std::string_view what) {
    // With --replace nothing is recorded and the caller goes on to its edit. Without it the
    // conflict is noted and the caller leaves the item alone, but the planning of other items
    // continues.
    if (replace_) return true;
    plan_->conflicts.push_back(
        std::string("conflict: ") + (profile == kPlanUser ? "user" : "system") + " profile " +
        ShownName(application) + " " + ShownName(key) + ": " + std::string(what));
    return false;
  }

  // Two backups that give one item different values; false when they do.
  bool Agree(bool same, const RestoreBackup& first, const RestoreBackup& other,
             std::string_view application, std::string_view key) {
    // replace_ has no say here: --replace settles a backup against a profile, not one backup
    // against another, as there is no telling which of the two to prefer.
    if (same) return true;
    plan_->conflicts.push_back("conflict between backups: " + ShownName(first.path) + " and " +
                               ShownName(other.path) + " give " + ShownName(application) + " " +
                               ShownName(key) + " different values");
    return false;
  }

  // Writes the port, drivers and comment from the backups but merges the queue list, so queues the
  // printer already has are kept. Backups may differ in their queues, which is why only the other
  // three fields have to agree.
  void PlanSystemPrinter(const std::vector<const RestoreBackup*>& group) {
    const RestoreBackup& first = *group.front();
    const DeviceFields& device = first.summary.device;
    bool agree = true;
    for (const RestoreBackup* other : group) {
      const DeviceFields& d = other->summary.device;
      // The &= does not short-circuit, so each backup that differs from the first gets its own
      // message. The first is also compared with itself, which does no harm.
      agree &= Agree(TextOf(d.port) == TextOf(device.port) &&
                         TextOf(d.drivers) == TextOf(device.drivers) &&
                         TextOf(d.comment) == TextOf(device.comment),
                     first, *other, qx_spooler_printer, first.printer);
    }
    // Leaving here keeps the printer out of new_definitions_, which is how PlanUserPrinter learns
    // that the backups disagree.
    if (!agree) return;
    std::optional<std::string_view> present =
        Present(kPlanSystem, qx_spooler_printer, first.printer);
    DefinitionFields old = SplitDefinition(present ? UpToNul(*present) : std::string_view());
    std::string queues(old.queues);
    for (const RestoreBackup* backup : group) {
      const std::string& queue = backup->queue;
      // With "Q1" in the profile and backups of Q1 and Q2, the list becomes "Q1,Q2". It is checked
      // as it grows, so two backups of one queue add it once. For a printer already defined, a
      // queue that the list yields as its default is not added either.
      if (QueueListHolds(queues, queue) || (present && DefaultQueue(queues) == queue)) continue;
      queues += queues.empty() ? queue : "," + queue;
    }
    std::string text =
        JoinDefinition(TextOf(device.port), TextOf(device.drivers), queues, TextOf(device.comment));
    // Kept before the returns below, because PlanUserPrinter needs the definition even when the
    // system profile takes no edit.
    new_definitions_[first.printer] = text;
    if (present) {
      bool same = old.port == TextOf(device.port) && old.drivers == TextOf(device.drivers) &&
                  old.comment == TextOf(device.comment);
      // A definition that gives every field already stays as it is written.
      if (same && old.semicolons == kDefinitionSemicolons && queues == old.queues) return;
      // Adding a queue or a missing semicolon alone is no conflict; only another port, driver list
      // or comment is.
      if (!same && !Conflict(kPlanSystem, qx_spooler_printer, first.printer,
                             "holds another port, driver list or comment"))
        return;
      // Carries over what the old definition holds after its comment. The copy in new_definitions_
      // was taken earlier and does without it.
      text.append(old.rest);
    }
    Set(kPlanSystem, qx_spooler_printer, first.printer, StringItem(text), present);
  }

  // The user profile needs its own definition only when a backup's driver is missing from the
  // system list. One that is already there must name every driver of the group, or it counts as a
  // conflict.
  void PlanUserPrinter(const std::vector<const RestoreBackup*>& group) {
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
      // Two semicolons mean that the driver list is closed by its own ';'; a definition cut short
      // before that does not count as holding the drivers.
      bool holds = old.semicolons >= 2 &&
                   std::all_of(drivers.begin(), drivers.end(), [&](std::string_view driver) {
                     return DriverListHolds(old.drivers, driver);
                   });
      if (holds ||
          !Conflict(kPlanUser, qx_spooler_printer, first.printer, "its driver list lacks a driver"))
        return;
      // Every driver is in the system list, so the user's definition is dropped instead of being
      // rewritten.
      if (missing.empty()) {
        Remove(kPlanUser, qx_spooler_printer, first.printer);
        return;
      }
    } else if (missing.empty()) {
      return;
    }
    auto found = new_definitions_.find(first.printer);
    if (found == new_definitions_.end()) return;  // the backups disagree: refused already
    DefinitionFields fields = SplitDefinition(found->second);
    // Starts from the whole system list, so the user's definition offers those drivers too: "A,B"
    // with C missing gives "A,B,C".
    std::string list(system_drivers);
    for (std::string_view driver : missing) list.append(",").append(driver);
    Set(kPlanUser, qx_spooler_printer, first.printer,
        StringItem(JoinDefinition(fields.port, list, fields.queues, fields.comment)), present);
  }

  void PlanQueueDescriptor(const std::vector<const RestoreBackup*>& group) {
    const RestoreBackup& first = *group.front();
    Descriptor descriptor = DescriptorOf(first.summary.queue_record);
    bool agree = true;
    for (const RestoreBackup* other : group)
      agree &= Agree(DescriptorOf(other->summary.queue_record) == descriptor, first, *other,
                     kQueueApplication, first.queue);
    if (!agree) return;
    std::optional<std::string_view> present = Present(kPlanSystem, kQueueApplication, first.queue);
    if (present) {
      Descriptor old;
      // A present descriptor that means the same stays as it is written. One that cannot be parsed
      // counts as different, so it is a conflict or is replaced.
      if (ParseDescriptor(UpToNul(*present), &old) && old == descriptor) return;
      if (!Conflict(kPlanSystem, kQueueApplication, first.queue, "holds another descriptor"))
        return;
    }
    Set(kPlanSystem, kQueueApplication, first.queue, StringItem(DescriptorText(descriptor)),
        present);
  }

  // Plans the driver that the queue record names, which is the system profile's;
  // PlanUserQueueDriver deals with a driver that differs from it.
  void PlanQueueDriver(const std::vector<const RestoreBackup*>& group) {
    const RestoreBackup& first = *group.front();
    std::string_view driver = TextOf(first.summary.queue_record.driver);
    bool agree = true;
    for (const RestoreBackup* other : group)
      agree &= Agree(TextOf(other->summary.queue_record.driver) == driver, first, *other,
                     qx_spooler_queue_dd, first.queue);
    if (!agree) return;
    std::optional<std::string_view> present =
        Present(kPlanSystem, qx_spooler_queue_dd, first.queue);
    // The spooler gives no driver for a missing value, as for one of one
    // byte; the check needs the value only where the user profile has none.
    if (!present && driver.empty() && UserQueueDriverStays(first)) return;
    if (present) {
      // Only the name counts. A value with another last byte but the same name is left alone.
      if (DriverNameOf(*present) == driver) return;
      if (!Conflict(kPlanSystem, qx_spooler_queue_dd, first.queue, "names another driver")) return;
    }
    // The ';' is the byte that DriverNameOf takes off again. An empty driver is written as ";",
    // which reads back as empty.
    Set(kPlanSystem, qx_spooler_queue_dd, first.queue, StringItem(std::string(driver) + ";"),
        present);
  }

  // Whether the user profile will give the queue a driver value after the
  // restore: one it is written, or one of that driver's name it holds.
  bool UserQueueDriverStays(const RestoreBackup& backup) {
    // Foretells what PlanUserQueueDriver will do, since that runs later. The two must be changed
    // together: different drivers mean that a user value is written, and a present value of the
    // right name is kept there.
    std::string_view driver = backup.summary.driver;
    if (driver != TextOf(backup.summary.queue_record.driver)) return true;
    std::optional<std::string_view> present = Present(kPlanUser, qx_spooler_queue_dd, backup.queue);
    return present && DriverNameOf(*present) == driver;
  }

  // A user value is needed only when the backup's driver is not the one in its queue record. If
  // the record says A and the backup's driver is B, the user profile gets "B;"; if both are A, it
  // needs no value.
  void PlanUserQueueDriver(const std::vector<const RestoreBackup*>& group) {
    const RestoreBackup& first = *group.front();
    std::string_view driver = first.summary.driver;
    bool agree = true;
    for (const RestoreBackup* other : group)
      agree &=
          Agree(other->summary.driver == driver, first, *other, qx_spooler_queue_dd, first.queue);
    if (!agree) return;
    bool needed = driver != TextOf(first.summary.queue_record.driver);
    std::optional<std::string_view> present = Present(kPlanUser, qx_spooler_queue_dd, first.queue);
    if (present) {
      if (DriverNameOf(*present) == driver) return;
      if (!Conflict(kPlanUser, qx_spooler_queue_dd, first.queue, "names another driver")) return;
      // The system profile's value already names the driver, so a user value that names another is
      // removed, not rewritten.
      if (!needed) {
        Remove(kPlanUser, qx_spooler_queue_dd, first.queue);
        return;
      }
    } else if (!needed) {
      return;
    }
    Set(kPlanUser, qx_spooler_queue_dd, first.queue, StringItem(std::string(driver) + ";"),
        present);
  }

  // Puts the job properties back into the profile they came from. They are written as raw bytes,
  // without the NUL that StringItem adds to texts.
  void PlanJobProperties(const std::vector<const RestoreBackup*>& group) {
    const RestoreBackup& first = *group.front();
    const BackupSummary& summary = first.summary;
    bool agree = true;
    for (const RestoreBackup* other : group)
      agree &= Agree(other->summary.job_source == summary.job_source &&
                         other->summary.job_properties == summary.job_properties,
                     first, *other, qx_spooler_queue_dddata, first.queue);
    if (!agree) return;
    PlanProfile target = summary.job_source == kSourceUser ? kPlanUser : kPlanSystem;
    std::optional<std::string_view> present = Present(target, qx_spooler_queue_dddata, first.queue);
    // The order of the tests matters, because Conflict records a message when called: it must be
    // reached only for a present value that differs.
    bool settled =
        !present || *present == summary.job_properties ||
        Conflict(target, qx_spooler_queue_dddata, first.queue, "holds other job properties");
    if (settled)
      Set(target, qx_spooler_queue_dddata, first.queue, std::string(summary.job_properties),
          present);
    // Properties that belong in the system profile need no further step, as that profile is read
    // first and a user value cannot hide them.
    if (target != kPlanUser) return;
    // The backup reads the system profile's job properties first.
    present = Present(kPlanSystem, qx_spooler_queue_dddata, first.queue);
    // An empty system value does not count as hiding the user's and stays.
    if (present && !present->empty() &&
        Conflict(kPlanSystem, qx_spooler_queue_dddata, first.queue,
                 "holds job properties, which would hide the user profile's"))
      Remove(kPlanSystem, qx_spooler_queue_dddata, first.queue);
  }

  using Items = std::vector<std::pair<std::string_view, std::string_view>>;

  // The items of application whose keys the backup reads: its key list ends
  // at the first empty name, and what follows is never backed up.
  Items KeyedItems(PlanProfile profile, const std::string& application) {
    Items items = ProfileApplicationItems(*views_[profile], application);
    // Keys "A", "", "B" give just "A". Without an empty name the search returns end() and nothing
    // is cut.
    auto empty = std::find_if(items.begin(), items.end(),
                              [](const auto& item) { return item.first.empty(); });
    items.erase(empty, items.end());
    return items;
  }

  // Each of items is a conflict, removed with --replace.
  void RemoveItems(PlanProfile profile, const std::string& application, const Items& items,
                   const char* why) {
    // Asks for each item on its own, so without --replace the plan names every key that stands in
    // the way.
    for (auto [key, value] : items)
      if (Conflict(profile, application, key, why)) Remove(profile, application, key);
  }

  // Restores a set of keys whose order matters as well as their values. The keys go to the profile
  // they came from, and keys the backup lacks are dealt with after those it has.
  void PlanPrinterProperties(const std::vector<const RestoreBackup*>& group) {
    const RestoreBackup& first = *group.front();
    const BackupSummary& summary = first.summary;
    std::string application =
        PrinterPropertiesApplication(first.printer, summary.driver, quotient_);
    bool agree = true;
    for (const RestoreBackup* other : group) {
      const BackupSummary& s = other->summary;
      // Compares the keys place by place, so two backups with the same keys in a different order
      // disagree.
      bool same = s.key_source == summary.key_source && s.keys.size() == summary.keys.size() &&
                  std::equal(s.keys.begin(), s.keys.end(), summary.keys.begin(),
                             [](const PropertyKey& a, const PropertyKey& b) {
                               return a.name == b.name && a.data == b.data;
                             });
      agree &= Agree(same, first, *other, application, "");
    }
    if (!agree) return;
    // Looks at all items, not just those before an empty name, because the mere presence of the
    // application decides which profile is read.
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
    // Holds views into the first backup's summary; a repeated name would keep its first data, as
    // emplace does not overwrite.
    for (const PropertyKey& key : summary.keys) wanted.emplace(key.name, key.data);
    std::unordered_map<std::string_view, std::string_view> present;
    Items items = KeyedItems(target, application);
    present.reserve(items.size());
    std::vector<std::string_view> extra;
    for (auto [key, value] : items) {
      present.emplace(key, value);
      // Only noted here; the extra keys are planned after the backup's own, so their lines come
      // last for this profile.
      if (!wanted.contains(key)) extra.push_back(key);
    }
    // The longest front of the backup's keys that the profile holds in that
    // order: those stay where they are, every later one is written anew.
    size_t kept = KeptFront(items, summary.keys, wanted);
    // With A, C, B in the profile and A, B, C in the backup, kept is 1. A stays in place, while B
    // and C are taken out and written again in that order, which gives A, B, C.
    for (size_t at = 0; at < summary.keys.size(); ++at) {
      const PropertyKey& key = summary.keys[at];
      auto found = present.find(key.name);
      std::optional<std::string_view> held;
      if (found != present.end()) held = found->second;
      if (at >= kept && held) {
        // The removal goes into the first list and the new value into the second, so that the key
        // loses its old place before it is written. Both edits show as a single change line.
        plan_->edits[target][0].push_back({application, std::string(key.name), true, {}});
        Line(ItemChange::kChange, target, application, key.name);
        plan_->edits[target][1].push_back(
            {application, std::string(key.name), false, std::string(key.data)});
        continue;
      }
      // Reached by keys that keep their place, whose value is changed only if it differs, and by
      // keys the profile lacks, which are added.
      Set(target, application, key.name, std::string(key.data), held);
    }
    for (std::string_view key : extra)
      if (Conflict(target, application, key, "a key the backup does not hold"))
        Remove(target, application, key);
    // Takes all the items, where KeyedItems would stop at an empty name: even one item left would
    // keep the application in the system profile and so hide the user's keys.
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
      // Keys the backup lacks do not break the order. For backup keys A, B, C and items A, X, B
      // the result is 2, as X is passed over.
      if (!wanted.contains(key)) continue;
      if (kept < keys.size() && keys[kept].name == key) {
        ++kept;
        continue;
      }
      // A wanted key out of its turn ends the front, as this key and those after it have to be
      // written again.
      break;
    }
    return kept;
  }

  const Backups& backups_;
  // Used only to form the name of a printer-properties application; grouping and planning must
  // pass the same value to get the same name.
  uint32_t quotient_;
  bool replace_;
  // Indexed by PlanProfile, so the constructor's order, user then system, has to match that type's
  // values.
  ProfileView* views_[2];
  RestorePlan* plan_;
  // Kept apart by profile because the steps switch between the two, while the finished list has
  // the user's lines first.
  std::vector<PlannedLine> lines_[2];
  // Filled by PlanSystemPrinter, without the closing NUL. A printer with no entry is one whose
  // backups disagree.
  std::unordered_map<std::string, std::string> new_definitions_;  // by printer
};

}  // namespace

// Clears the plan first, so one that was used before can be passed again. Edits, lines and
// conflicts are held as strings of their own, so the plan does not lean on the backups or views
// afterwards.
void PlanRestore(const Backups& backups, uint32_t quotient, bool replace, ProfileView& user,
                 ProfileView& system, RestorePlan* plan) {
  *plan = RestorePlan();
  Planner(backups, quotient, replace, user, system, plan).Plan();
}

// Hands both edit lists over in one call, removals for reordered keys first. Any outcome other
// than kEdited gives false, and the caller then must not use *edited as the new profile.
bool ApplyPlan(const RestorePlan& plan, PlanProfile profile, std::string_view text,
               std::string* edited, ProfileParseError* error) {
  const std::vector<ProfileEdit>& first = plan.edits[profile][0];
  const std::vector<ProfileEdit>& second = plan.edits[profile][1];
  // One pass over a text that a view has read already, and so found valid.
  return EditProfileTextMoving(text, first, second, edited, error, true) ==
         ProfileEditOutcome::kEdited;
}

std::string PlannedLineText(const PlannedLine& line) {
  // Indexed by the value of ItemChange, so the words must stay in the order of its members.
  static constexpr const char* kChanges[] = {"add", "change", "remove"};
  std::string text = kChanges[static_cast<int>(line.change)];
  // Tabs part the four fields: the change, the profile, the application and the key. Both names go
  // through ShownName, as they do in the conflict messages.
  text += line.profile == kPlanUser ? "\tuser\t" : "\tsystem\t";
  text += ShownName(line.application);
  text += '\t';
  text += ShownName(line.key);
  return text;
}
