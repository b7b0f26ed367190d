// The profile snapshots behind the profile reads, for the rest of the host
// layer and its tests.
#pragma once

#include <sys/types.h>

#include "platform/profile_file.h"

// The system profile's snapshot, loaded at first use; null when the profile
// is unusable. The spooler reads its configuration here, beside the program's
// own reads.
const ProfileData* SystemProfileSnapshot();

// Forgets both snapshots (and that their diagnostics were printed), so that
// the next read loads the files again. Only tests call it.
void DropProfileSnapshots();

// Which files the system and the user profile are, by device and inode
// number (known false when a profile has no file): the backup file must never
// overwrite the profile store.
struct ProfileFileId {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};
void IdentifyProfileFiles(ProfileFileId ids[2]);
