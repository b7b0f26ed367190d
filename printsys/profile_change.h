// Changing the profile files as one atomic change. Both profiles are locked
// (the user profile first) and read; a planner turns their texts into new
// ones; then every profile whose text differs is replaced (the user profile
// first, the system profile last: the commit point), or, on any failure
// before the commit point, each is put back as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A profile as the change found it, locked.
struct ProfileFileState {
  std::string path;     // as given; empty when the profile cannot be located
  bool exists = false;  // false: there is no such file (an empty profile)
  std::string text;     // the file's bytes
};

// The planner's new texts: none keeps a profile as it is, and so does a text
// equal to the file's (or, for a file that does not exist, an empty text).
struct ProfilePlan {
  std::optional<std::string> user_text;
  std::optional<std::string> system_text;
};

enum class ProfilePlanVerdict {
  kApply,   // write the plan
  kDryRun,  // write nothing, but check that the plan could be written
  kRefuse,  // write nothing: the planner has its own reason
};

// Called with both profiles locked; fills in *plan. Called again, on the new
// texts, when the change has to start over (the files changed meanwhile).
using ProfilePlanner = std::function<ProfilePlanVerdict(
    const ProfileFileState& user, const ProfileFileState& system, ProfilePlan* plan)>;

enum class ProfileChangeOutcome {
  kChanged,    // every new text is in place
  kUnchanged,  // no text differs from its file: nothing was written
  kDryRun,     // nothing was written; each profile that would change can take a new file
  kRefused,    // the planner refused: nothing was written
  kFailed,     // error says why; no profile changed
};

struct ProfileChangeResult {
  ProfileChangeOutcome outcome = ProfileChangeOutcome::kFailed;
  bool user_replaced = false;
  bool system_replaced = false;
  // On kFailed: "<path>: <what failed>: <system reason>", the path as given.
  std::string error;
  int error_number = 0;  // the failed call's errno, or 0
  // After the commit point: leftovers that could not be removed (the change stands).
  std::vector<std::string> warnings;
};

// Changes the profiles at user_path (empty: no user profile can be located;
// a plan that changes it then fails) and system_path.
//
// Each existing profile is opened through its symbolic links, locked with an
// exclusive flock (waiting for another writer), checked to be still the file
// its path names (else the change starts over), and read. After the planner:
// each new text goes into a temporary file in the target's directory (made as
// mkstemp makes them), takes the old file's mode (and owner where permitted;
// 0666 less the umask for a new file), is flushed, locked and renamed over
// the old file, whose directory is then flushed. The old file stays reachable
// under a temporary hard link until the commit, so that putting it back is
// one rename. A missing profile is created with its missing directories
// (0777 less the umask) and put in place with link, so that a file another
// writer made meanwhile is never replaced: the change then starts over. Every
// lock is held until the change is committed or rolled back.
//
// SIGINT, SIGTERM and SIGHUP (unless ignored) roll back a change that is not
// committed yet and remove its temporary files and links; the signal is then
// raised again with the caller's own disposition, which by default ends the
// process. Where nothing needs undoing yet, a signal of default disposition
// ends the process at once. Writes past a file size limit fail instead of
// raising SIGXFSZ.
ProfileChangeResult ChangeProfileFiles(const std::string& user_path, const std::string& system_path,
                                       const ProfilePlanner& planner);

// The same for the profiles the settings name, as the profile reads find them.
ProfileChangeResult ChangeProfileFiles(const ProfilePlanner& planner);
