// Loading the message catalogue.
#pragma once

// Loads the 41 texts into ErrorStrArray and TextStrArray. Returns only when
// all are loaded; otherwise it releases what it holds and ends the process
// with status 1.
void InitPgm();
