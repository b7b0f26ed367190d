// vestril-inspect: checks a backup file and shows what it holds. Reads the
// file only; never changes it.
#include <new>
#include <string>
#include <string_view>

#include "inspect/backup_check.h"
#include "inspect/summary_json.h"
#include "inspect/summary_text.h"
#include "platform/backup_reader.h"
#include "platform/console.h"

namespace {

constexpr int kExitValid = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUnreadable = 2;  // also a wrong command line

constexpr char kUsage[] = "Usage: vestril-inspect FILE [--json]\n";

int Usage(int status) {
  ConsolePrint("%s", kUsage);
  return status;
}

int ReportUnreadable(const char* path, const char* reason, bool json) {
  if (json)
    ConsolePrint("%s",
                 FormatReadFailureJson(std::string("can't read the file: ") + reason).c_str());
  else
    ConsolePrint("%s: can't read the file: %s\n", path, reason);
  return kExitUnreadable;
}

int Inspect(const char* path, bool json) {
  std::string bytes;
  int failure = ReadBackupFile(path, kMaxBackupFileSize, &bytes);
  BackupSummary summary;
  BackupFault fault;
  if (failure == kReadTooLarge) {
    // No position field can name an offset this far into the file.
    fault.offset = kMaxBackupFileSize;
    fault.reason = "file is larger than any backup can be";
  } else if (failure != 0) {
    return ReportUnreadable(path, ReadFailureText(failure), json);
  } else if (InspectBackup(bytes, &summary, &fault)) {
    ConsolePrint(
        "%s", json ? FormatSummaryJson(summary).c_str() : FormatSummaryText(path, summary).c_str());
    return kExitValid;
  }
  ConsolePrint("%s", json ? FormatFaultJson(fault).c_str() : FormatFaultText(path, fault).c_str());
  return kExitDamaged;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool json = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!options_done && argument == "--json") {
      json = true;
    } else if (!options_done && (argument == "--help" || argument == "-h")) {
      return Usage(kExitValid);
    } else if (!options_done && argument == "--") {
      options_done = true;
    } else if (!options_done && argument.size() > 1 && argument[0] == '-') {
      return Usage(kExitUnreadable);
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return Usage(kExitUnreadable);
    }
  }
  if (path == nullptr) return Usage(kExitUnreadable);
  try {
    return Inspect(path, json);
  } catch (const std::bad_alloc&) {
    return ReportUnreadable(path, "out of memory", json);
  }
}
