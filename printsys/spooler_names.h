// The applications of the system profile that the spooler reads, and the
// prefix of a printer-properties application's name.
#pragma once

// Printer definitions, by printer.
inline constexpr char kPrinterApplication[] = "QX_SPOOLER_PRINTER";
// Queue descriptors, by queue.
inline constexpr char kQueueApplication[] = "QX_SPOOLER_QUEUE";
// Queue driver values (a driver name and one byte more), by queue.
inline constexpr char kQueueDriverApplication[] = "QX_SPOOLER_QUEUE_DD";
// Queue driver data, by queue.
inline constexpr char kQueueDriverDataApplication[] = "QX_SPOOLER_QUEUE_DDDATA";
// "QX_DD_printer,driver": the printer properties of a printer with a driver.
inline constexpr char kPrinterPropertiesPrefix[] = "QX_DD_";
