// Release of everything the program holds.
#pragma once

// Releases the message texts, keynames, jobname and queuebuffer, and
// discards the backup file when fh is not 0 (a backup that did not finish:
// the file it replaces keeps its content). Leaves the
// pointers and fh as they are: the process ends right after.
void TermPgm();
