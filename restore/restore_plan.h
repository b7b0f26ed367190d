// Planning a restore: what each backup needs in the profiles, compared with
// what they hold now, as the edits that make it so and the lines that tell
// them. Reads nothing but the views and backups it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile_editor.h"
#include "platform/profile_view.h"
#include "engine/backup_set.h"

enum class ItemChange { kAdd, kChange, kRemove };

enum PlanProfile { kPlanUser = 0, kPlanSystem = 1 };

// One item that is added, changed or removed, as its output line tells it.
struct PlannedLine {
  ItemChange change;
  PlanProfile profile;
  std::string application;
  std::string key;
};

struct RestorePlan {
  // In the order the changes are made: the user profile's first, then by the
  // rows of what is written, within a row backup by backup.
  std::vector<PlannedLine> lines;
  // Per profile, the keys that must be written again in another order
  // (taken from where they stand), and every change, made in one pass.
  std::vector<ProfileEdit> edits[2][2];
  // One line each: with what the profiles hold (not with --replace), or
  // between two backups (always), each naming both values; when all are
  // with the profiles, a last line says that --replace changes them.
  std::vector<std::string> conflicts;
};

// Plans backups (their restored names set) into the profiles the views hold;
// quotient names the printer-properties application as the backup does.
void PlanRestore(const std::vector<std::unique_ptr<RestoreBackup>>& backups, uint32_t quotient,
                 bool replace, ProfileView& user, ProfileView& system, RestorePlan* plan);

// The profile's text after the plan's edits. False with *error for a text
// the editor refuses.
bool ApplyPlan(const RestorePlan& plan, PlanProfile profile, std::string_view text,
               std::string* edited, ProfileParseError* error);

// The output line of a planned change, without its line feed.
std::string PlannedLineText(const PlannedLine& line);
