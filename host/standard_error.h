// Standard error as it is, beside the console's text.
#pragma once

#include <string_view>

// Whether standard error is a terminal, and writing bytes there as they are.
bool StandardErrorIsTerminal();
void WriteStandardError(std::string_view bytes);
