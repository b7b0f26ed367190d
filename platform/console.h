// Standard output. Bytes are code page 850; on a terminal with another
// character set they are converted, elsewhere written unchanged. Results are
// not reported: a closed or broken output never stops the program.
#pragma once

// Formatted print; format is a catalogue text or a literal of the program.
void ConsolePrint(const char* format, ...);

// Writes what is buffered; called before the process ends.
void ConsoleFlush();
