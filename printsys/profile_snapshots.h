// The two profile snapshots taken at once, from the files or from given
// texts, for a tool that reads the profiles many times from one snapshot
// (each read, also in a forked child, answering from it).
#pragma once

#include "printsys/profile_store.h"

// Loads both snapshots from their files now, as the first read would, and
// builds every lookup table, so that later reads neither parse nor build in
// this process or in any child forked from it. A snapshot loaded or
// installed already is kept (a read that loaded it printed its diagnostic
// then, if any). Fills uses[0] for the system profile and
// uses[1] for the user profile. Prints nothing: the caller tells an unusable
// profile itself, and no later read prints it either.
void LoadProfileSnapshots(ProfileUse uses[2]);

// Replaces both snapshots by sources[0] (system) and sources[1] (user), as
// if the files had held those texts, indexed as LoadProfileSnapshots does;
// fills uses as it does. The texts are copied.
void InstallProfileSnapshots(const ProfileSource sources[2], ProfileUse uses[2]);
