#include "backup/backup_sequence.h"

int GetPrinterInfo(const char*) { return 1; }
int GetQueueInfo(const char*) { return 1; }
int32_t QueryProfileSize(const char*, const char*, uint32_t*) { return 0; }
void BackupPrinter(const std::string&, const std::string&, const std::string&, uint32_t) {}
