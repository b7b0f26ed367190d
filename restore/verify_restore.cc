#include "restore/verify_restore.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

#include "engine/pair_engine.h"
#include "platform/directory_files.h"
#include "platform/format.h"

namespace {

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

// Whether the backup made on the new profiles is what the restored backup
// holds; else *failure.
bool CheckBackupMade(const RestoreBackup& backup, const PairResult& result, std::string* failure) {
  std::string shown = ShownName(backup.printer + "." + backup.queue);
  if (!result.ok()) {
    std::string why = result.end == PairEnd::kError    ? ShownName(result.reason)
                      : result.end == PairEnd::kKilled ? "ended by signal " +
                                                             std::to_string(result.signal)
                                                       : std::string("no result");
    *failure = shown + ": the backup of the new profiles failed: " + why;
    // The backup's own explanation of its error, in the same line.
    if (!result.explanation.empty()) *failure += " (" + result.explanation + ")";
    return false;
  }
  BackupSummary made;
  BackupFault fault;
  if (!InspectBackup(result.bytes, &made, &fault)) {
    *failure = shown + ": the backup of the new profiles is damaged: " + fault.reason;
    return false;
  }
  if (std::string difference = FirstDifference(backup, made); !difference.empty()) {
    *failure = shown + ": " + difference;
    return false;
  }
  return true;
}

// The backups' results, checked in the backups' order as they come.
struct Verification {
  const std::vector<std::unique_ptr<RestoreBackup>>* backups;
  std::map<size_t, PairResult> waiting;  // results ahead of the next in order
  size_t next = 0;                       // the first backup not yet checked
  bool agreed = true;
  std::string failure;
  ProgressLine* progress;
};

void CheckInOrder(Verification* verification) {
  for (auto at = verification->waiting.begin();
       at != verification->waiting.end() && at->first == verification->next;
       at = verification->waiting.erase(at)) {
    ++verification->next;
    if (verification->agreed)
      verification->agreed = CheckBackupMade(*(*verification->backups)[at->first], at->second,
                                             &verification->failure);
    StepProgress(verification->progress);
  }
}

void ResultDone(void* context, size_t index, PairResult result) {
  auto* verification = static_cast<Verification*>(context);
  verification->waiting.emplace(index, std::move(result));
  CheckInOrder(verification);
}

}  // namespace

bool VerifyRestore(const std::vector<std::unique_ptr<RestoreBackup>>& backups,
                   const ProfileSource sources[2], std::string* failure, PairEngine* engine,
                   ProgressLine* progress) {
  auto unusable = [&](std::string_view diagnostic) {
    *failure = "the new profiles cannot be read back: " + ShownName(diagnostic);
    return false;
  };
  // Workers forked before the restore grew share little with their children;
  // without them they are forked from here, with the snapshot installed here.
  bool early = engine != nullptr && !engine->workers.empty();
  // Snapshots installed here go once the children have them: their memory
  // is free again for the profiles' writing.
  struct Snapshots {
    bool installed = false;
    ~Snapshots() {
      if (installed) DropProfileSnapshots();
    }
  } snapshots{!early};
  if (!early) {
    ProfileUse uses[2];
    InstallProfileSnapshots(sources, uses);
    for (const ProfileUse& use : uses)
      if (!use.usable && !use.path.empty()) return unusable(use.diagnostic);
  }
  // The backup program takes its queue from behind the first '.': such a
  // backup is refused where its turn comes, after those before it are proven.
  size_t named = backups.size();
  for (size_t i = 0; i < backups.size() && named == backups.size(); ++i)
    if (backups[i]->printer.find('.') != std::string::npos) named = i;

  Verification verification;
  verification.backups = &backups;
  verification.progress = progress;
  // One backup needs no worker: its child is forked from here.
  if (!early && backups.size() == 1 && named == 1) {
    ResultDone(&verification, 0, BackUpPairInChild(backups[0]->printer, backups[0]->queue));
    if (!verification.agreed) *failure = std::move(verification.failure);
    return verification.agreed;
  }
  PairEngine own;
  if (early) {
    // What an earlier verification that was cut short left in flight.
    DropPairResults(engine);
    TakeEveryPairResult(engine);
  } else {
    engine = &own;
  }
  // However the verification ends (a shortage of memory throws), the results
  // still to come are dropped, and workers forked here end.
  struct Cleanup {
    PairEngine* engine;
    bool own;
    ~Cleanup() {
      DropPairResults(engine);
      if (own) AbandonPairEngine(engine);
    }
  } cleanup{engine, !early};
  size_t jobs = std::clamp<size_t>(UsableCpuCount(), 1,
                                   std::min(kMostVerifyingWorkers, std::max<size_t>(named, 1)));
  if (early) {
    std::string diagnostic;
    if (!SendPairSnapshot(engine, sources, jobs, &diagnostic)) return unusable(diagnostic);
  } else {
    StartPairEngine(engine, jobs);
  }
  engine->done = ResultDone;
  engine->context = &verification;
  for (size_t i = 0; i < named && verification.agreed; ++i)
    SubmitPair(engine, i, backups[i]->printer, backups[i]->queue);
  TakeEveryPairResult(engine);
  if (!verification.agreed) {
    *failure = std::move(verification.failure);
    return false;
  }
  if (named < backups.size()) {
    const RestoreBackup& backup = *backups[named];
    *failure = ShownName(backup.printer + "." + backup.queue) +
               ": a printer whose name holds a '.' cannot be backed up by name";
    return false;
  }
  return true;
}
