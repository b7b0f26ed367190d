// The whole program in-process on a fuzzed configuration: the listing, then a
// backup into a file whose records are checked afterwards. Input: the first line is the printer
// argument (printer[.queue]); the rest is the profile pair (system, NUL, user). This drives the
// entry scan and the definition splits of the listing and of the validation, and the backup
// sequence behind them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/globals.h"
#include "backup/backup_check.h"
#include "tests/fuzz/fuzz_support.h"

int VestrilMain(int argc, char** argv);

namespace {

std::string output_path;

// The program's run ends by returning 0, or through the error path with 1.
// Returns that status.
int RunProgram(std::string arguments[], int count) {
  char* argv[4] = {};
  for (int i = 0; i < count; ++i) argv[i] = arguments[i].data();
  int status = -2;
  int ended = RunToEnd([&] { status = VestrilMain(count, argv); });
  Require(ended == -1 ? status == 0 : ended == 1, "the program ends with another status");
  Require(ended != -1 || fh == 0, "a finished run leaves the backup file open");
  ResetProgramState();
  return ended == -1 ? 0 : 1;
}

uint32_t Little(const std::string& data, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint32_t{static_cast<uint8_t>(data[at + i])} << 8 * i;
  return value;
}

// Whole records, each position the offset of its own field; a finished
// backup holds six records or more, in pairs after the sixth.
void CheckBackupFile(int status) {
  std::ifstream file(output_path, std::ios::binary);
  if (!file) return;  // the run ended before the open
  std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t at = 0, records = 0;
  while (at + 8 <= data.size()) {
    uint32_t source = Little(data, at, 2), length = Little(data, at + 2, 2);
    if (at + 8 + length > data.size()) break;
    Require(source <= 2, "a record with another source");
    Require(Little(data, at + 4 + length, 4) == at + 4 + length, "a wrong position");
    Require(records >= 5 || source == 0, "a spooler record with a profile source");
    at += 8 + length;
    ++records;
  }
  Require(at == data.size(), "the file ends inside a record");
  if (status != 0) return;
  Require(records >= 6 && records % 2 == 0, "a finished backup without its records");
  // What the program writes, the inspector must read back as a finished backup.
  BackupSummary summary;
  BackupFault fault;
  if (!InspectBackup(data, &summary, &fault)) {
    std::fprintf(stderr, "inspector: %s at %llu\n", fault.reason.c_str(),
                 static_cast<unsigned long long>(fault.offset));
    Require(false, "the inspector refuses a finished backup");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzing();
  output_path = std::string(std::getenv("VESTRIL_SYSTEM_PROFILE")) + ".backup";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return -1;
  std::string printer(input.substr(0, line_end));
  if (printer.find('\0') != std::string::npos) return -1;  // not a command-line argument
  InstallProfiles(SplitProfiles(input.substr(line_end + 1)));
  // The quotient decides the printer-properties application's name.
  ::setenv("VESTRIL_OS_VERSION", size % 2 ? "10" : "20", 1);

  std::string listing[] = {"vestril"};
  RunProgram(listing, 1);
  std::remove(output_path.c_str());
  std::string backup[] = {"vestril", printer, output_path};
  CheckBackupFile(RunProgram(backup, 3));
  return 0;
}
