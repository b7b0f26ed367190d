/*
 * Checks reads of items and key lists through the store, from profile files on disk. A test writes
 * the two files with Use, then reads through the helper Read, which makes the size call and the
 * data call and turns every outcome into a string to compare. The first read takes a snapshot of
 * both files that later reads share, so changes to files or environment count only if made before
 * it or followed by DropProfileSnapshots. The tests cover the choice of profile by selector,
 * merging, capacity, unusable files and the default user path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "printsys/profile.h"
#include "printsys/profile_store.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

class ProfileStoreTest : public ::testing::Test {
 protected:
  void Use(const char* system, const char* user) { files_.Use(system, user); }
  ProfileFiles files_;
  // This and the two paths below are initialised from files_, so they must stay declared after it.
  const std::string dir_ = files_.folder().path();
  const std::string system_ = files_.system();
  const std::string user_ = files_.user();
};

// The item's bytes as a read gives them; "<fail>" when the read fails.
std::string Read(int32_t selector, const char* application, const char* key) {
  uint32_t size = 0;
  if (!ReadProfileItemSize(selector, application, key, &size)) return "<fail>";
  // One byte more than the item needs, as a guard: it must still be '*' after the read. Each way
  // to go wrong returns its own marker, so a failed comparison shows which step broke. A null key
  // passes through and reads the application's key list.
  std::string buffer(size + 1, '*');
  uint32_t stored = size;
  if (!ReadProfileItem(selector, application, key, buffer.data(), &stored)) return "<read fail>";
  if (stored != size) return "<size mismatch>";
  if (buffer[size] != '*') return "<wrote past the item>";
  return buffer.substr(0, size);
}

// The value of both has the same length here and in the user profile, so a mix-up shows in the
// bytes and not in the size.
const char kSystem[] =
    "[P]\n"
    "both = \"sys\"\n"
    "sysonly = hex: 01 02\n"
    "empty = hex:\n"
    "[SysApp]\n"
    "a = \"1\"\n";
const char kUser[] =
    "[P]\n"
    "useronly = \"u\"\n"
    "both = \"usr\"\n"
    "[UserApp]\n"
    "b = hex: ff\n";

TEST_F(ProfileStoreTest, SelectorsConsultTheirProfiles) {
  Use(kSystem, kUser);
  struct {
    int32_t selector;
    const char* application;
    const char* key;
    // An empty string means a successful read of no bytes, as for the key empty, and is distinct
    // from "<fail>". The selectors 1 and -3 name no profile and fail even though the item exists.
    std::string expected;
  } const cases[] = {
      {PROFILE_SYSTEM, "P", "both", "sys\0"s},
      {PROFILE_USER, "P", "both", "usr\0"s},
      {PROFILE_BOTH, "P", "both", "usr\0"s},        // held by both: the user's
      {PROFILE_BOTH, "P", "sysonly", "\x01\x02"s},  // only the system holds it
      {PROFILE_BOTH, "P", "useronly", "u\0"s},      // only the user holds it
      {PROFILE_USER, "P", "sysonly", "<fail>"},
      {PROFILE_SYSTEM, "P", "useronly", "<fail>"},
      {PROFILE_BOTH, "P", "nowhere", "<fail>"},
      {PROFILE_BOTH, "Nowhere", "both", "<fail>"},
      {PROFILE_SYSTEM, "P", "empty", ""},
      {PROFILE_BOTH, "P", "empty", ""},
      {1, "P", "both", "<fail>"},
      {-3, "P", "both", "<fail>"},
      {PROFILE_SYSTEM, "p", "both", "<fail>"},  // names are case-sensitive
  };
  for (const auto& c : cases)
    EXPECT_EQ(Read(c.selector, c.application, c.key), c.expected) << c.selector << " " << c.key;
}

TEST_F(ProfileStoreTest, KeyListsMergeUserKeysFirstWithoutDuplicates) {
  Use(kSystem, kUser);
  // Every key is followed by a NUL and one more NUL closes the list. For PROFILE_BOTH the user's
  // keys come first in file order, then the system's keys not yet listed, so both appears once, at
  // the user's place.
  EXPECT_EQ(Read(PROFILE_SYSTEM, "P", nullptr), "both\0sysonly\0empty\0\0"s);
  EXPECT_EQ(Read(PROFILE_USER, "P", nullptr), "useronly\0both\0\0"s);
  EXPECT_EQ(Read(PROFILE_BOTH, "P", nullptr), "useronly\0both\0sysonly\0empty\0\0"s);
  EXPECT_EQ(Read(PROFILE_BOTH, "SysApp", nullptr), "a\0\0"s);
  EXPECT_EQ(Read(PROFILE_BOTH, "UserApp", nullptr), "b\0\0"s);
  EXPECT_EQ(Read(PROFILE_USER, "SysApp", nullptr), "");  // absent: size 0, success
  EXPECT_EQ(Read(PROFILE_BOTH, "Nowhere", nullptr), "");
  EXPECT_EQ(Read(5, "P", nullptr), "<fail>");
}

TEST_F(ProfileStoreTest, CapacityBelowTheSizeFailsAndStoresNothing) {
  Use(kSystem, kUser);
  struct {
    const char* key;
    // The exact size: "usr" and its NUL make 4, and the merged key list makes 9 + 5 + 8 + 6 bytes
    // plus the closing NUL, 29.
    uint32_t size;
  } const cases[] = {{"both", 4}, {nullptr, 29}};  // an item, the merged key list
  for (const auto& c : cases) {
    char buffer[64];
    std::memset(buffer, '*', sizeof buffer);
    uint32_t size = c.size - 1;
    EXPECT_FALSE(ReadProfileItem(PROFILE_BOTH, "P", c.key, buffer, &size));
    // On failure the size keeps the capacity passed in; the needed size is not written back, so a
    // caller has to ask for it separately.
    EXPECT_EQ(size, c.size - 1);
    for (char b : buffer) ASSERT_EQ(b, '*');
    size = c.size;
    EXPECT_TRUE(ReadProfileItem(PROFILE_BOTH, "P", c.key, buffer, &size));
    EXPECT_EQ(size, c.size);
    // The exact capacity is enough, and the byte just after the item stays untouched.
    EXPECT_EQ(buffer[c.size], '*');
  }
}

TEST_F(ProfileStoreTest, MissingFilesAreEmptyProfiles) {
  Use(nullptr, kUser);
  EXPECT_EQ(Read(PROFILE_BOTH, "P", "both"), "usr\0"s);
  // For an absent application the list succeeds with no bytes, while asking for a single item
  // fails.
  EXPECT_EQ(Read(PROFILE_SYSTEM, "P", nullptr), "");
  EXPECT_EQ(Read(PROFILE_SYSTEM, "P", "both"), "<fail>");
}

TEST_F(ProfileStoreTest, UnusableProfileFailsEveryReadThatConsultsIt) {
  struct {
    const char* system;
    // Such a case passes no system text, so the path can be pointed at a directory made for it.
    bool directory;  // the system profile path is a directory
    std::string diagnostic;
  } const cases[] = {
      {"[P]\nboth = \"sys\"\nbroken\n", false, "vestril: %s:3: expected = after the name\n"},
      {nullptr, true, "vestril: %s: Is a directory\n"},
  };
  for (const auto& c : cases) {
    Use(c.system, kUser);
    std::string system = system_;
    if (c.directory) {
      system = dir_ + "/sub";
      ASSERT_EQ(mkdir(system.c_str(), 0700), 0);
      // Takes effect because nothing has been read since Use; the path is looked up when the
      // snapshot is taken.
      setenv("VESTRIL_SYSTEM_PROFILE", system.c_str(), 1);
    }
    testing::internal::CaptureStderr();
    // This first read loads the profiles and prints the diagnostic; the failing reads after it
    // have to stay silent, or the captured text would hold more than one line.
    EXPECT_EQ(Read(PROFILE_SYSTEM, "P", "both"), "<fail>");
    EXPECT_EQ(Read(PROFILE_BOTH, "P", "useronly"), "<fail>");  // although the user holds it
    EXPECT_EQ(Read(PROFILE_BOTH, "P", nullptr), "<fail>");
    // A broken system profile does not affect a read that consults the user profile alone.
    EXPECT_EQ(Read(PROFILE_USER, "P", "both"), "usr\0"s);
    EXPECT_EQ(SystemProfileSnapshot(), nullptr);
    std::string expected = c.diagnostic;
    expected.replace(expected.find("%s"), 2, system);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);  // once per run
    // Points back at the ordinary file before the next case.
    setenv("VESTRIL_SYSTEM_PROFILE", system_.c_str(), 1);
  }
}

TEST_F(ProfileStoreTest, BothFilesAreReadOnceAtTheFirstRead) {
  Use(kSystem, kUser);
  EXPECT_EQ(Read(PROFILE_SYSTEM, "P", "both"), "sys\0"s);
  // Both files change, although the read above asked for the system profile only.
  WriteFileBytes(system_, "[P]\nboth = \"new\"\n");
  WriteFileBytes(user_, "[P]\nboth = \"new\"\n");
  EXPECT_EQ(Read(PROFILE_SYSTEM, "P", "both"), "sys\0"s);
  // The user profile was read with the system profile, as one state of both.
  EXPECT_EQ(Read(PROFILE_USER, "P", "both"), "usr\0"s);
}

TEST_F(ProfileStoreTest, UserProfileDefaultsFollowTheEnvironment) {
  // dir_/sub/vestril/user.prf for XDG_CONFIG_HOME, dir_/.config/vestril/user.prf for HOME.
  const std::string xdg_dir = dir_ + "/sub", home_dir = dir_ + "/.config";
  const std::string xdg_file = xdg_dir + "/vestril/user.prf",
                    home_file = home_dir + "/vestril/user.prf";
  // Parents are listed before their children, as mkdir creates one level at a time.
  for (const std::string& d : {xdg_dir, xdg_dir + "/vestril", home_dir, home_dir + "/vestril"})
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  WriteFileBytes(xdg_file, "[P]\nk = \"xdg\"\n");
  WriteFileBytes(home_file, "[P]\nk = \"home\"\n");
  const char* saved_home = std::getenv("HOME");
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  // The text is copied before the variables change; afterwards the getenv pointers serve only to
  // tell whether a variable was set.
  const std::string home = saved_home != nullptr ? saved_home : "";
  const std::string xdg = saved_xdg != nullptr ? saved_xdg : "";

  // The order is VESTRIL_USER_PROFILE, XDG_CONFIG_HOME, HOME, and an empty value counts as unset:
  // with "" for the first two, the file under HOME is read. A path that is set but leads to no
  // file does not fall through, so the last row fails although the XDG file exists. That row
  // relies on this test never calling Use, which would write user_.
  struct {
    const char* user;  // nullptr: unset
    const char* xdg;
    const char* home;
    std::string expected;
  } const cases[] = {
      {nullptr, xdg_dir.c_str(), dir_.c_str(), "xdg\0"s},
      {"", xdg_dir.c_str(), dir_.c_str(), "xdg\0"s},
      {"", nullptr, dir_.c_str(), "home\0"s},
      {"", "", dir_.c_str(), "home\0"s},
      {"", nullptr, nullptr, "<fail>"},  // no user profile: empty
      {"", nullptr, "", "<fail>"},
      {user_.c_str(), xdg_dir.c_str(), dir_.c_str(), "<fail>"},  // set but missing: empty
  };
  // Null removes the variable, whereas "" sets it to an empty value; the table needs both.
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const auto& c : cases) {
    set("VESTRIL_USER_PROFILE", c.user);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    // Forces the next read to look up the path again; otherwise every row would answer from the
    // first row's snapshot.
    DropProfileSnapshots();
    EXPECT_EQ(Read(PROFILE_USER, "P", "k"), c.expected)
        << (c.user ? c.user : "-") << " " << (c.xdg ? c.xdg : "-") << " "
        << (c.home ? c.home : "-");
  }

  set("HOME", saved_home != nullptr ? home.c_str() : nullptr);
  set("XDG_CONFIG_HOME", saved_xdg != nullptr ? xdg.c_str() : nullptr);
}

}  // namespace
