// The records of one backup, after the file is open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writes the printer name and device record of printer; returns 0, or 1 when
// the record cannot be fetched (a write failure ends the program instead).
int GetPrinterInfo(const char* printer);

// Writes the queue name and queue record of queue; returns 0 or 1 as above.
int GetQueueInfo(const char* queue);

// The profile that holds the item with a size other than 0, PROFILE_SYSTEM
// first, with *size set; 0 when neither does.
int32_t QueryProfileSize(const char* application, const char* key, uint32_t* size);

// Writes every record of the backup in order; raises the sequence's errors.
// quotient is the major version number divided by 10.
void BackupPrinter(const std::string& printer, const std::string& queue, const std::string& driver,
                   uint32_t quotient);

// The printer-properties application of printer and driver as the backup
// sequence names it for quotient: the driver alone for 1, else
// "QX_DD_printer,driver".
std::string PrinterPropertiesApplication(std::string_view printer, std::string_view driver,
                                         uint32_t quotient);
