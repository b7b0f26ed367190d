// The profile snapshots behind the profile reads, for the rest of the host
// layer and its tests.
#pragma once

#include "platform/profile_file.h"

// The system profile's snapshot, loaded at first use; null when the profile
// is unusable. The spooler reads its configuration here, beside the program's
// own reads.
const ProfileData* SystemProfileSnapshot();

// Forgets both snapshots (and that their diagnostics were printed), so that
// the next read loads the files again. Only tests call it.
void DropProfileSnapshots();
