#include "printsys/profile_change.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "host/descriptors.h"
#include "host/paths.h"
#include "host/unique_files.h"
#include "host/host_calls.h"
#include "host/this_process.h"
#include "printsys/profile_store.h"

namespace {

// Each restart means another writer changed a profile meanwhile; one that
// keeps changing it without taking the lock could otherwise hold us forever.
constexpr int kMostAttempts = 100;
constexpr int kTemporaryNameTries = 100;
constexpr size_t kLongestFileName = 255;  // NAME_MAX on the file systems Linux has
constexpr mode_t kTemporaryMode = 0600;   // until it takes the old file's mode

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCaughtCount = 3;

volatile sig_atomic_t caught_signal = 0;
// Set while files of the change exist that a signal must not leave behind.
volatile sig_atomic_t undo_needed = 0;
volatile sig_atomic_t ends_by_default[kCaughtCount] = {};

void OnSignal(int signal_number) {
  for (int i = 0; i < kCaughtCount; ++i) {
    if (kCaughtSignals[i] == signal_number && ends_by_default[i] && !undo_needed) {
      // Nothing to undo: end as the signal would have ended the process.
      ::signal(signal_number, SIG_DFL);
      ::raise(signal_number);
      return;
    }
  }
  caught_signal = signal_number;
}

// Catches the signals for the change's duration; then restores the caller's
// dispositions and raises a caught signal again.
class SignalGuard {
 public:
  SignalGuard() {
    caught_signal = 0;
    undo_needed = 0;
    for (int i = 0; i < kCaughtCount; ++i) {
      installed_[i] = false;
      if (sigaction(kCaughtSignals[i], nullptr, &previous_[i]) != 0) continue;
      if (previous_[i].sa_handler == SIG_IGN) continue;  // as under nohup
      ends_by_default[i] = previous_[i].sa_handler == SIG_DFL;
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;  // no SA_RESTART: a wait for a lock ends at the signal
      installed_[i] = sigaction(kCaughtSignals[i], &action, nullptr) == 0;
    }
  }
  ~SignalGuard() {
    undo_needed = 0;
    for (int i = 0; i < kCaughtCount; ++i)
      if (installed_[i]) sigaction(kCaughtSignals[i], &previous_[i], nullptr);
    if (caught_signal != 0) ::raise(caught_signal);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction previous_[kCaughtCount];
  bool installed_[kCaughtCount];
};

struct Failure {
  std::string path;
  std::string what;
  int error_number = 0;
};

// Why a step did not finish.
enum class Step { kDone, kStartOver, kFailed };

std::string FailureText(const Failure& failure) {
  std::string text = failure.path.empty() ? std::string("user profile") : failure.path;
  text += ": ";
  text += failure.what;
  if (failure.error_number != 0) {
    text += ": ";
    text += std::strerror(failure.error_number);
  }
  return text;
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal_number);
  }
}

// Where a file that does not exist would be made: the nearest directory on
// its path that exists, by identity, and the names below it as the file
// system resolves them once the missing directories are made. False when no
// directory on the path can be looked up.
bool MissingFileLocation(const std::string& path, struct stat* directory,
                         std::vector<std::string>* names) {
  std::vector<std::string> below{BaseOf(path)};  // the deepest last, reversed
  std::string at = DirectoryOf(path);
  while (host_calls.stat(at.c_str(), directory) != 0 || !S_ISDIR(directory->st_mode)) {
    std::string parent = DirectoryOf(at);
    if (parent == at) return false;
    below.push_back(BaseOf(at));
    at = parent;
  }
  names->clear();
  for (size_t i = below.size(); i-- > 0;) {
    const std::string& name = below[i];
    if (name.empty() || name == ".") continue;
    if (name == ".." && !names->empty() && names->back() != "..")
      names->pop_back();  // a directory made here has its parent as ".."
    else
      names->push_back(name);
  }
  return true;
}

// Whether two paths of files that do not exist name one place.
bool SameMissingFile(const std::string& a, const std::string& b) {
  struct stat a_directory, b_directory;
  std::vector<std::string> a_names, b_names;
  if (!MissingFileLocation(a, &a_directory, &a_names) ||
      !MissingFileLocation(b, &b_directory, &b_names))
    return a == b;
  return a_directory.st_dev == b_directory.st_dev && a_directory.st_ino == b_directory.st_ino &&
         a_names == b_names;
}

// The start of the names of a profile's temporary files: hidden, named after
// the profile where the name fits.
std::string TemporaryPrefix(const std::string& directory, const std::string& base,
                            const char* kind) {
  std::string name = "." + base + "." + kind + ".";
  if (name.size() + kUniqueNameLetters > kLongestFileName)
    name = std::string(".profile.") + kind + ".";
  return InDirectory(directory, name);
}

struct Profile {
  std::string path;  // as given; empty: cannot be located
  std::string target;
  std::string directory;
  std::string base;
  bool exists = false;
  int fd = -1;  // the locked file
  struct stat info {};
  std::string text;

  const std::string* new_text = nullptr;  // set when the profile changes
  std::string temporary;                  // while the temporary file has this name
  int temporary_fd = -1;
  std::string old_link;  // while the old file is kept under this name
  bool placed = false;   // the new file is at the target

  Profile() = default;
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  ~Profile() {
    if (temporary_fd >= 0) host_calls.close(temporary_fd);
    if (fd >= 0) host_calls.close(fd);
  }

  Failure Fail(std::string what, int error_number) const {
    return {path, std::move(what), error_number};
  }
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An exclusive lock, waited for.
bool LockFile(int fd) {
  for (;;) {
    if (host_calls.flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR || caught_signal != 0) return false;
  }
}

bool ReadAll(int fd, size_t expected, std::string* text) {
  text->assign(expected + 1, '\0');  // one byte more sees the end without growing
  size_t used = 0;
  for (;;) {
    if (used == text->size()) text->resize(text->size() * 2);
    ssize_t got = host_calls.read(fd, text->data() + used, text->size() - used);
    if (got < 0) {
      if (errno == EINTR && caught_signal == 0) continue;
      return false;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  text->resize(used);
  return true;
}

// Opens, locks and reads the profile; kStartOver when its path no longer
// names the file that was locked. other is the profile locked before, which
// must not be the same file (a second lock on it would wait forever).
Step LockAndRead(Profile& p, const Profile* other, Failure* failure) {
  if (p.path.empty()) return Step::kDone;
  if (!FollowLinks(p.path, &p.target)) {
    *failure = p.Fail("cannot follow its symbolic links", errno);
    return Step::kFailed;
  }
  p.directory = DirectoryOf(p.target);
  p.base = BaseOf(p.target);
  if (p.base.empty()) {
    *failure = p.Fail("cannot be opened", EISDIR);
    return Step::kFailed;
  }
  p.fd = KeepAboveStandardStreams(
      host_calls.open(p.target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (p.fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      *failure = p.Fail("cannot be opened", errno);
      return Step::kFailed;
    }
    p.exists = false;
    if (other != nullptr && !other->exists && SameMissingFile(other->target, p.target)) {
      *failure = p.Fail("is the same file as the user profile", 0);
      return Step::kFailed;
    }
    return Step::kDone;
  }
  p.exists = true;
  if (host_calls.fstat(p.fd, &p.info) != 0) {
    *failure = p.Fail("cannot be opened", errno);
    return Step::kFailed;
  }
  if (!S_ISREG(p.info.st_mode)) {
    *failure = p.Fail("is not a regular file", 0);
    return Step::kFailed;
  }
  if (other != nullptr && other->exists && SameFile(other->info, p.info)) {
    *failure = p.Fail("is the same file as the user profile", 0);
    return Step::kFailed;
  }
  if (!LockFile(p.fd)) {
    *failure = caught_signal != 0 ? p.Fail("interrupted by " + SignalName(caught_signal), 0)
                                  : p.Fail("cannot be locked", errno);
    return Step::kFailed;
  }
  // Another writer may have replaced the file while this one waited.
  struct stat now;
  for (auto [check, path] : {std::pair{host_calls.lstat, &p.target}, {host_calls.stat, &p.path}}) {
    if (check(path->c_str(), &now) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Step::kStartOver;
      *failure = p.Fail("cannot be looked up", errno);
      return Step::kFailed;
    }
    if (!SameFile(now, p.info)) return Step::kStartOver;
  }
  if (!ReadAll(p.fd, static_cast<size_t>(p.info.st_size), &p.text)) {
    *failure = p.Fail("cannot be read", errno);
    return Step::kFailed;
  }
  return Step::kDone;
}

// Gives the file at path a second name of the same kind as CreateUniqueFile's.
bool LinkUnderTemporaryName(const std::string& path, const std::string& prefix, std::string* name) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    *name = prefix;
    if (!AppendRandomLetters(name, &caught_signal)) return false;
    if (host_calls.link(path.c_str(), name->c_str()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// Writes the new text into a flushed, locked temporary file beside the target.
bool Prepare(Profile& p, Failure* failure) {
  if (!p.exists) {
    std::string failed;
    if (!MakeDirectories(p.directory, &failed)) {
      *failure = p.Fail("cannot create the directory " + failed, errno);
      return false;
    }
  }
  std::string name;
  int fd = CreateUniqueFile(TemporaryPrefix(p.directory, p.base, "new"), "",
                            p.exists ? kTemporaryMode : kNewFileMode, &name, &caught_signal);
  if (fd < 0) {
    *failure = p.Fail("cannot create a temporary file in " + p.directory, errno);
    return false;
  }
  // Moved, not copied: a copy may find no memory, and the file would be left.
  p.temporary_fd = fd;
  p.temporary = std::move(name);
  if (int error = WriteWhole(fd, *p.new_text, &caught_signal)) {
    *failure = p.Fail("cannot write the new text", error);
    return false;
  }
  if (p.exists) {
    switch (TakeOwnerAndMode(fd, p.info)) {
      case OwnerAndMode::kTaken: break;
      case OwnerAndMode::kOwnerFailed:
        *failure = p.Fail("cannot give the new file the old owner", errno);
        return false;
      case OwnerAndMode::kModeFailed:
        *failure = p.Fail("cannot give the new file the old mode", errno);
        return false;
    }
  }
  if (host_calls.fsync(fd) != 0) {
    *failure = p.Fail("cannot flush the new text", errno);
    return false;
  }
  if (!LockFile(fd)) {
    *failure = p.Fail("cannot lock the new file", errno);
    return false;
  }
  return true;
}

// Puts the prepared file at the target: kStartOver when a new profile's
// target was made by another writer meanwhile.
Step Place(Profile& p, Failure* failure) {
  if (caught_signal != 0) {
    *failure = p.Fail("interrupted by " + SignalName(caught_signal), 0);
    return Step::kFailed;
  }
  if (p.exists) {
    // The old file keeps a name of its own, so that putting it back is one
    // rename that needs no space.
    std::string name;
    if (!LinkUnderTemporaryName(p.target, TemporaryPrefix(p.directory, p.base, "old"), &name)) {
      *failure = p.Fail("cannot keep the old file under a temporary name", errno);
      return Step::kFailed;
    }
    p.old_link = std::move(name);
    if (host_calls.rename(p.temporary.c_str(), p.target.c_str()) != 0) {
      *failure = p.Fail("cannot put the new file in place", errno);
      return Step::kFailed;
    }
    p.placed = true;
    p.temporary.clear();
  } else {
    if (host_calls.link(p.temporary.c_str(), p.target.c_str()) != 0) {
      if (errno == EEXIST) return Step::kStartOver;
      *failure = p.Fail("cannot put the new file in place", errno);
      return Step::kFailed;
    }
    p.placed = true;
    if (host_calls.unlink(p.temporary.c_str()) != 0) {
      *failure = p.Fail("cannot remove the temporary file " + p.temporary, errno);
      return Step::kFailed;
    }
    p.temporary.clear();
  }
  if (!FlushDirectory(p.directory)) {
    *failure = p.Fail("cannot flush the directory " + p.directory, errno);
    return Step::kFailed;
  }
  return Step::kDone;
}

// Puts the profile back as it was and removes the change's files. Returns
// what could not be undone, or an empty text.
std::string Undo(Profile& p) {
  std::string trouble;
  if (p.placed) {
    if (p.exists) {
      if (host_calls.rename(p.old_link.c_str(), p.target.c_str()) == 0) {
        p.placed = false;
        p.old_link.clear();
      } else {
        trouble = "; " + p.target + " could not be put back (" + std::strerror(errno) +
                  "): the old file is kept as " + p.old_link;
      }
    } else if (host_calls.unlink(p.target.c_str()) == 0) {
      p.placed = false;
    } else {
      trouble =
          "; the new file " + p.target + " could not be removed (" + std::strerror(errno) + ")";
    }
    if (!p.placed) (void)FlushDirectory(p.directory);
  }
  if (!p.temporary.empty() && host_calls.unlink(p.temporary.c_str()) == 0) p.temporary.clear();
  if (!p.old_link.empty() && !p.placed && host_calls.unlink(p.old_link.c_str()) == 0)
    p.old_link.clear();
  if (!p.temporary.empty()) trouble += "; the temporary file " + p.temporary + " is left";
  return trouble;
}

// The change in progress: the profiles that change, in the order they are
// placed. Until it is committed, leaving the scope puts every one back.
class Change {
 public:
  explicit Change(std::vector<Profile*> profiles) : profiles_(std::move(profiles)) {}
  ~Change() {
    if (!committed_) RollBack();
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // The profiles in order: kStartOver (rolled back) when one must start over.
  Step Commit(Failure* failure) {
    undo_needed = 1;
    for (Profile* p : profiles_) {
      if (!Prepare(*p, failure) || Interrupted(failure)) return Fail();
    }
    for (size_t i = 0; i < profiles_.size(); ++i) {
      Step step = Place(*profiles_[i], failure);
      if (step == Step::kStartOver) {
        failure->path = profiles_[i]->path;
        RollBack();
        return step;
      }
      if (step == Step::kFailed) return Fail();
      // The last directory flushed is the commit point: a signal after it
      // no longer undoes the change.
      if (i + 1 < profiles_.size() && Interrupted(failure)) return Fail();
    }
    committed_ = true;
    return Step::kDone;
  }

  // After the commit: the old files' temporary links go.
  void RemoveOldLinks(std::vector<std::string>* warnings) {
    for (Profile* p : profiles_) {
      if (!p->old_link.empty() && host_calls.unlink(p->old_link.c_str()) != 0)
        warnings->push_back(p->path + ": the old file's temporary link " + p->old_link +
                            " could not be removed: " + std::strerror(errno));
    }
    undo_needed = 0;
  }

  // What the rollback could not undo, to add to the failure's text.
  const std::string& trouble() const { return trouble_; }

 private:
  bool Interrupted(Failure* failure) const {
    if (caught_signal == 0) return false;
    *failure = {profiles_.front()->path, "interrupted by " + SignalName(caught_signal), 0};
    return true;
  }
  Step Fail() {
    RollBack();
    return Step::kFailed;
  }
  void RollBack() {
    for (size_t i = profiles_.size(); i-- > 0;) trouble_ += Undo(*profiles_[i]);
    profiles_.clear();
    undo_needed = 0;
  }

  std::vector<Profile*> profiles_;
  bool committed_ = false;
  std::string trouble_;
};

// Whether a file can be made where the profile's file would go: in its
// directory, or in the nearest one above it that exists.
bool ProbeDirectory(const Profile& p, Failure* failure) {
  std::string directory = p.directory;
  for (;;) {
    std::string name;
    int fd = CreateUniqueFile(TemporaryPrefix(directory, p.base, "new"), "", kTemporaryMode, &name,
                              &caught_signal);
    if (fd >= 0) {
      host_calls.close(fd);
      (void)host_calls.unlink(name.c_str());
      return true;
    }
    std::string parent = DirectoryOf(directory);
    if (p.exists || errno != ENOENT || parent == directory) {
      *failure = p.Fail("cannot create files in " + directory, errno);
      return false;
    }
    directory = parent;
  }
}

bool Differs(const Profile& p, const std::optional<std::string>& text) {
  if (!text.has_value()) return false;
  return p.exists ? *text != p.text : !text->empty();
}

ProfileChangeResult Failed(const Failure& failure, const std::string& trouble = std::string()) {
  ProfileChangeResult result;
  result.outcome = ProfileChangeOutcome::kFailed;
  result.error = FailureText(failure) + trouble;
  result.error_number = failure.error_number;
  return result;
}

// One pass of the change. *start_over names the profile that changed
// meanwhile when the change must start over.
ProfileChangeResult Attempt(const std::string& user_path, const std::string& system_path,
                            const ProfilePlanner& planner, const std::string** start_over) {
  *start_over = nullptr;
  Profile user, system;
  user.path = user_path;
  system.path = system_path;
  Failure failure;
  for (auto [profile, other] : {std::pair<Profile*, Profile*>{&user, nullptr}, {&system, &user}}) {
    Step step = LockAndRead(*profile, other, &failure);
    if (step == Step::kStartOver) {
      *start_over = profile == &user ? &user_path : &system_path;
      return {};
    }
    if (step == Step::kFailed) return Failed(failure);
  }

  ProfileFileState user_state{user.path, user.exists, std::move(user.text)};
  ProfileFileState system_state{system.path, system.exists, std::move(system.text)};
  ProfilePlan plan;
  ProfilePlanVerdict verdict = planner(user_state, system_state, &plan);
  user.text = std::move(user_state.text);
  system.text = std::move(system_state.text);
  if (caught_signal != 0)
    return Failed({user.path, "interrupted by " + SignalName(caught_signal), 0});
  if (verdict == ProfilePlanVerdict::kRefuse) {
    ProfileChangeResult result;
    result.outcome = ProfileChangeOutcome::kRefused;
    return result;
  }

  std::vector<Profile*> changing;
  if (Differs(user, plan.user_text)) {
    if (user.path.empty()) return Failed({"", "has no path: it cannot be located", 0});
    user.new_text = &*plan.user_text;
    changing.push_back(&user);
  }
  if (Differs(system, plan.system_text)) {
    system.new_text = &*plan.system_text;
    changing.push_back(&system);
  }
  ProfileChangeResult result;
  if (verdict == ProfilePlanVerdict::kDryRun) {
    for (Profile* p : changing)
      if (!ProbeDirectory(*p, &failure)) return Failed(failure);
    result.outcome = ProfileChangeOutcome::kDryRun;
    return result;
  }
  if (changing.empty()) {
    result.outcome = ProfileChangeOutcome::kUnchanged;
    return result;
  }

  Change change(changing);
  switch (change.Commit(&failure)) {
    case Step::kStartOver:
      *start_over = failure.path == user_path ? &user_path : &system_path;
      return {};
    case Step::kFailed: return Failed(failure, change.trouble());
    case Step::kDone: break;
  }
  change.RemoveOldLinks(&result.warnings);
  result.outcome = ProfileChangeOutcome::kChanged;
  result.user_replaced = user.new_text != nullptr;
  result.system_replaced = system.new_text != nullptr;
  return result;
}

}  // namespace

ProfileChangeResult ChangeProfileFiles(const std::string& user_path, const std::string& system_path,
                                       const ProfilePlanner& planner) {
  IgnoreWriteSignals();
  SignalGuard guard;
  try {
    const std::string* changed = &system_path;
    for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
      ProfileChangeResult result = Attempt(user_path, system_path, planner, &changed);
      if (changed == nullptr) return result;
      if (caught_signal != 0)
        return Failed({*changed, "interrupted by " + SignalName(caught_signal), 0});
    }
    return Failed({*changed, "kept being replaced by other writers", 0});
  } catch (const std::bad_alloc&) {
    return Failed({system_path, "cannot be changed", ENOMEM});
  }
}

ProfileChangeResult ChangeProfileFiles(const ProfilePlanner& planner) {
  std::string paths[2];
  ProfileFilePaths(paths);
  return ChangeProfileFiles(paths[kUserProfileAt], paths[kSystemProfileAt], planner);
}
