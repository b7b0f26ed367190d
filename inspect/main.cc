// vestril-inspect: checks backup files and shows what they hold. Reads the
// files only; never changes them.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_check.h"
#include "inspect/backup_walk.h"
#include "inspect/directory_check.h"
#include "inspect/summary_json.h"
#include "inspect/summary_text.h"
#include "host/bounded_reader.h"
#include "text/command_line.h"
#include "host/console.h"

namespace {

constexpr int kExitValid = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUnreadable = 2;  // also a wrong command line, or output that was lost

constexpr char kProgram[] = "vestril-inspect";
constexpr char kUsage[] = "Usage: vestril-inspect [--json] FILE...\n";
constexpr std::string_view kStandardInputName = "-";

enum OptionKey { kOptionHelp = 'h', kOptionJson = 256, kOptionVersion };

// Text, or JSON through one writer for the whole run: a list of documents
// when there is more than one file.
struct Output {
  bool json = false;
  JsonWriter writer;
};

// Hands what the JSON writer holds to the console.
void EmitJson(Output* output) {
  ConsoleWrite(output->writer.out);
  output->writer.out.clear();
}

int ReportUnreadable(Output* output, const char* path, const char* reason) {
  if (output->json) {
    WriteReadFailureJson(&output->writer, std::string("can't read the file: ") + reason);
    EmitJson(output);
  } else {
    ConsolePrint("%s: can't read the file: %s\n", path, reason);
  }
  return kExitUnreadable;
}

int ReportFault(Output* output, const char* path, const BackupFault& fault) {
  if (output->json) {
    WriteFaultJson(&output->writer, fault);
    EmitJson(output);
  } else {
    ConsoleWrite(FormatFaultText(path, fault));
  }
  return kExitDamaged;
}

// The second read: prints the summary, each key as it is read again. Returns
// an empty text, or what went wrong when the file no longer reads as it did.
std::string PrintSummary(BackupInput* input, const char* path, const BackupWalk& first,
                         const BackupSummary& summary, Output* output) {
  if (output->json) {
    WriteSummaryJsonHead(&output->writer, summary);
    EmitJson(output);
  } else {
    ConsoleWrite(FormatSummaryHeadText(path, summary));
  }
  BackupWalk walk(input);
  std::string key_name;
  CheckedRecord checked;
  uint64_t size = 0;
  BackupFault fault;
  int failure = 0;
  WalkStep step;
  while ((step = NextBackupRecord(&walk, &checked, &size, &fault, &failure)) == kWalkRecord) {
    if (checked.role == kRoleKeyName) key_name.assign(checked.record.data);
    if (checked.role != kRoleKeyData) continue;
    PropertyKey key{key_name, checked.record.data};
    if (output->json) {
      WriteKeyJson(&output->writer, key, summary.key_source);
      EmitJson(output);
    } else {
      ConsoleWrite(FormatKeyText(key, summary.key_source));
    }
  }
  if (output->json) {
    WriteSummaryJsonTail(&output->writer);
    EmitJson(output);
  }
  if (step == kWalkUnreadable)
    return std::string("can't read the file: ") + ReadFailureText(failure);
  bool same = step == kWalkEnd && size == summary.size &&
              walk.check.index == summary.record_count &&
              walk.check.key_source == summary.key_source &&
              std::equal(std::begin(walk.held), std::end(walk.held), std::begin(first.held));
  return same ? "" : "file changed while it was read";
}

int InspectFile(const char* path, Output* output) {
  BackupInput input;
  int failure =
      OpenBackupInput(path == kStandardInputName ? nullptr : path, kMaxBackupFileSize, &input);
  if (failure == kReadTooLarge) return ReportFault(output, path, TooLargeFault());
  if (failure != 0) return ReportUnreadable(output, path, ReadFailureText(failure));
  BackupWalk walk(&input);
  BackupSummary summary;
  BackupFault fault;
  switch (CheckBackupInput(&walk, &summary, &fault, &failure)) {
    case kWalkFault: return ReportFault(output, path, fault);
    case kWalkUnreadable: return ReportUnreadable(output, path, ReadFailureText(failure));
    default: break;
  }
  if ((failure = RewindBackupInput(&input)) != 0)
    return ReportUnreadable(output, path, ReadFailureText(failure));
  // Printed in part already: what went wrong goes to standard error.
  if (std::string problem = PrintSummary(&input, path, walk, summary, output); !problem.empty()) {
    WriteDiagnosticLine({kProgram, ": ", path, ": ", problem});
    return kExitUnreadable;
  }
  return kExitValid;
}

// Every exit passes here: output that did not arrive whole fails the run, as
// a failed close of standard output does for the standard tools.
int Finish(int status) { return FinishTool(kProgram, status, kExitUnreadable); }

int Usage(int status) {
  ConsolePrint("%s", kUsage);
  return Finish(status);
}

int Inspect(int argc, char** argv) {
  std::vector<GivenOption> given;
  std::vector<std::string> paths;
  std::string reason;
  static const std::vector<LongOption> kLongOptions = {
      {"json", false, kOptionJson}, {"help", false, kOptionHelp}, {"version", false, kOptionVersion}};
  if (!ReadCommandLine(argc, argv, "h", kLongOptions, false, &given, &paths, &reason)) {
    WriteDiagnosticLine({kProgram, ": ", reason});
    return Usage(kExitUnreadable);
  }
  bool json = false;
  for (const GivenOption& option : given) {
    if (option.code == kOptionHelp) return Usage(kExitValid);
    if (option.code == kOptionVersion) {
      ConsolePrint("%s %s\n", kProgram, VESTRIL_VERSION);
      return Finish(kExitValid);
    }
    if (option.code == kOptionJson) json = true;
  }
  if (paths.empty()) return Usage(kExitUnreadable);
  Output output;
  output.json = json;
  bool list = json && paths.size() > 1;
  if (list) BeginJsonList(&output.writer);
  int status = kExitValid;
  for (const std::string& path : paths) {
    int file_status;
    try {
      if (path != kStandardInputName && IsDirectoryPath(path.c_str())) {
        file_status = InspectDirectory(path, json ? &output.writer : nullptr);
        if (json) EmitJson(&output);
      } else {
        file_status = InspectFile(path.c_str(), &output);
      }
    } catch (const std::bad_alloc&) {
      file_status = ReportUnreadable(&output, path.c_str(), "out of memory");
    }
    status = std::max(status, file_status);
  }
  if (list) {
    EndJsonList(&output.writer);
    EmitJson(&output);
  }
  return Finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  // A shortage before any file is at hand, or while one is reported.
  try {
    return Inspect(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteDiagnosticLine({kProgram, ": out of memory"});
    return Finish(kExitUnreadable);
  }
}
