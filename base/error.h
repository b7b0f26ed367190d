// The one error path.
#pragma once

#include <cstdint>

// With a condition of 0, returns. Otherwise prints the error line of number
// ("Error #NN: text", or the unknown-error form beyond the known numbers),
// calls TermPgm and ends the process with status 1.
void __ERR(int condition, uint16_t number);

// While the catalogue is loaded, memory that the language's own allocations
// (strings, tables) cannot get ends the run as a failed allocation of the
// program's buffers does: error 5. InitPgm installs it, TermPgm removes it.
void ReportOutOfMemory();
