// Ending the process.
#pragma once

// Flushes standard output and ends the process with this status.
[[noreturn]] void EndProcess(int status);

// A reader that went away or a file size limit must not kill the program
// halfway through a backup: such writes fail instead, and are reported.
void IgnoreWriteSignals();
