/*
 * Exercises ChangeProfileFiles, which reads a user and a system profile, asks a planner for new
 * texts and puts them in place as one change. The tests work on real files in a temporary folder,
 * and many compare Snapshot maps from before and after, so that a leftover file or a changed mode
 * shows. Races, signals and failing calls are made by swapping entries of the global host_calls
 * table, which is put back from saved_ before the results are checked. The hooks are plain
 * function pointers that capture nothing, so their state lives in globals and static locals that
 * are set before each run.
 */
#include "printsys/profile_change.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/host_calls.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The file's bytes, and then its mode.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  WriteFileBytes(path, text);
  // chmod sets the mode exactly, whatever the umask took off when the file was made. A failed
  // ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// Every entry under root: its kind, mode and bytes (or link target), so
// that two snapshots differ when any file, mode or leftover differs.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat, so that a link is recorded as a link and not as the file it leads to.
    lstat(entry.path().c_str(), &info);
    // st_mode holds the file type as well as the permissions. Inode and times are left out, so a
    // file put back with the same bytes and mode counts as unchanged.
    std::string what = std::to_string(info.st_mode) + ":";
    if (S_ISLNK(info.st_mode)) {
      what += fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      what += FileBytes(entry.path());
    }
    entries[entry.path().string()] = what;
  }
  return entries;
}

// A planner that appends a line to each profile it is given a line for.
struct Appending {
  // An empty line leaves that profile's text in the plan unset, which asks for no change to it.
  explicit Appending(std::string user = "", std::string system = "",
                     ProfilePlanVerdict result = ProfilePlanVerdict::kApply)
      : user_line(std::move(user)), system_line(std::move(system)), verdict(result) {}
  std::string user_line, system_line;
  ProfilePlanVerdict verdict = ProfilePlanVerdict::kApply;
  int calls = 0;
  std::vector<std::string> seen_user, seen_system;

  ProfilePlanner Planner() {
    // The planner holds a pointer to this object, so the Appending must outlive every use of it.
    // Each call is recorded, because one change may plan more than once.
    return [this](const ProfileFileState& user, const ProfileFileState& system, ProfilePlan* plan) {
      ++calls;
      seen_user.push_back(user.text);
      seen_system.push_back(system.text);
      if (!user_line.empty()) plan->user_text = user.text + user_line;
      if (!system_line.empty()) plan->system_text = system.text + system_line;
      return verdict;
    };
  }
};

class ProfileChangeTest : public ::testing::Test {
 protected:
  // The order of the members matters: the paths are built from folder_, and saved_ copies the call
  // table before a test body changes it.
  TempFolder folder_;
  const std::string dir_ = folder_.path();
  const std::string user_ = folder_.File("user.prf");
  const std::string system_ = folder_.File("system.prf");
  const HostCalls saved_ = host_calls;
  HostCallsRestorer restorer_;
};

TEST_F(ProfileChangeTest, ReplacesBothProfilesKeepingModesAndLeavingNoTemporaryFile) {
  WriteFile(user_, "[U]\n", 0600);
  WriteFile(system_, "[S]\n", 0640);
  // Where the owner may be kept (root may give files away), it is.
  constexpr uid_t kOtherOwner = 65534;
  // Even root can be refused here, for instance in a user namespace that does not map the id; the
  // owner checks below are then left out.
  bool owner_kept = geteuid() == 0 && chown(system_.c_str(), kOtherOwner, kOtherOwner) == 0;
  ino_t old_inode = StatOf(system_).st_ino;
  Appending plan("u = \"1\"\n", "s = \"2\"\n");
  ProfileChangeResult result = ChangeProfileFiles(user_, system_, plan.Planner());
  ASSERT_EQ(result.outcome, ProfileChangeOutcome::kChanged) << result.error;
  EXPECT_TRUE(result.user_replaced && result.system_replaced);
  EXPECT_EQ(FileBytes(user_), "[U]\nu = \"1\"\n");
  EXPECT_EQ(FileBytes(system_), "[S]\ns = \"2\"\n");
  // The mask 07777 drops the file type and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(StatOf(user_).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(system_).st_mode & 07777, 0640u);
  EXPECT_NE(StatOf(system_).st_ino, old_inode);  // replaced, not rewritten in place
  if (owner_kept) {
    EXPECT_EQ(StatOf(system_).st_uid, kOtherOwner);
    EXPECT_EQ(StatOf(system_).st_gid, kOtherOwner);
  }
  EXPECT_EQ(plan.seen_user, std::vector<std::string>{"[U]\n"});
  EXPECT_EQ(Snapshot(dir_).size(), 2u);
}

TEST_F(ProfileChangeTest, AProfileThatDoesNotChangeIsNotWritten) {
  WriteFile(user_, "[U]\n");
  WriteFile(system_, "[S]\n");
  // An old modification time shows any rewrite.
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  for (const std::string& path : {user_, system_})
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  // Taken once for all the cases, so the case that replaces the system profile has to come last.
  struct stat user_before = StatOf(user_), system_before = StatOf(system_);

  struct Case {
    const char* name;
    ProfilePlanner planner;
    ProfileChangeOutcome outcome;
    bool system_changes;
  } cases[] = {
      {"no new texts",
       [](const ProfileFileState&, const ProfileFileState&, ProfilePlan*) {
         return ProfilePlanVerdict::kApply;
       },
       ProfileChangeOutcome::kUnchanged, false},
      {"texts equal to the files",
       [](const ProfileFileState& user, const ProfileFileState& system, ProfilePlan* plan) {
         plan->user_text = user.text;
         plan->system_text = system.text;
         return ProfilePlanVerdict::kApply;
       },
       ProfileChangeOutcome::kUnchanged, false},
      {"only the system profile changes",
       [](const ProfileFileState& user, const ProfileFileState&, ProfilePlan* plan) {
         // The user text equals the file, so the user profile must stay untouched even though the
         // other profile is replaced in the same change.
         plan->user_text = user.text;
         plan->system_text = "[S]\nx = \"\"\n";
         return ProfilePlanVerdict::kApply;
       },
       ProfileChangeOutcome::kChanged, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileChangeResult result = ChangeProfileFiles(user_, system_, c.planner);
    EXPECT_EQ(result.outcome, c.outcome) << result.error;
    EXPECT_FALSE(result.user_replaced);
    EXPECT_EQ(result.system_replaced, c.system_changes);
    struct stat user_after = StatOf(user_), system_after = StatOf(system_);
    EXPECT_EQ(user_after.st_ino, user_before.st_ino);
    EXPECT_EQ(user_after.st_mtim.tv_sec, user_before.st_mtim.tv_sec);
    EXPECT_EQ(system_after.st_ino != system_before.st_ino, c.system_changes);
  }
}

TEST_F(ProfileChangeTest, AMissingProfileIsCreatedWithItsDirectories) {
  // Under umask 027, 0666 leaves 0640 for the file and 0777 leaves 0750 for the directory, the
  // modes expected below. The umask belongs to the whole process, so it is put back before the
  // first ASSERT can leave the test.
  mode_t old_umask = umask(027);
  std::string user = dir_ + "/home/config/vestril/user.prf";
  Appending plan("[U]\n", "[S]\n");
  ProfileChangeResult result = ChangeProfileFiles(user, system_, plan.Planner());
  umask(old_umask);
  ASSERT_EQ(result.outcome, ProfileChangeOutcome::kChanged) << result.error;
  EXPECT_EQ(plan.seen_user, std::vector<std::string>{""});
  EXPECT_EQ(FileBytes(user), "[U]\n");
  EXPECT_EQ(FileBytes(system_), "[S]\n");
  EXPECT_EQ(StatOf(user).st_mode & 07777, 0640u);
  EXPECT_EQ(StatOf(dir_ + "/home/config").st_mode & 07777, 0750u);
  EXPECT_EQ(Snapshot(dir_).size(), 5u);  // three directories, two files
}

TEST_F(ProfileChangeTest, AMissingProfileWithAnEmptyTextIsNotCreated) {
  Appending plan;
  ProfileChangeResult result = ChangeProfileFiles(
      user_, system_, [](const ProfileFileState&, const ProfileFileState&, ProfilePlan* plan) {
        // A missing profile is read as an empty text, so an empty new text equals it and there is
        // nothing to write.
        plan->user_text = "";
        plan->system_text = "";
        return ProfilePlanVerdict::kApply;
      });
  EXPECT_EQ(result.outcome, ProfileChangeOutcome::kUnchanged);
  EXPECT_TRUE(Snapshot(dir_).empty());
}

TEST_F(ProfileChangeTest, AProfileBehindSymbolicLinksStaysALink) {
  fs::create_directories(dir_ + "/real/deeper");
  WriteFile(dir_ + "/real/deeper/system.prf", "[S]\n", 0604);
  // A relative link to a link: each is followed from its own directory.
  fs::create_symlink("deeper/system.prf", dir_ + "/real/hop");
  // The path goes system.prf, real/hop, real/deeper/system.prf. Resolving the second link from the
  // folder's root instead of from real would look for deeper/system.prf, which does not exist.
  fs::create_symlink("real/hop", system_);
  Appending plan("", "s = \"1\"\n");
  ProfileChangeResult result = ChangeProfileFiles(user_, system_, plan.Planner());
  ASSERT_EQ(result.outcome, ProfileChangeOutcome::kChanged) << result.error;
  EXPECT_TRUE(fs::is_symlink(system_));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/real/hop"));
  EXPECT_EQ(FileBytes(dir_ + "/real/deeper/system.prf"), "[S]\ns = \"1\"\n");
  EXPECT_EQ(StatOf(dir_ + "/real/deeper/system.prf").st_mode & 07777, 0604u);
  // Two directories, the file and two links. The user profile is not there, because the plan gave
  // it no text.
  EXPECT_EQ(Snapshot(dir_).size(), 5u);
}

TEST_F(ProfileChangeTest, PlannerVerdictsThatWriteNothing) {
  WriteFile(user_, "[U]\n");
  // The directories are missing too, so a verdict that writes nothing must not leave them behind
  // either.
  std::string missing_system = dir_ + "/etc/vestril/system.prf";
  auto before = Snapshot(dir_);
  for (ProfilePlanVerdict verdict : {ProfilePlanVerdict::kDryRun, ProfilePlanVerdict::kRefuse}) {
    Appending plan("u = \"1\"\n", "[S]\n", verdict);
    ProfileChangeResult result = ChangeProfileFiles(user_, missing_system, plan.Planner());
    EXPECT_EQ(result.outcome, verdict == ProfilePlanVerdict::kDryRun
                                  ? ProfileChangeOutcome::kDryRun
                                  : ProfileChangeOutcome::kRefused)
        << result.error;
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

TEST_F(ProfileChangeTest, ADryRunFailsWhereNoFileCanBeMade) {
  // A plain file stands where a directory is needed. The dry run writes nothing, yet it has to
  // report that the real change could not be made.
  WriteFile(dir_ + "/plain", "");
  std::string system = dir_ + "/plain/vestril/system.prf";
  Appending plan("", "[S]\n", ProfilePlanVerdict::kDryRun);
  ProfileChangeResult result = ChangeProfileFiles(user_, system, plan.Planner());
  EXPECT_EQ(result.outcome, ProfileChangeOutcome::kFailed);
  EXPECT_EQ(result.error,
            system + ": cannot create files in " + dir_ + "/plain/vestril: Not a directory");
}

TEST_F(ProfileChangeTest, ProfilesThatCannotBeChanged) {
  WriteFile(user_, "[U]\n");
  fs::create_directories(dir_ + "/dir.prf");
  // The two paths differ but lead to one file, so comparing the path strings would not be enough.
  fs::create_symlink("user.prf", dir_ + "/alias.prf");
  WriteFile(dir_ + "/plain", "");
  // In the case of one missing file for both there is no inode to compare, and the clash must be
  // found all the same.
  struct Case {
    const char* name;
    std::string user, system;
    std::string error;
  } cases[] = {
      {"a user profile without a path", "", system_,
       "user profile: has no path: it cannot be located"},
      {"a directory", user_, dir_ + "/dir.prf", dir_ + "/dir.prf: is not a regular file"},
      // A second lock on one file would wait for ever.
      {"one file for both", user_, dir_ + "/alias.prf",
       dir_ + "/alias.prf: is the same file as the user profile"},
      {"one missing file for both", dir_ + "/new.prf", dir_ + "/new.prf",
       dir_ + "/new.prf: is the same file as the user profile"},
      {"a directory that cannot be made", user_, dir_ + "/plain/sub/system.prf",
       dir_ + "/plain/sub/system.prf: cannot create the directory " + dir_ +
           "/plain/sub: Not a directory"},
  };
  auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Appending plan("u = \"1\"\n", "s = \"1\"\n");
    ProfileChangeResult result = ChangeProfileFiles(c.user, c.system, plan.Planner());
    EXPECT_EQ(result.outcome, ProfileChangeOutcome::kFailed);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// Another writer's change, made while this one runs: the file at
// other_writer_path is replaced (or created) at the hooked call.
std::string other_writer_path;
// The hooks cannot reach the fixture, so a test stores the real entries here before it installs a
// hook that calls them.
int (*real_flock)(int, int) = nullptr;
int (*real_link)(const char*, const char*) = nullptr;

void WriteAsOtherWriter() {
  std::string temporary = other_writer_path + ".other";
  WriteFile(temporary, "[Other]\n");
  // The rename gives the profile a new inode, so a lock held on the old file no longer covers what
  // the path names.
  rename(temporary.c_str(), other_writer_path.c_str());
  // Clearing the path makes the other writer act once; otherwise each retry would meet a new
  // change and start over again.
  other_writer_path.clear();
}

int FlockAfterOtherWriter(int fd, int operation) {
  // The lock is taken first and the file replaced after it, so the change holds a lock on a file
  // that is no longer at the path, and only a look after locking can tell.
  int result = real_flock(fd, operation);
  if (!other_writer_path.empty()) WriteAsOtherWriter();
  return result;
}

int LinkAfterOtherWriter(const char* from, const char* to) {
  // The other writer creates the file just before the link. link never overwrites, so the real
  // call fails with EEXIST, where a rename would have wiped out the other text.
  if (other_writer_path == to) WriteAsOtherWriter();
  return real_link(from, to);
}

TEST_F(ProfileChangeTest, AChangeStartsOverOnTheNewTextWhenAnotherWriterCameFirst) {
  struct Case {
    const char* name;
    bool system_missing;  // else the user profile is replaced while its lock is awaited
    // The replaced user profile is noticed before the planner runs, so one plan is enough. The new
    // system profile is met only at the link, after planning, so a second plan on the new text is
    // needed.
    int plans;
  } cases[] = {
      {"the user profile replaced while its lock was awaited", false, 1},
      {"a missing system profile created meanwhile", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(user_, "[U]\n");
    if (!c.system_missing) WriteFile(system_, "[S]\n");
    real_flock = saved_.flock;
    real_link = saved_.link;
    if (c.system_missing) {
      host_calls.link = LinkAfterOtherWriter;
      other_writer_path = system_;
    } else {
      host_calls.flock = FlockAfterOtherWriter;
      other_writer_path = user_;
    }
    Appending plan("u = \"1\"\n", "s = \"1\"\n");
    ProfileChangeResult result = ChangeProfileFiles(user_, system_, plan.Planner());
    host_calls = saved_;
    ASSERT_EQ(result.outcome, ProfileChangeOutcome::kChanged) << result.error;
    EXPECT_EQ(plan.calls, c.plans);
    // The line must be added to the other writer's text: with the user profile replaced, the
    // result is [Other] followed by the new line.
    EXPECT_EQ(FileBytes(user_),
              std::string(c.system_missing ? "[U]" : "[Other]") + "\nu = \"1\"\n");
    EXPECT_EQ(FileBytes(system_),
              std::string(c.system_missing ? "[Other]" : "[S]") + "\ns = \"1\"\n");
    EXPECT_EQ(Snapshot(dir_).size(), 2u);
    // The next case needs the system profile to be missing.
    fs::remove(system_);
  }
}

// A writer holding a profile's lock is waited for.
TEST_F(ProfileChangeTest, ALockedProfileIsWaitedFor) {
  WriteFile(system_, "[S]\n");
  int held = open(system_.c_str(), O_RDONLY);
  // A flock lock belongs to the open file, which the fork shares. Once the parent closes held, the
  // child alone keeps the lock, until it exits.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t holder = fork();
  if (holder == 0) {
    char byte;
    (void)!read(go[0], &byte, 1);
    // _exit, so that this copy of the test process runs no exit handlers and does not flush the
    // parent's buffered output a second time.
    _exit(0);  // the lock ends with the last descriptor
  }
  close(go[0]);
  close(held);
  std::string waited;
  auto planner = [&](const ProfileFileState&, const ProfileFileState& system, ProfilePlan* plan) {
    waited = system.text;
    plan->system_text = system.text + "s = \"1\"\n";
    return ProfilePlanVerdict::kApply;
  };
  // The holder lets go only after the change has started to wait.
  real_flock = saved_.flock;
  static int release_fd;
  release_fd = go[1];
  host_calls.flock = [](int fd, int operation) {
    // The first call tries without waiting and must fail, since the child holds the lock. Only
    // then is the child told to leave, and the call below waits for real. If the try succeeded,
    // release_fd would stay open and the check for -1 after the change would fail.
    if (release_fd >= 0) {
      if (real_flock(fd, operation | LOCK_NB) == 0) return 0;  // must not happen
      (void)!write(release_fd, "x", 1);
      close(release_fd);
      release_fd = -1;
    }
    return real_flock(fd, operation);
  };
  ProfileChangeResult result = ChangeProfileFiles(user_, system_, planner);
  host_calls = saved_;
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(release_fd, -1);
  ASSERT_EQ(result.outcome, ProfileChangeOutcome::kChanged) << result.error;
  EXPECT_EQ(FileBytes(system_), "[S]\ns = \"1\"\n");
}

// The signals that end a change undo it. With a handler of the caller's own
// the process lives on: the handler runs once the change is undone.
volatile sig_atomic_t handled_signal = 0;
int (*real_rename)(const char*, const char*) = nullptr;

TEST_F(ProfileChangeTest, ASignalUndoesAChangeNotYetCommitted) {
  struct sigaction handler {
  }, previous{};
  handler.sa_handler = [](int signal_number) { handled_signal = signal_number; };
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &handler, &previous), 0);
  WriteFile(user_, "[U]\n");
  WriteFile(system_, "[S]\n");
  auto before = Snapshot(dir_);
  real_rename = saved_.rename;
  struct Case {
    const char* name;
    int rename_signalled;  // 0: the planner raises the signal
    bool committed;
  } cases[] = {
      {"while the planner runs", 0, false},
      {"after the user profile was replaced", 1, false},
      {"after the commit", 2, true},
  };
  static int renames_to_signal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handled_signal = 0;
    renames_to_signal = c.rename_signalled;
    host_calls.rename = [](const char* from, const char* to) {
      int result = real_rename(from, to);
      // The counter goes down at each rename: started at 1 it signals after the first, the user
      // profile's, and at 2 after the second, which commits. Started at 0 it goes straight to -1
      // and never signals, leaving that to the planner.
      if (--renames_to_signal == 0) raise(SIGTERM);
      return result;
    };
    Appending plan("u = \"1\"\n", "s = \"1\"\n");
    ProfilePlanner planner = plan.Planner();
    ProfileChangeResult result = ChangeProfileFiles(
        user_, system_,
        [&](const ProfileFileState& user, const ProfileFileState& system, ProfilePlan* next) {
          if (c.rename_signalled == 0) raise(SIGTERM);
          return planner(user, system, next);
        });
    host_calls = saved_;
    // The caller's handler must have run by now in each case, also where the change was already
    // committed and stands.
    EXPECT_EQ(handled_signal, SIGTERM);
    if (c.committed) {
      EXPECT_EQ(result.outcome, ProfileChangeOutcome::kChanged);
      EXPECT_EQ(FileBytes(system_), "[S]\ns = \"1\"\n");
      EXPECT_EQ(Snapshot(dir_).size(), 2u);
    } else {
      EXPECT_EQ(result.outcome, ProfileChangeOutcome::kFailed);
      EXPECT_NE(result.error.find("interrupted by SIGTERM"), std::string::npos) << result.error;
      EXPECT_EQ(Snapshot(dir_), before);
    }
  }
  sigaction(SIGTERM, &previous, nullptr);
}

// A failure whose rollback fails too: the old file is kept, and named.
TEST_F(ProfileChangeTest, AnOldFileThatCannotBePutBackIsKeptAndNamed) {
  WriteFile(user_, "[U]\n");
  WriteFile(system_, "[S]\n");
  real_rename = saved_.rename;
  static int renames;
  renames = 0;
  // The user profile is replaced; the system's rename and the one that
  // would put the user profile back fail.
  host_calls.rename = [](const char* from, const char* to) {
    if (++renames > 1) {
      errno = EIO;
      return -1;
    }
    return real_rename(from, to);
  };
  Appending plan("u = \"1\"\n", "s = \"1\"\n");
  ProfileChangeResult result = ChangeProfileFiles(user_, system_, plan.Planner());
  host_calls = saved_;
  ASSERT_EQ(result.outcome, ProfileChangeOutcome::kFailed);
  std::string head = system_ + ": cannot put the new file in place: Input/output error; " + user_ +
                     " could not be put back (Input/output error): the old file is kept as ";
  ASSERT_EQ(result.error.substr(0, head.size()), head);
  // The name of the kept file is not known beforehand, so only the fixed head of the message is
  // compared. The rest has to be exactly the path, since the file is read through it.
  std::string kept = result.error.substr(head.size());
  EXPECT_EQ(FileBytes(kept), "[U]\n");
  EXPECT_EQ(FileBytes(system_), "[S]\n");
  EXPECT_EQ(Snapshot(dir_).size(), 3u);  // both profiles and the kept old file
}

// Fault loop: the Nth call of the change through the table fails, for N =
// 1, 2, ... until a run makes fewer than N calls.
long fault_at = 0;
long fault_calls = 0;
const char* failed_call = nullptr;
HostCalls real_calls;

bool Hit(const char* call) {
  // Exactly one call fails in a run; the calls after it, those of the rollback included, go
  // through.
  if (++fault_calls != fault_at) return false;
  failed_call = call;
  errno = EIO;
  return true;
}

// A lambda without captures converts to the entry's own function pointer type, which also fixes
// the argument types. The decltype gives the return type of the real call, so that -1 comes back
// as int or ssize_t as the entry needs.
#define FAIL_AT_ITS_TURN(entry)                                                          \
  host_calls.entry = [](auto... arguments) -> decltype(real_calls.entry(arguments...)) { \
    if (Hit(#entry)) return -1;                                                          \
    return real_calls.entry(arguments...);                                               \
  }

void InstallFaults(long at) {
  fault_at = at;
  fault_calls = 0;
  failed_call = nullptr;
  // The table must hold the real calls at this point. Copied while the faults are still installed,
  // each entry of real_calls would be a hook that calls itself without end, which is why the loop
  // puts saved_ back after every run.
  real_calls = host_calls;
  FAIL_AT_ITS_TURN(open);
  FAIL_AT_ITS_TURN(read);
  FAIL_AT_ITS_TURN(write);
  FAIL_AT_ITS_TURN(fstat);
  FAIL_AT_ITS_TURN(stat);
  FAIL_AT_ITS_TURN(lstat);
  FAIL_AT_ITS_TURN(flock);
  FAIL_AT_ITS_TURN(fsync);
  FAIL_AT_ITS_TURN(fchmod);
  FAIL_AT_ITS_TURN(fchown);
  FAIL_AT_ITS_TURN(rename);
  FAIL_AT_ITS_TURN(link);
  FAIL_AT_ITS_TURN(unlink);
  FAIL_AT_ITS_TURN(mkdir);
  FAIL_AT_ITS_TURN(readlink);
  FAIL_AT_ITS_TURN(getrandom);
  // A failed close still closes the descriptor.
  host_calls.close = [](int fd) {
    int result = real_calls.close(fd);
    // Hit comes after the real close, so the EIO it sets is what the caller finds in errno.
    return Hit("close") ? -1 : result;
  };
}

TEST_F(ProfileChangeTest, EveryFailedCallLeavesBothProfilesAsTheyWere) {
  struct Setup {
    const char* name;
    std::string user;  // the user profile's path
    void (*make)(const std::string& dir);
  } setups[] = {
      {"both exist, the system profile behind a link", "/user.prf",
       [](const std::string& dir) {
         WriteFile(dir + "/user.prf", "[U]\n", 0600);
         fs::create_directories(dir + "/etc");
         WriteFile(dir + "/etc/system.prf", "[S]\n", 0640);
         fs::create_symlink("etc/system.prf", dir + "/system.prf");
       }},
      {"a missing user profile in a missing directory", "/home/vestril/user.prf",
       [](const std::string& dir) { WriteFile(dir + "/system.prf", "[S]\n", 0640); }},
  };
  long points = 0;
  for (const Setup& setup : setups) {
    long at = 1;
    for (;; ++at) {
      // The run before may have changed the files, so every fault starts from a freshly made
      // folder.
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      setup.make(dir_);
      auto before = Snapshot(dir_);
      std::string user = dir_ + setup.user;
      Appending plan("u = \"1\"\n", "s = \"1\"\n");
      InstallFaults(at);
      ProfileChangeResult result = ChangeProfileFiles(user, system_, plan.Planner());
      host_calls = saved_;
      if (failed_call == nullptr) {
        // Fewer than at calls: the change ran without a fault.
        ASSERT_EQ(result.outcome, ProfileChangeOutcome::kChanged) << result.error;
        break;
      }
      SCOPED_TRACE(std::string(setup.name) + ": call " + std::to_string(at) + " (" + failed_call +
                   ") fails");
      auto after = Snapshot(dir_);
      if (result.outcome == ProfileChangeOutcome::kFailed) {
        EXPECT_FALSE(result.error.empty());
        // Only the directories made for the new profile may remain.
        for (const auto& [path, what] : after) {
          if (before.count(path) != 0) {
            EXPECT_EQ(what, before[path]) << path;
          } else {
            // The path must be a directory and a leading part of the user profile's path: home and
            // home/vestril pass, while a temporary file inside them does not.
            EXPECT_TRUE(fs::is_directory(path) && user.compare(0, path.size(), path) == 0)
                << "left behind: " << path;
          }
        }
        // The loop above looks only at what is there now; this one finds an entry that has gone
        // missing.
        for (const auto& [path, what] : before) EXPECT_EQ(after.count(path), 1u) << path;
      } else {
        // A fault the change may pass over: it is then done in full.
        ASSERT_EQ(result.outcome, ProfileChangeOutcome::kChanged) << result.error;
        EXPECT_EQ(FileBytes(user),
                  (setup.user == "/user.prf" ? "[U]\n" : "") + std::string("u = \"1\"\n"));
        EXPECT_EQ(FileBytes(system_), "[S]\ns = \"1\"\n");
        size_t leftovers = 0;
        for (const auto& [path, what] : after) leftovers += path.find("/.") != std::string::npos;
        // Paths with a name that starts with a dot count as leftovers, and there must be one
        // warning for each.
        EXPECT_EQ(leftovers, result.warnings.size());
      }
    }
    // at stands one past the last call that failed: for a change of 30 calls the loop ends at 31
    // and adds 30.
    points += at - 1;
    RecordProperty(std::string("fault points: ") + setup.name, static_cast<int>(at - 1));
  }
  // Guards against a loop that tests nothing: if the change went round the table, the run with at
  // = 1 would succeed at once and add no points.
  EXPECT_GT(points, 40);
}

}  // namespace
