// Support shared by the fuzz targets: the program's steps run in-process, so
// the end of the process becomes an exception, and the profiles come from
// the fuzz input.
#pragma once

#include <string>
#include <string_view>

// Thrown where the program would end its process.
struct ProcessEnded {
  int status;
};

// Once per fuzzer: standard output to /dev/null, the end of the process
// routed to ProcessEnded, a fixed random source, profile paths in a private
// temporary folder.
void PrepareFuzzing();

// The fuzz input as a profile pair: the system profile up to the first NUL,
// the user profile after it (none when there is no NUL).
struct ProfilePair {
  std::string_view system;
  std::string_view user;
  bool has_user = false;
};
ProfilePair SplitProfiles(std::string_view input);

// Writes bytes as the whole file at path (mode 0600), or aborts the fuzzer.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Makes the next profile read see exactly these files. The snapshots are
// loaded here with standard error silenced, so that a malformed profile's
// one diagnostic line does not flood the fuzzer's log.
void InstallProfiles(const ProfilePair& profiles);

// Runs step; returns -1 when it returned, else the status it ended with.
template <typename Step>
int RunToEnd(Step step) {
  try {
    step();
    return -1;
  } catch (const ProcessEnded& ended) {
    return ended.status;
  }
}

// Puts the program's globals back to their state at start, after TermPgm has
// released what they held.
void ResetProgramState();

// Aborts (a finding) when condition is false.
void Require(bool condition, const char* what);
