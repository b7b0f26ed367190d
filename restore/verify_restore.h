// Proving a restore before it is written: the backup program's own check and
// backup sequence run on the new profile texts, in a forked child each, and
// what they write must equal each restored backup record for record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "printsys/profile_snapshots.h"
#include "engine/backup_set.h"
#include "engine/pair_engine.h"
#include "engine/progress_line.h"

// The most workers that verify at once.
inline constexpr size_t kMostVerifyingWorkers = 16;

// Compares a backup made on the new profiles with the one restored, on the
// decoded fields. The restored names stand for the backup's own, and the
// queue record's printer list may differ. Returns an empty text when they
// agree, else which record differs first and in what.
std::string FirstDifference(const RestoreBackup& restored, const BackupSummary& made);

// Installs sources (system, user) as the profile snapshots and backs up every
// restored printer and queue from them. True when each backup succeeds and
// agrees with its restored backup; else false with *failure naming the
// backup and the first record that differs, or why the backup failed. The
// backups are made by engine's workers when it has any (forked earlier, when
// the process was small), else by workers forked now. Each backup proven is
// a step of progress (which may be null).
bool VerifyRestore(const std::vector<std::unique_ptr<RestoreBackup>>& backups,
                   const ProfileSource sources[2], std::string* failure,
                   PairEngine* engine = nullptr, ProgressLine* progress = nullptr);
