// The steps of one backup, as the program runs them and as a child backup
// runs them: the same code on both roads.
#pragma once

#include <cstdint>

// Splits printer_arg at its first '.' into printer and queue, checks them
// (CheckPrinterQueue), prints the progress lines, writes the backup to path
// (opened, the backup sequence, closed) and prints the success line naming
// path. Returns only after a finished backup; every failure ends the process
// through __ERR. TermPgm is left to the caller.
void RunBackup(const char* printer_arg, const char* path);

// The host's major version number divided by 10, as the backup names the
// printer-properties application with it; a version that cannot be read
// gives a quotient other than 1.
uint32_t HostVersionQuotient();
