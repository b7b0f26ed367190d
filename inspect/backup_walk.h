// Checking a backup as it is read from a BackupInput, a record at a time,
// with the checks of backup_check.h. What it holds is bounded by the largest
// record, whatever the file's size.
#pragma once

#include <string>

#include "backup/backup_check.h"
#include "host/bounded_reader.h"

struct BackupWalk {
  explicit BackupWalk(BackupInput* from) : input(from) {}

  BackupInput* input;
  BackupCheck check;
  // The records before the keys, as read: their views last as long as the walk.
  std::string held[kFixedRecordCount];
};

enum WalkStep {
  kWalkRecord,      // *checked holds the next record
  kWalkEnd,         // the file is a finished backup of *size bytes
  kWalkFault,       // *fault holds the first fault (a file too large among them)
  kWalkUnreadable,  // *failure holds the system's error number of the read
};

// Reads and checks the next record. The views of a key record last until the
// next call, those of the records before the keys as long as the walk.
WalkStep NextBackupRecord(BackupWalk* walk, CheckedRecord* checked, uint64_t* size,
                          BackupFault* fault, int* failure);

// Checks every record to the end of the input, as InspectBackup does a file
// in memory. The summary gets the records before the keys (views into walk),
// and, at the end, the size, the record count and the keys' source; the keys
// themselves are not kept. Returns kWalkEnd, kWalkFault or kWalkUnreadable.
WalkStep CheckBackupInput(BackupWalk* walk, BackupSummary* summary, BackupFault* fault,
                          int* failure);
