// Standard output. Bytes are code page 850; on a terminal control bytes are
// shown as escapes and, where its character set differs, the text is
// converted; into a file or a pipe every byte goes unchanged. Prints report
// nothing: a closed or broken output never stops the program, and after its
// first failed write nothing more is written to it. A program that must fail
// when its output was lost asks ConsoleClose.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Formatted print; format is a catalogue text or a literal of the program.
void ConsolePrint(const char* format, ...);

// Prints bytes as they are, NUL bytes included.
void ConsoleWrite(std::string_view bytes);

// Makes room in the console's buffer for size more bytes, so that printing
// them later needs no memory (a report printed after a change that cannot
// be undone). False when the memory cannot be had.
bool ConsoleReserve(size_t size);

// Writes what is buffered; called before the process ends.
void ConsoleFlush();

// From now on, this run's console text (what is buffered included) goes to
// standard error, shown as on a terminal when that is one. For a backup file
// that is standard output itself, whose bytes the text must not mix with.
void ConsoleUseStandardError();

// Writes what is buffered and closes the console's stream. Returns 0 when
// every byte printed reached it and the close succeeded, else the system's
// error number of the first failure. Nothing may be printed afterwards.
int ConsoleClose();

// ConsoleClose for a tool's last step: a shortage while it writes counts as
// ENOMEM, and a failure is one line "PROGRAM: write error: REASON" on
// standard error. Returns what ConsoleClose returns.
int CloseToolConsole(std::string_view program);

// A tool's every exit: the console closed as CloseToolConsole closes it;
// status, or failed_status when the output did not arrive whole.
int FinishTool(std::string_view program, int status, int failed_status);

// Writes what is buffered of output that is the product (a listing): true
// when every byte printed reached it, or when its reader went away (EPIPE:
// the run ends quietly, as a reader that stops early asks). Otherwise false,
// after one line "PROGRAM: write error: REASON" on standard error.
bool ConsoleFlushProduct(std::string_view program);

// One line on standard error: the pieces, their control bytes escaped as
// EscapeControlBytes does (format.h), then a line feed. Allocates nothing
// (but in a console kept in memory, which keeps the line); the result is not
// reported.
void WriteDiagnosticLine(std::initializer_list<std::string_view> pieces);

// Code page 850 text (a name) as standard error shows it: where standard
// error is a terminal whose character set is not code page 850, converted as
// the console converts its own text; elsewhere unchanged. Control bytes stay
// as they are, for WriteDiagnosticLine to escape.
std::string ShownOnStandardError(std::string_view text);

// From now on the text is kept in memory, unconverted, and never written,
// and so are the diagnostic lines: for a forked child that hands both back.
// Text buffered before is dropped (a parent flushes before it forks).
void ConsoleKeepInMemory();

// The text printed since ConsoleKeepInMemory.
std::string_view ConsoleKeptText();

// The diagnostic lines written since ConsoleKeepInMemory, each with its line
// feed.
std::string_view ConsoleKeptDiagnostics();
