#include "restore/verify_restore.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <thread>

#include "backup/child_backup.h"
#include "platform/format.h"

namespace {

// The program's last line: its error line, when it failed.
std::string_view LastLine(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t newline = text.rfind('\n');
  return newline == std::string_view::npos ? text : text.substr(newline + 1);
}

std::string Differs(const char* record, const char* field) {
  return std::string("the ") + record + " record differs (" + field + ")";
}

std::string DeviceDifference(const DeviceFields& want, const DeviceFields& got) {
  struct Text {
    const char* name;
    RecordText DeviceFields::*field;
  };
  static constexpr Text kTexts[] = {{"user", &DeviceFields::user},
                                    {"port", &DeviceFields::port},
                                    {"status text", &DeviceFields::status_text},
                                    {"comment", &DeviceFields::comment},
                                    {"driver list", &DeviceFields::drivers}};
  for (const Text& text : kTexts)
    if (want.*text.field != got.*text.field) return Differs("device", text.name);
  if (want.job_id != got.job_id || want.status != got.status || want.time != got.time ||
      want.timeout != got.timeout)
    return Differs("device", "job id, status, time or timeout");
  return "";
}

std::string QueueDifference(const QueueFields& want, const QueueFields& got) {
  struct Text {
    const char* name;
    RecordText QueueFields::*field;
  };
  static constexpr Text kTexts[] = {{"separator", &QueueFields::separator},
                                    {"processor", &QueueFields::processor},
                                    {"parameters", &QueueFields::parameters},
                                    {"comment", &QueueFields::comment},
                                    {"driver", &QueueFields::driver}};
  for (const Text& text : kTexts)
    if (want.*text.field != got.*text.field) return Differs("queue", text.name);
  if (want.priority != got.priority || want.start_time != got.start_time ||
      want.until_time != got.until_time)
    return Differs("queue", "priority, start or until time");
  if (want.type != got.type || want.status != got.status || want.job_count != got.job_count)
    return Differs("queue", "type, status or number of jobs");
  if (want.driver_data != got.driver_data) return Differs("queue", "driver data");
  return "";
}

}  // namespace

std::string FirstDifference(const RestoreBackup& restored, const BackupSummary& made) {
  const BackupSummary& want = restored.summary;
  if (made.printer != restored.printer) return "the printer-name record differs";
  if (made.device.name.value_or("") != restored.printer) return Differs("device", "name");
  if (std::string d = DeviceDifference(want.device, made.device); !d.empty()) return d;
  if (made.queue != restored.queue) return "the queue-name record differs";
  if (made.queue_record.name.value_or("") != restored.queue) return Differs("queue", "name");
  if (std::string d = QueueDifference(want.queue_record, made.queue_record); !d.empty()) return d;
  if (made.driver != want.driver) return "the driver-name record differs";
  if (made.job_source != want.job_source || made.job_properties != want.job_properties)
    return "the job-properties record differs";
  size_t count = std::min(want.keys.size(), made.keys.size());
  for (size_t at = 0; at < count; ++at) {
    const PropertyKey &a = want.keys[at], &b = made.keys[at];
    if (a.name != b.name || want.key_source != made.key_source)
      return "key-name record " + std::to_string(at + 1) + " (" + ShownName(a.name) + ") differs";
    if (a.data != b.data)
      return "key-data record " + std::to_string(at + 1) + " (" + ShownName(a.name) + ") differs";
  }
  if (want.keys.size() > count)
    return "key-name record " + std::to_string(count + 1) + " (" +
           ShownName(want.keys[count].name) + ") is missing";
  if (made.keys.size() > count)
    return "key-name record " + std::to_string(count + 1) + " (" +
           ShownName(made.keys[count].name) + ") is one the backup does not hold";
  return "";
}

namespace {

// The most backups verified at once: each child holds its backup whole until
// its turn.
constexpr size_t kMostChildren = 16;
// How the backup's explanation of an error begins.
constexpr std::string_view kDetailPrefix = "vestril: ";

// Whether the child backed up what the restored backup holds; else *failure.
bool CheckChildBackup(const RestoreBackup& backup, const ChildOutcome& outcome,
                      std::string* failure) {
  std::string shown = ShownName(backup.printer + "." + backup.queue);
  if (outcome.end != ChildEnd::kExited || outcome.status != 0) {
    std::string why = outcome.end == ChildEnd::kExited ? ShownName(LastLine(outcome.text))
                      : outcome.end == ChildEnd::kKilled
                          ? "ended by signal " + std::to_string(outcome.signal)
                          : std::string("no result");
    *failure = shown + ": the backup of the new profiles failed: " + why;
    // The backup's own explanation of its error, in the same line.
    std::string_view detail = LastLine(outcome.diagnostics);
    if (detail.starts_with(kDetailPrefix)) detail.remove_prefix(kDetailPrefix.size());
    if (!detail.empty()) *failure += " (" + std::string(detail) + ")";
    return false;
  }
  BackupSummary made;
  BackupFault fault;
  if (!InspectBackup(outcome.file, &made, &fault)) {
    *failure = shown + ": the backup of the new profiles is damaged: " + fault.reason;
    return false;
  }
  if (std::string difference = FirstDifference(backup, made); !difference.empty()) {
    *failure = shown + ": " + difference;
    return false;
  }
  return true;
}

}  // namespace

bool VerifyRestore(const std::vector<std::unique_ptr<RestoreBackup>>& backups,
                   const ProfileSource sources[2], std::string* failure) {
  ProfileUse uses[2];
  InstallProfileSnapshots(sources, uses);
  for (const ProfileUse& use : uses) {
    if (!use.usable && !use.path.empty()) {
      *failure = "the new profiles cannot be read back: " + ShownName(use.diagnostic);
      return false;
    }
  }
  // Several children at once, each result taken in the backups' order; a
  // child waits on its full pipe until its turn comes.
  struct Running {
    const RestoreBackup* backup;
    ChildRun run;
    ChildOutcome outcome;
  };
  const size_t window = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostChildren);
  std::deque<Running> running;
  size_t next = 0;
  bool agreed = true;
  while (agreed && (next < backups.size() || !running.empty())) {
    if (next < backups.size() && running.size() < window) {
      const RestoreBackup& backup = *backups[next++];
      std::string pair = backup.printer + "." + backup.queue;
      // The backup program takes its queue from behind the first '.'.
      if (backup.printer.find('.') != std::string::npos) {
        *failure =
            ShownName(pair) + ": a printer whose name holds a '.' cannot be backed up by name";
        agreed = false;
        break;
      }
      Running& child = running.emplace_back();
      child.backup = &backup;
      if (!StartBackupInChild(pair.c_str(), "-", &child.run, &child.outcome))
        child.run = ChildRun();
      continue;
    }
    Running& child = running.front();
    if (child.run.pid >= 0) CollectChild(&child.run, &child.outcome);
    agreed = CheckChildBackup(*child.backup, child.outcome, failure);
    running.pop_front();
  }
  // After a failure the children still running are waited for, their results dropped.
  for (Running& child : running)
    if (child.run.pid >= 0) CollectChild(&child.run, &child.outcome);
  return agreed;
}
