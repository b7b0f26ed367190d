#include "base/error.h"

#include <new>

#include "base/cleanup.h"
#include "base/globals.h"
#include "base/messages.h"
#include "host/console.h"
#include "text/format.h"
#include "host/process.h"

uint16_t raised_error = 0;

namespace {

bool KnownError(int number) { return number >= kErrPrinterNotFound && number <= kLastErrorNumber; }

}  // namespace

std::string ErrorLine(int number) {
  std::string line;
  if (KnownError(number))
    AppendFormat(&line, Message(kMsgErrorLine), number, ErrorStrArray[number - 1]);
  else
    AppendFormat(&line, Message(kMsgUnknownErrorLine), number);
  return line;
}

std::string ErrorLineText(int number) {
  if (KnownError(number)) return ErrorStrArray[number - 1];
  std::string line = ErrorLine(number);
  return line.substr(line.find(": ") + 2);
}

void RaiseError(uint16_t number, const ErrorDetail& detail) {
  raised_error = number;
  if (number >= kErrPrinterNotFound && number <= kLastErrorNumber)
    ConsolePrint(Message(kMsgErrorLine), number, ErrorStrArray[number - 1]);
  else
    ConsolePrint(Message(kMsgUnknownErrorLine), number);
  ConsolePrint("\n");
  // The error line comes first where both streams reach one screen.
  ConsoleFlush();
  // A shortage while the detail is told must not raise a second error.
  std::set_new_handler(nullptr);
  WriteErrorDetail(detail);
  TermPgm();
  EndProcess(1);
}

void ReportOutOfMemory() {
  // A second shortage while the line is printed throws: no loop.
  std::set_new_handler(nullptr);
  __ERR(1, kErrNoMemory, OutOfMemory());
}
