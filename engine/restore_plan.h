// Planning a restore: what each backup needs in the profiles, compared with
// what they hold now, as the edits that make it so and the lines that tell
// them. Reads nothing but the views and backups it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "printsys/profile_editor.h"
#include "printsys/profile_store.h"
#include "printsys/profile_view.h"
#include "engine/backup_set.h"

enum class ItemChange : uint8_t { kAdd, kChange, kRemove };

// The index of each profile in a plan's arrays, as the profile store places
// them: the system profile first.
enum PlanProfile { kPlanSystem = kSystemProfileAt, kPlanUser = kUserProfileAt };

// Bytes that a plan's edits point to and no backup or profile holds (the
// values the plan composes), kept in blocks that never move.
class KeptTexts {
 public:
  std::string_view Keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t room_ = 0;
};

struct RestorePlan {
  // Per profile, the keys that must be written again in another order
  // (taken from where they stand), and every change, made in one pass. The
  // edits point into the backups, the profile views planned on and kept.
  std::vector<ProfileEditView> edits[2][2];
  // What each change of edits[profile][1] is, at its index: its output line
  // tells it. Told the user profile's first, each profile's in the order of
  // its edits: the rows of what is written, within a row backup by backup.
  std::vector<ItemChange> changes[2];
  KeptTexts kept;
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

// Appends the output line of the change at index at of the profile's
// changes, with its line feed.
void AppendPlannedLine(const RestorePlan& plan, PlanProfile profile, size_t at,
                       std::string* report);
