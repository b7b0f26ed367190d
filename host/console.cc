#include "host/console.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

#include "text/format.h"
#include "host/host_calls.h"
#include "host/host_config.h"
#include "host/this_process.h"

namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

struct Console {
  bool ready = false;
  int fd = kStandardOutput;
  bool terminal = false;
  iconv_t converter = kNoConverter;  // none: bytes go as they are
  int failure = 0;                   // errno of the first write that lost bytes
  bool in_memory = false;            // kept in pending, never written
  std::string pending;
  bool diagnostics_in_memory = false;  // diagnostic lines kept in diagnostics
  std::string diagnostics;
};

Console console;

// The conversion from code page 850 for a terminal on fd; none for any
// other file. A terminal that itself uses code page 850 gets an identity
// conversion.
iconv_t TerminalConverter(int fd) {
  if (::isatty(fd) != 1) return kNoConverter;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr ? ::iconv_open(codeset, "CP850") : kNoConverter;
}

// Where the text goes and how it is shown there: a terminal gets control
// bytes escaped and, when its character set differs, converted text.
void AttachConsole(int fd) {
  if (console.converter != kNoConverter) ::iconv_close(console.converter);
  console.fd = fd;
  console.terminal = ::isatty(fd) == 1;
  console.converter = TerminalConverter(fd);
}

void PrepareConsole() {
  if (console.ready) return;
  console.ready = true;
  IgnoreWriteSignals();
  std::atexit(ConsoleFlush);
  AttachConsole(kStandardOutput);
}

void WriteAll(int fd, std::string_view bytes) {
  // After a loss nothing more goes to the console's stream: what reached it
  // stays the start of what was printed, never text with a hole in it.
  if (fd == console.fd && console.failure != 0) return;
  while (!bytes.empty()) {
    ssize_t taken = host_calls.write(fd, bytes.data(), bytes.size());
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) {
      // Output closed or gone: prints go on, the loss is kept for ConsoleClose.
      if (fd == console.fd && console.failure == 0) console.failure = taken < 0 ? errno : EIO;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
}

// What a box-drawing character of code page 850 becomes where the terminal's
// character set has none: a single horizontal line '-', a double one '=',
// any other '+'. 0 for any other byte.
char BoxDrawingStandIn(char byte) {
  constexpr char kSingleHorizontal = '\xC4';
  constexpr char kDoubleHorizontal = '\xCD';
  constexpr std::string_view kOtherBoxDrawing =
      "\xB3\xB4\xB9\xBA\xBB\xBC\xBF\xC0\xC1\xC2\xC3\xC5\xC8\xC9\xCA\xCB\xCC\xCE\xD9\xDA";
  if (byte == kSingleHorizontal) return '-';
  if (byte == kDoubleHorizontal) return '=';
  return kOtherBoxDrawing.find(byte) != std::string_view::npos ? '+' : 0;
}

// Code page 850 to the terminal's character set; a box-drawing character it
// cannot show becomes its stand-in, any other byte it cannot show '?'.
std::string ConvertForTerminal(iconv_t converter, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char chunk[256];
  while (in_left > 0) {
    char* out_ptr = chunk;
    size_t out_left = sizeof chunk;
    size_t result = ::iconv(converter, &in, &in_left, &out_ptr, &out_left);
    out.append(chunk, static_cast<size_t>(out_ptr - chunk));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      char stand_in = BoxDrawingStandIn(*in);
      out.push_back(stand_in != 0 ? stand_in : '?');
      ++in;
      --in_left;
    }
  }
  return out;
}

void WriteToTerminal(std::string_view bytes) {
  std::string shown = EscapeControlBytes(bytes, "\t\n");
  if (console.converter != kNoConverter)
    WriteAll(console.fd, ConvertForTerminal(console.converter, shown));
  else
    WriteAll(console.fd, shown);
}

// A terminal, and standard error, get each print at once.
void FlushWhenDue() {
  if (console.terminal || console.fd == kStandardError || console.pending.size() >= kFlushThreshold)
    ConsoleFlush();
}

}  // namespace

void ConsolePrint(const char* format, ...) {
  PrepareConsole();
  va_list args;
  va_start(args, format);
  AppendFormatV(&console.pending, format, args);
  va_end(args);
  FlushWhenDue();
}

void ConsoleWrite(std::string_view bytes) {
  PrepareConsole();
  console.pending.append(bytes);
  FlushWhenDue();
}

bool ConsoleReserve(size_t size) {
  PrepareConsole();
  try {
    console.pending.reserve(console.pending.size() + size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ConsoleFlush() {
  if (console.in_memory || console.pending.empty()) return;
  if (console.terminal)
    WriteToTerminal(console.pending);
  else
    WriteAll(console.fd, console.pending);
  console.pending.clear();
}

void ConsoleUseStandardError() {
  PrepareConsole();
  if (console.fd == kStandardError) return;
  AttachConsole(kStandardError);
  FlushWhenDue();
}

int ConsoleClose() {
  PrepareConsole();
  ConsoleFlush();
  int failure = console.failure;
  if (host_calls.close(console.fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  return failure;
}

bool ConsoleFlushProduct(std::string_view program) {
  PrepareConsole();
  ConsoleFlush();
  int failure = console.failure;
  if (failure == 0 || failure == EPIPE) return true;
  WriteDiagnosticLine({program, ": write error: ", std::strerror(failure)});
  return false;
}

namespace {

// A piece of a diagnostic line: to standard error, or kept for a parent. A
// piece that finds no memory to be kept goes to standard error instead, so
// that no diagnostic is lost.
void WriteDiagnosticPiece(std::string_view piece) {
  if (console.diagnostics_in_memory) {
    try {
      console.diagnostics.append(piece);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  WriteAll(kStandardError, piece);
}

}  // namespace

void WriteDiagnosticLine(std::initializer_list<std::string_view> pieces) {
  char line[256];
  size_t used = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      used += EscapeControlBytesInto(&piece, {}, line + used, sizeof line - used);
      if (!piece.empty()) {
        WriteDiagnosticPiece(std::string_view(line, used));
        used = 0;
      }
    }
  }
  if (used == sizeof line) {
    WriteDiagnosticPiece(std::string_view(line, used));
    used = 0;
  }
  line[used++] = '\n';
  WriteDiagnosticPiece(std::string_view(line, used));
}

std::string ShownOnStandardError(std::string_view text) {
  static bool ready = false;
  static iconv_t converter = kNoConverter;
  if (!ready) {
    ready = true;
    converter = TerminalConverter(kStandardError);
  }
  if (converter == kNoConverter) return std::string(text);
  return ConvertForTerminal(converter, text);
}

void ConsoleKeepInMemory() {
  console.ready = true;
  console.terminal = false;
  console.in_memory = true;
  console.pending.clear();
  console.diagnostics_in_memory = true;
  console.diagnostics.clear();
}

std::string_view ConsoleKeptText() { return console.pending; }

std::string_view ConsoleKeptDiagnostics() { return console.diagnostics; }

int CloseToolConsole(std::string_view program) {
  int failure;
  try {
    failure = ConsoleClose();
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  if (failure != 0) WriteDiagnosticLine({program, ": write error: ", std::strerror(failure)});
  return failure;
}

int FinishTool(std::string_view program, int status, int failed_status) {
  return CloseToolConsole(program) != 0 ? failed_status : status;
}
