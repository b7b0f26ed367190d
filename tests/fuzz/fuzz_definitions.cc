// The whole program in-process on a fuzzed configuration: the listing, then a
// backup into /dev/null. Input: the first line is the printer argument
// (printer[.queue]); the rest is the profile pair (system, NUL, user). This
// drives the entry scan and the definition splits of the listing and of the
// validation, and the backup sequence behind them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/globals.h"
#include "tests/fuzz/fuzz_support.h"

int VestrilMain(int argc, char** argv);

namespace {

// The program's run ends by returning 0, or through the error path with 1.
void RunProgram(std::string arguments[], int count) {
  char* argv[4] = {};
  for (int i = 0; i < count; ++i) argv[i] = arguments[i].data();
  int status = -2;
  int ended = RunToEnd([&] { status = VestrilMain(count, argv); });
  Require(ended == -1 ? status == 0 : ended == 1, "the program ends with another status");
  ResetProgramState();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzing();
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
  std::string backup[] = {"vestril", printer, "/dev/null"};
  RunProgram(backup, 3);
  return 0;
}
