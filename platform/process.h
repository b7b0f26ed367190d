// Ending the process.
#pragma once

// Flushes standard output and ends the process with this status.
[[noreturn]] void EndProcess(int status);

// A reader that went away must not kill the program halfway through a
// backup: writes to a broken pipe fail instead.
void IgnoreBrokenPipe();
