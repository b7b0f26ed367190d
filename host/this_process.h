// What a tool asks of its own process: its id, the CPUs it may use, an end
// when its parent ends, the signals of a failed write.
#pragma once

// This process's id.
int CurrentProcessId();

// This process gets SIGTERM when parent, the process that started it, ends,
// so that a helper never outlives a run that was killed, and still removes
// the files it listed for removal (temporary_files.h).
void EndWithParent(int parent);

// The CPUs this process may run on; at least 1.
int UsableCpuCount();

// A reader that went away or a file size limit must not kill the program
// halfway through a backup: such writes fail instead, and are reported.
void IgnoreWriteSignals();
