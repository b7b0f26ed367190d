// Standard output. Bytes are code page 850; on a terminal with another
// character set they are converted, elsewhere written unchanged. Results are
// not reported: a closed or broken output never stops the program.
#pragma once

#include <string_view>

// Formatted print; format is a catalogue text or a literal of the program.
void ConsolePrint(const char* format, ...);

// Writes what is buffered; called before the process ends.
void ConsoleFlush();

// From now on the text is kept in memory, unconverted, and never written:
// for a forked child that hands its text back. Text buffered before is
// dropped (a parent flushes before it forks).
void ConsoleKeepInMemory();

// The text printed since ConsoleKeepInMemory.
std::string_view ConsoleKeptText();
