// A progress line kept up to date on standard error while it is a terminal,
// for the tools that work through many pairs or backups; nothing at all
// where standard error is not a terminal.
#pragma once

#include <cstddef>
#include <string_view>

struct ProgressLine {
  bool on = false;  // standard error is a terminal
  bool shown = false;  // something is on the terminal
  long long shown_at = 0;
  const char* what = "";  // the step under way, as BeginProgressStep names it
  size_t done = 0, total = 0;
};

// Turns the line on when standard error is a terminal.
void OpenProgressLine(ProgressLine* line);

// Whether the line is on and due to be shown again (at once when now, else
// at most every 100 ms); notes the time when it is.
bool ProgressDue(ProgressLine* line, bool now);

// Shows text as the line, in place of what it showed.
void ShowProgressText(ProgressLine* line, std::string_view text);

// Begins a step of total items, shown at once as "WHAT N of TOTAL", then
// again when due and when the last is done. Here and below, a null line is
// no line.
void BeginProgressStep(ProgressLine* line, const char* what, size_t total);

// One more item of the step done; line may be null.
void StepProgress(ProgressLine* line);

// Shows what as the line at once (a step that has no count).
void ShowProgressStep(ProgressLine* line, const char* what);

// Clears the line from the terminal (for output to follow it).
void ClearProgressLine(const ProgressLine& line);
