#include "base/globals.h"

char* ErrorStrArray[kErrorSlots];
char* TextStrArray[kTextSlots];
char buffer[kScratchSize];
char* queuebuffer;
char* jobname;
char* keynames;
uint16_t fh;

const char qx_spooler_printer[] = "QX_SPOOLER_PRINTER";
const char qx_spooler_queue_dd[] = "QX_SPOOLER_QUEUE_DD";
const char qx_spooler_queue_dddata[] = "QX_SPOOLER_QUEUE_DDDATA";
