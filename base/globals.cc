/*
 * Defines the state shared by the program's steps, which starts out zero or null, and the
 * spooler's application names, whose spelling the static assertions compare with spooler_names.h
 * at build time.
 */
#include "base/globals.h"

#include <string_view>

#include "printsys/spooler_names.h"

char* ErrorStrArray[kErrorSlots];
char* TextStrArray[kTextSlots];
char buffer[kScratchSize];
char* queuebuffer;
char* jobname;
char* keynames;
uint16_t fh;

// The spooler's application names, as the program's steps name them.
constexpr char qx_spooler_printer[] = "QX_SPOOLER_PRINTER";
// The extern declarations in globals.h give these constants external linkage.
constexpr char qx_spooler_queue_dd[] = "QX_SPOOLER_QUEUE_DD";
constexpr char qx_spooler_queue_dddata[] = "QX_SPOOLER_QUEUE_DDDATA";
static_assert(std::string_view(qx_spooler_printer) == kPrinterApplication);
static_assert(std::string_view(qx_spooler_queue_dd) == kQueueDriverApplication);
static_assert(std::string_view(qx_spooler_queue_dddata) == kQueueDriverDataApplication);
