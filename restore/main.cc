// vestril-restore: puts backups back into the profiles as one change, each
// checked before and proven by the backup program's own code after.
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "backup/run_backup.h"
#include "platform/console.h"
#include "platform/profile_change.h"
#include "platform/profile_view.h"
#include "restore/backup_set.h"
#include "restore/restore_plan.h"
#include "restore/restore_text.h"
#include "restore/verify_restore.h"

namespace {

constexpr int kExitRestored = 0;
constexpr int kExitDamaged = 1;  // also a failed verification
constexpr int kExitUsage = 2;    // also a backup that cannot be read
constexpr int kExitConflict = 3;
constexpr int kExitProfile = 4;  // an unusable profile, or a failed write

constexpr char kProgram[] = "vestril-restore";
constexpr char kUsage[] =
    "Usage: vestril-restore [--dry-run] [--replace] [--as PRINTER[.QUEUE]] BACKUP...\n";

struct Options {
  bool dry_run = false;
  bool replace = false;
  bool renamed = false;
  std::string printer, queue;  // --as
  std::vector<std::string> backups;
};

void Complain(std::string_view reason) { WriteDiagnosticLine({kProgram, ": ", reason}); }

// Output lost after a restore does not undo it: the status stays.
int Finish(int status) {
  if (int failure = ConsoleClose())
    WriteDiagnosticLine({kProgram, ": write error: ", std::strerror(failure)});
  return status;
}

int WrongCommandLine(std::string_view reason) {
  Complain(reason);
  WriteDiagnosticLine({std::string_view(kUsage, sizeof kUsage - 2)});
  return Finish(kExitUsage);
}

bool IsName(std::string_view name) {
  return !name.empty() && name.find_first_of(";,") == std::string_view::npos;
}

// Parses the command line; false with *reason for a wrong one. *done is set
// for --help and --version, which print and end the run.
bool ParseCommandLine(int argc, char** argv, Options* options, std::string* reason, bool* done) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    bool option = !options_done && options->backups.empty();
    if (!options_done && argument.size() > 1 && argument[0] == '-' && !options->backups.empty()) {
      *reason = "an option after the first backup file: " + ShownName(argument);
      return false;
    }
    if (!option || argument == "-" || argument.empty() || argument[0] != '-') {
      options->backups.emplace_back(argument);
    } else if (argument == "--") {
      options_done = true;
    } else if (argument == "--dry-run") {
      options->dry_run = true;
    } else if (argument == "--replace") {
      options->replace = true;
    } else if (argument == "--help") {
      ConsolePrint("%s", kUsage);
      *done = true;
      return true;
    } else if (argument == "--version") {
      ConsolePrint("%s %s\n", kProgram, VESTRIL_VERSION);
      *done = true;
      return true;
    } else if (argument == "--as" || argument.starts_with("--as=")) {
      std::string_view name;
      if (argument == "--as") {
        if (++i == argc) {
          *reason = "--as needs a name";
          return false;
        }
        name = argv[i];
      } else {
        name = argument.substr(5);
      }
      if (options->renamed) {
        *reason = "--as given twice";
        return false;
      }
      options->renamed = true;
      size_t dot = name.find('.');
      options->printer = name.substr(0, dot);
      if (!IsName(options->printer)) {
        *reason = "--as: a printer name must not be empty or hold ';' or ','";
        return false;
      }
      if (dot != std::string_view::npos) {
        options->queue = name.substr(dot + 1);
        if (!IsName(options->queue)) {
          *reason = "--as: a queue name must not be empty or hold ';' or ','";
          return false;
        }
      }
    } else {
      *reason = "unknown option " + ShownName(argument);
      return false;
    }
  }
  if (options->backups.empty()) {
    *reason = "no backup file given";
    return false;
  }
  if (options->renamed && options->backups.size() != 1) {
    *reason = "--as takes exactly one backup file";
    return false;
  }
  return true;
}

// What the planner decided, for the outcome's report.
struct Verdict {
  int status = kExitRestored;
  std::vector<std::string> reasons;  // on standard error, one line each
  RestorePlan plan;
  std::string report;  // standard output on success
};

ProfilePlanVerdict PlanAndVerify(const Options& options,
                                 const std::vector<std::unique_ptr<RestoreBackup>>& backups,
                                 uint32_t quotient, uint64_t keys, const ProfileFileState& user,
                                 const ProfileFileState& system, ProfilePlan* plan,
                                 Verdict* verdict) {
  *verdict = Verdict();
  auto refuse = [&](int status, std::string reason) {
    verdict->status = status;
    verdict->reasons.push_back(std::move(reason));
    return ProfilePlanVerdict::kRefuse;
  };
  ProfileView views[2];  // user, system
  const ProfileFileState* states[2] = {&user, &system};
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
  std::string texts[2];
  for (int at : {kPlanUser, kPlanSystem}) {
    ProfileParseError error;
    if (!ApplyPlan(verdict->plan, static_cast<PlanProfile>(at), states[at]->text, &texts[at],
                   &error))
      return refuse(kExitProfile, ShownName(states[at]->path + ": " + error.reason));
  }
  bool user_changes = texts[kPlanUser] != user.text;
  if (user_changes && user.path.empty())
    return refuse(kExitProfile,
                  "the user profile cannot be located (no VESTRIL_USER_PROFILE, "
                  "XDG_CONFIG_HOME or HOME)");
  ProfileSource sources[2] = {
      {system.path, texts[kPlanSystem], system.exists || !texts[kPlanSystem].empty()},
      {user.path, texts[kPlanUser], user.exists || !texts[kPlanUser].empty()}};
  std::string failure;
  if (!VerifyRestore(backups, sources, &failure))
    return refuse(kExitDamaged, "verification failed: " + failure);
  // Built before anything is written, so that the report after the commit
  // needs no memory that may be missing.
  const std::vector<PlannedLine>& lines = verdict->plan.lines;
  for (const PlannedLine& line : lines) verdict->report += PlannedLineText(line) + "\n";
  if (options.dry_run)
    verdict->report += "would restore: " + std::to_string(lines.size()) + " items, ";
  else if (lines.empty())
    verdict->report += "nothing to change: ";
  else
    verdict->report += "restored: " + std::to_string(lines.size()) + " items, ";
  verdict->report += std::to_string(keys) + " printer-properties keys\n";
  if (!ConsoleReserve(verdict->report.size())) throw std::bad_alloc();
  if (user_changes) plan->user_text = std::move(texts[kPlanUser]);
  if (texts[kPlanSystem] != system.text) plan->system_text = std::move(texts[kPlanSystem]);
  return options.dry_run ? ProfilePlanVerdict::kDryRun : ProfilePlanVerdict::kApply;
}

int Restore(const Options& options) {
  std::vector<std::unique_ptr<RestoreBackup>> backups;
  BackupSetFailure failure;
  if (!ReadBackupSet(options.backups, &backups, &failure)) {
    Complain(failure.reason);
    return failure.status;
  }
  if (options.renamed) {
    if (backups.size() != 1) {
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
  ProfileChangeResult result = ChangeProfileFiles(
      [&](const ProfileFileState& user, const ProfileFileState& system, ProfilePlan* plan) {
        return PlanAndVerify(options, backups, quotient, keys, user, system, plan, &verdict);
      });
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
  ConsoleWrite(verdict.report);
  return kExitRestored;
}

}  // namespace

int main(int argc, char** argv) {
  int status;
  try {
    Options options;
    std::string reason;
    bool done = false;
    if (!ParseCommandLine(argc, argv, &options, &reason, &done)) return WrongCommandLine(reason);
    if (done) return Finish(kExitRestored);
    status = Restore(options);
  } catch (const std::bad_alloc&) {
    // Before the change is committed: nothing has changed.
    Complain("out of memory");
    status = kExitProfile;
  }
  return Finish(status);
}
