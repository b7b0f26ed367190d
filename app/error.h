// The one error path.
#pragma once

#include <cstdint>

// With a condition of 0, returns. Otherwise prints the error line of number
// ("Error #NN: text", or the unknown-error form beyond the known numbers),
// calls TermPgm and ends the process with status 1.
void __ERR(int condition, uint16_t number);
