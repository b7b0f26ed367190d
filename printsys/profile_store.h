// The profile snapshots behind the profile reads, for the rest of the host
// layer and its tests.
#pragma once

#include <cstdint>
#include <string>

#include "printsys/profile_index.h"
#include "printsys/profile_notes.h"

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

// Forgets both snapshots (and that their diagnostics were printed), so that
// the next read loads the files again. Only tests call it.
void DropProfileSnapshots();

// The paths of the system and the user profile (empty when there is no user
// profile): the backup file must never overwrite the profile store.
void ProfileFilePaths(std::string paths[2]);

// The largest profile file that is read, in bytes: a larger one, or one
// without a size that goes on past it, makes its profile unusable ("File too
// large"). Only the test seam lowers it, so that a test gives up on an
// endless file at once.
extern uint64_t profile_file_limit;
