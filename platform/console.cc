/*
 * Gathers printed text in one pending buffer and writes it to standard output, converted from code
 * page 850 when a terminal converter is open. The first print sets the console up; prints flush at
 * once on a terminal, otherwise when the buffer reaches the threshold. In memory mode the buffer
 * is kept and flushing does nothing.
 */
#include "platform/console.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/format.h"
#include "platform/host_config.h"
#include "platform/process.h"

namespace {

constexpr int kStandardOutput = 1;

struct Console {
  bool ready = false;
  bool terminal = false;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);  // none: bytes go as they are
  bool in_memory = false;                             // kept in pending, never written
  std::string pending;
};

Console console;

void PrepareConsole() {
  if (console.ready) return;
  console.ready = true;
  IgnoreWriteSignals();
  // Writes text still below the threshold at a normal exit; after EndProcess it finds the buffer
  // already empty.
  std::atexit(ConsoleFlush);
  console.terminal = ::isatty(kStandardOutput) == 1;
  if (!console.terminal) return;
  std::setlocale(LC_CTYPE, "");
  // A terminal that itself uses code page 850 gets an identity conversion.
  const char* codeset = ::nl_langinfo(CODESET);
  // A failed iconv_open returns the same -1 that marks no converter, so bytes then go out
  // unconverted.
  if (codeset != nullptr) console.converter = ::iconv_open(codeset, "CP850");
}

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t taken = ::write(kStandardOutput, bytes.data(), bytes.size());
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) return;  // output closed or gone: prints are not checked
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
}

// Code page 850 to the terminal's character set; a byte it cannot show
// becomes '?'.
std::string ConvertForTerminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char chunk[256];
  while (in_left > 0) {
    char* out_ptr = chunk;
    size_t out_left = sizeof chunk;
    size_t result = ::iconv(console.converter, &in, &in_left, &out_ptr, &out_left);
    out.append(chunk, static_cast<size_t>(out_ptr - chunk));
    // E2BIG only means chunk is full: iconv has advanced in and in_left, and the next pass takes
    // the rest. Other errors stop at the offending byte, which must be skipped or the loop would
    // not end.
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back('?');
      ++in;
      --in_left;
    }
  }
  return out;
}

}  // namespace

void ConsolePrint(const char* format, ...) {
  PrepareConsole();
  va_list args;
  va_start(args, format);
  AppendFormatV(&console.pending, format, args);
  va_end(args);
  if (console.terminal || console.pending.size() >= kFlushThreshold) ConsoleFlush();
}

void ConsoleFlush() {
  if (console.in_memory || console.pending.empty()) return;
  if (console.converter != reinterpret_cast<iconv_t>(-1))
    WriteAll(ConvertForTerminal(console.pending));
  else
    WriteAll(console.pending);
  console.pending.clear();
}

void ConsoleKeepInMemory() {
  // Keeps a later print from running PrepareConsole, which could set terminal again.
  console.ready = true;
  console.terminal = false;
  console.in_memory = true;
  console.pending.clear();
}

std::string_view ConsoleKeptText() { return console.pending; }
