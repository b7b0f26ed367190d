/*
 * Runs the program's code inside the fuzzer's process by swapping entries of host_calls and
 * feeding it profile files from disk. PrepareFuzzing has to come first: it fills the path strings
 * below, which InstallProfiles uses for each input. SplitProfiles cuts an input into the pair that
 * InstallProfiles takes, and ResetProgramState clears the globals between runs.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/globals.h"
#include "host/host_calls.h"
#include "printsys/profile.h"
#include "printsys/profile_store.h"

namespace {

std::string folder;
std::string system_path;
std::string user_path;

// The temporary folder goes with the fuzzer, whatever its last input made.
void RemoveFolder() {
  for (const char* name : {"/system.prf", "/user.prf", "/system.prf.backup"})
    ::unlink((folder + name).c_str());
  ::rmdir(folder.c_str());
}

[[noreturn]] void ThrowProcessEnded(int status) { throw ProcessEnded{status}; }

// The same bytes at every run, so that a finding replays with the hash keyed
// as when it was found.
ssize_t FixedRandom(void* buffer, size_t length, unsigned) {
  // The store keeps the low byte: i = 0 gives 0x5D, i = 1 gives 0x5D ^ 0x25 = 0x78.
  for (size_t i = 0; i < length; ++i) static_cast<unsigned char*>(buffer)[i] = 0x5D ^ (i * 37);
  return static_cast<ssize_t>(length);
}

}  // namespace

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0, "cannot create a file");
  while (!bytes.empty()) {
    ssize_t taken = ::write(fd, bytes.data(), bytes.size());
    // A write may take fewer bytes than asked, and the loop sends the rest. Zero counts as
    // failure, or the loop would never end.
    Require(taken > 0, "cannot write a file");
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
  ::close(fd);
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void PrepareFuzzing() {
  static bool done = false;
  if (done) return;
  done = true;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Require(null >= 0 && ::dup2(null, 1) == 1, "cannot silence standard output");
  ::close(null);
  host_calls.end_process = ThrowProcessEnded;
  host_calls.getrandom = FixedRandom;
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  folder = std::string(base) + "/vestril-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so the two profile paths can only be built after it.
  Require(::mkdtemp(folder.data()) != nullptr, "cannot make a temporary folder");
  std::atexit(RemoveFolder);
  system_path = folder + "/system.prf";
  user_path = folder + "/user.prf";
  ::setenv("VESTRIL_SYSTEM_PROFILE", system_path.c_str(), 1);
  ::setenv("VESTRIL_USER_PROFILE", user_path.c_str(), 1);
}

ProfilePair SplitProfiles(std::string_view input) {
  ProfilePair pair;
  size_t nul = input.find('\0');
  // Without a NUL, nul is npos and substr takes the whole input. A NUL as the last byte gives an
  // empty user profile, which is still written as a file.
  pair.system = input.substr(0, nul);
  if (nul != std::string_view::npos) {
    pair.user = input.substr(nul + 1);
    pair.has_user = true;
  }
  return pair;
}

void InstallProfiles(const ProfilePair& profiles) {
  WriteWholeFile(system_path, profiles.system);
  if (profiles.has_user)
    WriteWholeFile(user_path, profiles.user);
  else
    ::unlink(user_path.c_str());
  DropProfileSnapshots();
  // Flushing before and after the swap keeps earlier text on the real standard error and the
  // diagnostic in /dev/null.
  std::fflush(stderr);
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 2);
  uint32_t size;
  ReadProfileItemSize(PROFILE_BOTH, "", nullptr, &size);  // loads both snapshots
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(null);
}

void ResetProgramState() {
  for (char*& text : ErrorStrArray) text = nullptr;
  for (char*& text : TextStrArray) text = nullptr;
  queuebuffer = nullptr;
  jobname = nullptr;
  keynames = nullptr;
  fh = 0;
  std::memset(buffer, 0, sizeof buffer);
}
