#include "engine/progress_line.h"

#include <string>

#include "host/clock.h"
#include "host/standard_error.h"
#include "text/format.h"

namespace {

constexpr int kProgressMilliseconds = 100;

void ShowStep(ProgressLine* line, bool now) {
  if (!ProgressDue(line, now)) return;
  std::string text;
  AppendFormat(&text, "%s %zu of %zu", line->what, line->done, line->total);
  ShowProgressText(line, text);
}

}  // namespace

void OpenProgressLine(ProgressLine* line) { line->on = StandardErrorIsTerminal(); }

bool ProgressDue(ProgressLine* line, bool now) {
  if (!line->on) return false;
  long long at = MonotonicMilliseconds();
  if (!now && at - line->shown_at < kProgressMilliseconds) return false;
  line->shown_at = at;
  return true;
}

void ShowProgressText(ProgressLine* line, std::string_view text) {
  if (!line->on) return;
  line->shown = true;
  std::string shown = "\r";
  shown += text;
  shown += "\x1b[K";
  WriteStandardError(shown);
}

void BeginProgressStep(ProgressLine* line, const char* what, size_t total) {
  if (line == nullptr) return;
  line->what = what;
  line->done = 0;
  line->total = total;
  ShowStep(line, true);
}

void ShowProgressStep(ProgressLine* line, const char* what) {
  if (line != nullptr && ProgressDue(line, true)) ShowProgressText(line, what);
}

void StepProgress(ProgressLine* line) {
  if (line == nullptr || !line->on) return;
  ++line->done;
  ShowStep(line, line->done == line->total);
}

void ClearProgressLine(const ProgressLine& line) {
  if (line.on && line.shown) WriteStandardError("\r\x1b[K");
}
