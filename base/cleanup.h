// Release of everything the program holds.
#pragma once

// Releases the message texts, keynames, jobname and queuebuffer, and closes
// the backup file when fh is not 0 (not looking at the result). Leaves the
// pointers and fh as they are: the process ends right after.
void TermPgm();
