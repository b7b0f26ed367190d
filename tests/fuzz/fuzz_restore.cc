// The restore on arbitrary backup bytes, into a fixed profile pair: it never
// crashes, and each run either refuses with both profiles as they were or
// leaves profiles from which the backup program, reading the files written,
// backs up what the backup held. The first byte chooses --replace; the rest
// is the backup file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/child_backup.h"
#include "backup/backup_check.h"
#include "host/bounded_reader.h"
#include "printsys/profile_snapshots.h"
#include "restore/run_restore.h"
#include "restore/verify_restore.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A printer of its own and one the backups may name, so that plans meet
// present items, conflicts among them.
constexpr std::string_view kSystem =
    "# fixed system profile\n"
    "[QX_SPOOLER_PRINTER]\n"
    "Other = \"LPT9;DRV;OtherQ;kept\"\n"
    "P = \"LPT1;DRV;Q;c\"\n"
    "[QX_SPOOLER_QUEUE]\n"
    "OtherQ = \"\"\n"
    "[QX_SPOOLER_QUEUE_DD]\n"
    "OtherQ = \"DRV;\"\n"
    "[QX_SPOOLER_QUEUE_DDDATA]\n"
    "OtherQ = hex: 01\n";
constexpr std::string_view kUser = "# fixed user profile\r\n[Mine]\r\nA = \"b\"\r\n";

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  Require(ReadBackupFile(path.c_str(), kMaxBackupFileSize, &bytes) == 0, "cannot read a file");
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareFuzzing();
  if (size == 0) return 0;
  static const std::string system_path = std::getenv("VESTRIL_SYSTEM_PROFILE");
  static const std::string user_path = std::getenv("VESTRIL_USER_PROFILE");
  static const std::string backup_path = system_path + ".backup";
  WriteWholeFile(system_path, kSystem);
  WriteWholeFile(user_path, kUser);
  std::string_view backup(reinterpret_cast<const char*>(data) + 1, size - 1);
  WriteWholeFile(backup_path, backup);

  RestoreOptions options;
  options.replace = (data[0] & 1) != 0;
  options.backups = {backup_path};
  int status = RunRestore(options, &user_path, &system_path);
  std::string system = ReadWholeFile(system_path), user = ReadWholeFile(user_path);
  if (status != kExitRestored) {
    Require(system == kSystem && user == kUser, "a refused restore changed a profile");
    return 0;
  }

  RestoreBackup restored;
  restored.bytes.assign(backup);
  BackupFault fault;
  Require(InspectBackup(restored.bytes, &restored.summary, &fault), "restored a damaged backup");
  restored.printer = restored.summary.printer;
  restored.queue = restored.summary.queue;
  ProfileSource sources[2] = {{system_path, system, true}, {user_path, user, true}};
  ProfileUse uses[2];
  InstallProfileSnapshots(sources, uses);
  Require(uses[0].usable && uses[1].usable, "a restore left an unusable profile");
  std::string pair = restored.printer + "." + restored.queue;
  ChildOutcome outcome;
  BackupInChild(pair.c_str(), "-", &outcome);
  Require(outcome.end == ChildEnd::kExited && outcome.status == 0,
          "the restored printer cannot be backed up");
  BackupSummary made;
  Require(InspectBackup(outcome.file, &made, &fault), "the new backup is damaged");
  Require(FirstDifference(restored, made).empty(), "the new backup differs");
  return 0;
}
