/*
 * Readies both snapshots, then calls IndexQueuePrinters if the system profile is usable.
 */
#include "printsys/profile_snapshots.h"

#include "printsys/spooler.h"

void LoadProfileSnapshots(ProfileUse uses[2]) {
  LoadSharedSnapshots(uses);
  // Needs uses[0] filled above; an unusable user profile doesn't prevent it.
  if (uses[0].usable) IndexQueuePrinters();
}

void InstallProfileSnapshots(const ProfileSource sources[2], ProfileUse uses[2]) {
  InstallSharedSnapshots(sources, uses);
  if (uses[0].usable) IndexQueuePrinters();
}
