// Ending the process.
#pragma once

// Flushes standard output and ends the process with this status.
[[noreturn]] void EndProcess(int status);
