#include "restore/run_restore.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "backup/run_backup.h"
#include "host/console.h"
#include "host/memory.h"
#include "printsys/profile_change.h"
#include "printsys/profile_view.h"
#include "engine/backup_set.h"
#include "engine/pair_engine.h"
#include "engine/progress_line.h"
#include "host/bounded_reader.h"
#include "host/this_process.h"
#include "engine/restore_plan.h"
#include "text/format.h"
#include "restore/verify_restore.h"

namespace {

// What the planner decided, for the outcome's report.
struct Verdict {
  int status = kExitRestored;
  std::vector<std::string> reasons;  // on standard error, one line each
  RestorePlan plan;
  std::string report;  // standard output on success
};

ProfilePlanVerdict PlanAndVerify(const RestoreOptions& options,
                                 const std::vector<std::unique_ptr<RestoreBackup>>& backups,
                                 uint32_t quotient, uint64_t keys, const ProfileFileState& user,
                                 const ProfileFileState& system, ProfilePlan* plan,
                                 Verdict* verdict, PairEngine* engine, ProgressLine* progress) {
  *verdict = Verdict();
  auto refuse = [&](int status, std::string reason) {
    verdict->status = status;
    verdict->reasons.push_back(std::move(reason));
    return ProfilePlanVerdict::kRefuse;
  };
  ProfileView views[2];  // by PlanProfile: system, user
  const ProfileFileState* states[2] = {&system, &user};
  for (int at : {kPlanUser, kPlanSystem}) {
    ProfileParseError error;
    if (!OpenProfileView(states[at]->text, &views[at], &error)) {
      std::string where = states[at]->path;
      if (error.line != 0) where += ":" + std::to_string(error.line);
      return refuse(kExitProfile, ShownName(where + ": " + error.reason));
    }
  }
  PlanRestore(backups, quotient, options.replace, views[kPlanUser], views[kPlanSystem],
              &verdict->plan);
  if (!verdict->plan.conflicts.empty()) {
    verdict->status = kExitConflict;
    verdict->reasons = std::move(verdict->plan.conflicts);
    return ProfilePlanVerdict::kRefuse;
  }
  // The planner's tables are gone: their pages are not held while the texts are made.
  ReturnFreeMemory();
  RestorePlan& planned = verdict->plan;
  std::string texts[2];
  bool edited[2] = {false, false};
  for (int at : {kPlanUser, kPlanSystem}) {
    // A profile the plan leaves alone is proven on its own text, not a copy.
    edited[at] = !planned.edits[at][0].empty() || !planned.edits[at][1].empty();
    if (!edited[at]) continue;
    ProfileParseError error;
    if (!ApplyPlan(planned, static_cast<PlanProfile>(at), states[at]->text, &texts[at], &error))
      // The texts were read already: the plan itself gives an item two values.
      return refuse(kExitDamaged, "the backups give one item of " + ShownName(states[at]->path) +
                                      " two values: " + error.reason);
    std::vector<ProfileEditView>().swap(planned.edits[at][0]);
  }
  ReturnFreeMemory();
  // The report is made once the editor's tables are gone.
  size_t items = planned.changes[kPlanUser].size() + planned.changes[kPlanSystem].size();
  // Room for the longest lines the changes can give (a shown byte takes at
  // most four), taken as it is written: the report is never copied.
  size_t room = 128;
  for (PlanProfile at : {kPlanUser, kPlanSystem})
    for (const ProfileEditView& edit : planned.edits[at][1])
      room += 20 + 4 * (edit.application.size() + edit.key.size());
  verdict->report.reserve(room);
  for (PlanProfile at : {kPlanUser, kPlanSystem})
    for (size_t change = 0; change < planned.changes[at].size(); ++change)
      AppendPlannedLine(planned, at, change, &verdict->report);
  if (options.dry_run)
    verdict->report += "would restore: " + std::to_string(items) + " items, ";
  else if (items == 0)
    verdict->report += "nothing to change: ";
  else
    verdict->report += "restored: " + std::to_string(items) + " items, ";
  verdict->report += std::to_string(keys) + " printer-properties keys\n";
  // The edits, what they point to in the views and what the plan composed
  // are in the texts and the report now: their memory goes before the
  // verification takes its own.
  planned = RestorePlan();
  for (ProfileView& view : views) CloseProfileView(&view);
  ReturnFreeMemory();
  std::string_view new_texts[2];
  for (int at : {kPlanUser, kPlanSystem})
    new_texts[at] = edited[at] ? std::string_view(texts[at]) : states[at]->text;
  bool user_changes = new_texts[kPlanUser] != user.text;
  if (user_changes && user.path.empty())
    return refuse(kExitProfile,
                  "the user profile cannot be located (no VESTRIL_USER_PROFILE, "
                  "XDG_CONFIG_HOME or HOME)");
  ProfileSource sources[2];  // a plan's order is the store's
  for (int at : {kPlanSystem, kPlanUser})
    sources[at] = {states[at]->path, new_texts[at], states[at]->exists || !new_texts[at].empty()};
  std::string failure;
  BeginProgressStep(progress, "verified", backups.size());
  if (!VerifyRestore(backups, sources, &failure, engine, progress))
    return refuse(kExitDamaged, "verification failed: " + failure);
  // Reserved before anything is written, so that the report after the
  // commit needs no memory that may be missing.
  if (!ConsoleReserve(verdict->report.size())) throw std::bad_alloc();
  if (user_changes) plan->user_text = std::move(texts[kPlanUser]);
  if (new_texts[kPlanSystem] != system.text) plan->system_text = std::move(texts[kPlanSystem]);
  if (options.dry_run) return ProfilePlanVerdict::kDryRun;
  ShowProgressStep(progress, "writing the profiles");
  return ProfilePlanVerdict::kApply;
}

}  // namespace

int RunRestore(const RestoreOptions& options, const std::string* user_path,
               const std::string* system_path) {
  // For many backups (a directory, or more files than workers) the
  // verification's workers are forked first, while the process holds next
  // to nothing, so that a child forked from one copies little; and the
  // progress is shown.
  PairEngine engine;
  ProgressLine progress;
  size_t jobs = std::clamp<size_t>(UsableCpuCount(), 1, kMostVerifyingWorkers);
  if (options.backups.size() > jobs ||
      std::any_of(options.backups.begin(), options.backups.end(),
                  [](const std::string& path) { return IsDirectoryPath(path.c_str()); })) {
    StartPairEngine(&engine, jobs);
    OpenProgressLine(&progress);
  }
  std::vector<std::unique_ptr<RestoreBackup>> backups;
  BackupSetFailure failure;
  bool read = ReadBackupSet(options.backups, &backups, &failure, &progress);
  ClearProgressLine(progress);
  // What reading needed besides the backups (the manifests, the buffers) goes
  // before the profiles are read.
  ReturnFreeMemory();
  if (!read) {
    FinishPairEngine(&engine);
    Complain(failure.reason);
    return failure.status;
  }
  if (options.renamed) {
    if (backups.size() != 1) {
      FinishPairEngine(&engine);
      Complain("--as takes a directory only when it stands for exactly one file");
      return kExitUsage;
    }
    backups[0]->printer = options.printer;
    if (!options.queue.empty()) backups[0]->queue = options.queue;
  }
  uint64_t keys = 0;
  for (const auto& backup : backups) keys += backup->summary.keys.size();

  uint32_t quotient = HostVersionQuotient();
  Verdict verdict;
  auto planner = [&](const ProfileFileState& user, const ProfileFileState& system,
                     ProfilePlan* plan) {
    return PlanAndVerify(options, backups, quotient, keys, user, system, plan, &verdict, &engine,
                         &progress);
  };
  ProfileChangeResult result = user_path != nullptr && system_path != nullptr
                                   ? ChangeProfileFiles(*user_path, *system_path, planner)
                                   : ChangeProfileFiles(planner);
  FinishPairEngine(&engine);
  ClearProgressLine(progress);
  // Perhaps after the commit: told without allocating, whatever memory is left.
  for (const std::string& warning : result.warnings) Complain(warning);
  switch (result.outcome) {
    case ProfileChangeOutcome::kRefused:
      for (const std::string& reason : verdict.reasons) Complain(reason);
      return verdict.status;
    case ProfileChangeOutcome::kFailed: Complain(ShownName(result.error)); return kExitProfile;
    case ProfileChangeOutcome::kChanged:
    case ProfileChangeOutcome::kUnchanged:
    case ProfileChangeOutcome::kDryRun: break;
  }
  // The change stands whatever the report meets (a terminal's conversion
  // needs memory of its own).
  try {
    ConsoleWrite(verdict.report);
  } catch (const std::bad_alloc&) {
    Complain("out of memory: the report of the restore is lost");
  }
  return kExitRestored;
}

void Complain(std::string_view reason) { WriteDiagnosticLine({"vestril-restore", ": ", reason}); }
