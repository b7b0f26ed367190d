// The profile snapshots behind the profile reads, for the rest of the print
// system and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/files.h"
#include "printsys/profile_index.h"
#include "printsys/profile_notes.h"

// Whether a profile can be read, and why not.
struct ProfileUse {
  bool usable = false;
  std::string path;  // the profile's file; empty when no user profile can be located
  // Unusable: "PATH:LINE: REASON" or "PATH: REASON", its bytes as they are
  // (WriteDiagnosticLine escapes them for standard error).
  std::string diagnostic;
};

// Where each profile stands in every pair of them (paths, sources, uses, a
// restore plan's arrays): the system profile first.
inline constexpr int kSystemProfileAt = 0;
inline constexpr int kUserProfileAt = 1;

// A profile's text as its file would hold it.
struct ProfileSource {
  std::string_view path;  // named in diagnostics
  std::string_view text;
  bool exists = true;  // false: there is no file, an empty profile (text unread)
};

// The system profile's snapshot, loaded at first use; null when the profile
// is unusable. The spooler reads its configuration here, beside the program's
// own reads (lookups update the index's lookup state).
ProfileIndex* SystemProfileSnapshot();

// The user or the system profile's snapshot, loaded at first use; null when
// the profile is unusable. *file_missing tells whether its file does not
// exist (or, for the user profile, no path is set).
ProfileIndex* ProfileSnapshotOf(ProfileFile profile, bool* file_missing);

// Changes whenever a snapshot is loaded, installed or dropped: what was
// derived from the old one is stale.
uint64_t ProfileSnapshotGeneration();

// Forgets both snapshots (and that their diagnostics were printed), their
// memory released at once, so that the next read loads the files again.
void DropProfileSnapshots();

// LoadProfileSnapshots and InstallProfileSnapshots (profile_snapshots.h)
// without the spooler's tables: the snapshots alone, shared as they say.
void LoadSharedSnapshots(ProfileUse uses[2]);
void InstallSharedSnapshots(const ProfileSource sources[2], ProfileUse uses[2]);

// The paths of the system and the user profile (empty when there is no user
// profile): the backup file must never overwrite the profile store.
void ProfileFilePaths(std::string paths[2]);

// The files a backup file must never be (OpenOutputFile): the system and
// the user profile, each with the reason a refusal names.
void ProfilesKeptFromOutput(KeptFile files[kKeptFiles]);

// The largest profile file that is read, in bytes: a larger one, or one
// without a size that goes on past it, makes its profile unusable ("File too
// large"). Only the test seam lowers it, so that a test gives up on an
// endless file at once.
extern uint64_t profile_file_limit;

// The profile reads behind the print-call table (print_calls.h), as
// ReadProfileItemSize and ReadProfileItem (profile.h) answer them.
int ReadProfileItemSizeDirect(int32_t selector, const char* application, const char* key,
                              uint32_t* size);
int ReadProfileItemDirect(int32_t selector, const char* application, const char* key, void* buffer,
                          uint32_t* size);
