// Validation of the printer and queue named on the command line.
#pragma once

#include <string>

// Checks that printer is defined, that queue (or its default queue, when queue
// is empty, which then fills it in) belongs to it, and that the queue's driver
// is one of the printer's drivers; sets driver. Returns only when all hold;
// raises errors 1, 2, 3, 19 or 20 otherwise.
void CheckPrinterQueue(const char* printer, std::string& queue, std::string& driver);
