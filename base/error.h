// The one error path.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/error_detail.h"

// With a condition of 0, returns. Otherwise prints the error line of number
// ("Error #NN: text", or the unknown-error form beyond the known numbers) on
// standard output, then the detail on standard error ("vestril: ...", none
// for an empty detail), calls TermPgm and ends the process with status 1.
[[noreturn]] void RaiseError(uint16_t number, const ErrorDetail& detail);

// The number RaiseError was given last in this process; 0 before any.
extern uint16_t raised_error;

// The error line of number as RaiseError prints it, without its line end,
// and the text behind its "Error #NN: ". The catalogue must be loaded.
std::string ErrorLine(int number);
std::string ErrorLineText(int number);

inline void __ERR(int condition, uint16_t number) {
  if (condition != 0) [[unlikely]]
    RaiseError(number, ErrorDetail());
}

// make_detail is one of the makers of error_detail.h; it runs only when the
// condition holds.
template <typename Maker>
requires std::is_invocable_r_v<ErrorDetail, Maker>
inline void __ERR(int condition, uint16_t number, Maker make_detail) {
  if (condition != 0) [[unlikely]]
    RaiseError(number, make_detail());
}

// While the catalogue is loaded, memory that the language's own allocations
// (strings, tables) cannot get ends the run as a failed allocation of the
// program's buffers does: error 5. InitPgm installs it, TermPgm removes it.
void ReportOutOfMemory();
