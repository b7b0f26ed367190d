// How the restore shows names and paths in its lines.
#pragma once

#include <string>
#include <string_view>

// text with control bytes, tab and '\' as \xHH (lower-case hex), so that a
// tab-separated line always has its fields and a line stays one line.
std::string ShownName(std::string_view text);
