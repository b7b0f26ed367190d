#include "config/check_printer_queue.h"

#include "app/error.h"
#include "app/messages.h"

void CheckPrinterQueue(const char*, std::string&, std::string&) {
  __ERR(1, kErrPrinterNotFound);
}
