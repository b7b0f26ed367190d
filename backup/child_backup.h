// One backup in a forked child: the program's own steps on the snapshots the
// parent holds, the backup file kept in memory and handed back whole. The
// engine that backs up many pairs runs one per pair, and so proves the
// restore's new profiles.
#pragma once

#include "host/child.h"

// Starts a child that runs InitPgm, RunBackup(printer_arg, path) and TermPgm;
// path is only named in the success line, nothing is opened there. Collect it
// with CollectChild: outcome->status is the program's exit status (0 or 1),
// outcome->text its standard output less the banner, outcome->file the
// backup's bytes (those written before an error, after one), and
// BackupErrorNumber tells the error it raised. Returns false when the child
// cannot be started (outcome->end kNotStarted).
bool StartBackupInChild(const char* printer_arg, const char* path, ChildRun* run,
                        ChildOutcome* outcome);

// StartBackupInChild, then CollectChild.
void BackupInChild(const char* printer_arg, const char* path, ChildOutcome* outcome);

// The error number a backup's child raised before it ended; 0 when it raised
// none (it finished, or ended another way).
int BackupErrorNumber(const ChildOutcome& outcome);
