/*
 * Checks how profile snapshots are installed from texts or loaded from files, and what the
 * ProfileUse results tell the caller about each. Element 0 of the source and use arrays stands for
 * the system profile and element 1 for the user profile. Snapshots are state shared by the whole
 * process: Install and Load set them, later reads answer from them, and the fixture drops them
 * after each test. The helper Read therefore needs no handle, only a selector.
 */
#include "printsys/profile_snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "printsys/profile.h"
#include "printsys/profile_store.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// The value of application App's key K as a read of selector gives it;
// "<fail>" when the read fails.
std::string Read(int32_t selector) {
  // The first call gives the size, which the second takes as the buffer's capacity and overwrites
  // with the bytes stored.
  uint32_t size = 0;
  if (!ReadProfileItemSize(selector, "App", "K", &size)) return "<fail>";
  std::string value(size, '\0');
  if (!ReadProfileItem(selector, "App", "K", value.data(), &size)) return "<fail>";
  return value.substr(0, size);
}

class ProfileSnapshotsTest : public ::testing::Test {
 protected:
  // Without this, the next test would read the profiles held by this one.
  void TearDown() override { DropProfileSnapshots(); }
  ProfileFiles files_;
};

TEST_F(ProfileSnapshotsTest, InstalledTextsAnswerInsteadOfTheFiles) {
  // The files hold the same key with other values, so an answer taken from them would fail the
  // comparison.
  files_.Use("[App]\nK = \"system file\"\n", "[App]\nK = \"user file\"\n");
  const struct {
    // When false, the user text passed along is ignored: K is missing for PROFILE_USER, and
    // PROFILE_BOTH falls back to the system value. The profile still counts as usable.
    bool user_exists;
    const char* system;  // what PROFILE_SYSTEM, PROFILE_USER and PROFILE_BOTH read
    const char* user;
    const char* both;
  } cases[] = {
      {true, "system text", "user text", "user text"},
      {false, "system text", "<fail>", "system text"},
  };
  for (const auto& c : cases) {
    ProfileSource sources[2] = {{"sys.prf", "[App]\nK = \"system text\"\n"},
                                {"usr.prf", "[App]\nK = \"user text\"\n", c.user_exists}};
    ProfileUse uses[2];
    // Replaces what the previous case installed, with no drop in between.
    InstallProfileSnapshots(sources, uses);
    EXPECT_TRUE(uses[0].usable && uses[1].usable);
    EXPECT_EQ(uses[0].path, "sys.prf");
    EXPECT_EQ(uses[1].path, "usr.prf");
    EXPECT_EQ(Read(PROFILE_SYSTEM), std::string(c.system) + '\0') << c.user_exists;
    // The failure marker is compared as it stands, while a real value gets the NUL that ends a
    // quoted string.
    EXPECT_EQ(Read(PROFILE_USER), c.user == std::string("<fail>") ? c.user : c.user + "\0"s)
        << c.user_exists;
    EXPECT_EQ(Read(PROFILE_BOTH), std::string(c.both) + '\0') << c.user_exists;
  }
}

// An unusable profile comes back with its diagnostic; nothing is printed,
// neither then nor by a read that consults it, which fails.
TEST_F(ProfileSnapshotsTest, UnusableProfileIsToldToTheCallerOnly) {
  const char kDuplicate[] = "[App]\nK = \"1\"\nK = \"2\"\n";
  const char kGood[] = "[App]\nK = \"1\"\n";
  const struct {
    const char* name;
    bool installed;
    const char* system;
    const char* user;
    int unusable;  // 0 system, 1 user
    std::string diagnostic;
  } cases[] = {
      {"installed system", true, kDuplicate, kGood, 0, "sys.prf:3: duplicate key"},
      {"installed user", true, kGood, kDuplicate, 1, "usr.prf:3: duplicate key"},
      {"system file", false, kDuplicate, kGood, 0, files_.system() + ":3: duplicate key"},
      {"user file", false, kGood, kDuplicate, 1, files_.user() + ":3: duplicate key"},
  };
  for (const auto& c : cases) {
    ProfileUse uses[2];
    testing::internal::CaptureStderr();
    if (c.installed) {
      ProfileSource sources[2] = {{"sys.prf", c.system}, {"usr.prf", c.user}};
      InstallProfileSnapshots(sources, uses);
    } else {
      // These cases come after installed ones yet expect the files' own paths, so they depend on
      // Use leaving no earlier snapshot in force.
      files_.Use(c.system, c.user);
      LoadProfileSnapshots(uses);
    }
    // Both reads happen while stderr is still captured, so a message printed late, by a read,
    // would be seen too.
    std::string consulting = Read(c.unusable == 0 ? PROFILE_SYSTEM : PROFILE_USER);
    std::string other = Read(c.unusable == 0 ? PROFILE_USER : PROFILE_SYSTEM);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_FALSE(uses[c.unusable].usable) << c.name;
    EXPECT_EQ(uses[c.unusable].diagnostic, c.diagnostic) << c.name;
    EXPECT_TRUE(uses[1 - c.unusable].usable) << c.name;
    EXPECT_EQ(uses[1 - c.unusable].diagnostic, "") << c.name;
    EXPECT_EQ(consulting, "<fail>") << c.name;
    EXPECT_EQ(other, "1"s + '\0') << c.name;
    // Fails even though the other profile is usable and holds K; a read of both never settles for
    // one half.
    EXPECT_EQ(Read(PROFILE_BOTH), "<fail>") << c.name;
  }
}

TEST_F(ProfileSnapshotsTest, FileThatCannotBeReadIsUnusable) {
  files_.Use(nullptr);
  // A directory in place of the system file can be found but not read, which differs from a
  // missing file.
  ASSERT_EQ(mkdir(files_.system().c_str(), 0700), 0);
  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  // The expectations below use results already filled in, so the directory can go first.
  rmdir(files_.system().c_str());
  EXPECT_FALSE(uses[0].usable);
  EXPECT_EQ(uses[0].diagnostic, files_.system() + ": Is a directory");
  // A missing user file is an empty profile.
  EXPECT_TRUE(uses[1].usable);
  EXPECT_EQ(uses[1].path, files_.user());
}

TEST_F(ProfileSnapshotsTest, UserProfileThatCannotBeLocatedIsEmpty) {
  files_.Use("[App]\nK = \"1\"\n", "[App]\nK = \"user\"\n");
  const char* kSettings[] = {"XDG_CONFIG_HOME", "HOME"};
  std::string saved[2];
  // Tells an unset variable from one set to an empty string, so that each is put back as it was.
  bool had[2];
  for (int i = 0; i < 2; ++i) {
    const char* value = getenv(kSettings[i]);
    had[i] = value != nullptr;
    // Copied, since the pointer from getenv may not survive a change to the environment.
    if (had[i]) saved[i] = value;
    unsetenv(kSettings[i]);
  }
  unsetenv("VESTRIL_USER_PROFILE");
  ProfileUse uses[2];
  // Has to run while all three variables are unset. The user file exists and holds K, but nothing
  // leads to it.
  LoadProfileSnapshots(uses);
  setenv("VESTRIL_USER_PROFILE", files_.user().c_str(), 1);
  for (int i = 0; i < 2; ++i)
    if (had[i]) setenv(kSettings[i], saved[i].c_str(), 1);
  EXPECT_TRUE(uses[1].usable);
  EXPECT_EQ(uses[1].path, "");
  // The variables are back by now, but the snapshot was taken without them, so the user file still
  // plays no part.
  EXPECT_EQ(Read(PROFILE_BOTH), "1"s + '\0');
}

// The eager load keeps what this run already read, so that every read of a
// run sees one snapshot.
TEST_F(ProfileSnapshotsTest, LoadKeepsTheSnapshotAlreadyTaken) {
  files_.Use("[App]\nK = \"first\"\n");
  // This read takes the snapshot, before the file is rewritten.
  EXPECT_EQ(Read(PROFILE_SYSTEM), "first"s + '\0');
  WriteFileBytes(files_.system(), "[App]\nK = \"second\"\n");
  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  EXPECT_EQ(Read(PROFILE_SYSTEM), "first"s + '\0');

  ProfileSource sources[2] = {{"sys.prf", "[App]\nK = \"text\"\n"}, {"usr.prf", "", false}};
  // Unlike a load, an install displaces the snapshot already held; the load after it then keeps
  // the installed text.
  InstallProfileSnapshots(sources, uses);
  LoadProfileSnapshots(uses);
  EXPECT_EQ(Read(PROFILE_SYSTEM), "text"s + '\0');
}

}  // namespace
