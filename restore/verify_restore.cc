#include "restore/verify_restore.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

#include "engine/backup_compare.h"
#include "engine/pair_engine.h"
#include "host/this_process.h"
#include "text/format.h"

namespace {

std::string Differs(const char* record, const char* field) {
  return std::string("the ") + record + " record differs (" + field + ")";
}

// How the verification names a field that differs, and which it names
// first: by this table's order, its records in the order the backup holds
// them, where the comparison gives them in the order a diff shows them.
struct FieldMessage {
  BackupField field;
  const char* record;  // "device" or "queue"; null: the message alone
  const char* message;
};
constexpr FieldMessage kDeviceMessages[] = {
    {BackupField::kDeviceUser, "device", "user"},
    {BackupField::kDevicePort, "device", "port"},
    {BackupField::kDeviceStatusText, "device", "status text"},
    {BackupField::kDeviceComment, "device", "comment"},
    {BackupField::kDeviceDrivers, "device", "driver list"},
    {BackupField::kDeviceJobId, "device", "job id, status, time or timeout"},
    {BackupField::kDeviceStatus, "device", "job id, status, time or timeout"},
    {BackupField::kDeviceTime, "device", "job id, status, time or timeout"},
    {BackupField::kDeviceTimeout, "device", "job id, status, time or timeout"},
};
constexpr FieldMessage kQueueMessages[] = {
    {BackupField::kQueueSeparator, "queue", "separator"},
    {BackupField::kQueueProcessor, "queue", "processor"},
    {BackupField::kQueueParameters, "queue", "parameters"},
    {BackupField::kQueueComment, "queue", "comment"},
    {BackupField::kQueueDriver, "queue", "driver"},
    {BackupField::kQueuePriority, "queue", "priority, start or until time"},
    {BackupField::kQueueStartTime, "queue", "priority, start or until time"},
    {BackupField::kQueueUntilTime, "queue", "priority, start or until time"},
    {BackupField::kQueueType, "queue", "type, status or number of jobs"},
    {BackupField::kQueueStatus, "queue", "type, status or number of jobs"},
    {BackupField::kQueueJobs, "queue", "type, status or number of jobs"},
    {BackupField::kQueueDriverData, "queue", "driver data"},
    {BackupField::kDriver, nullptr, "the driver-name record differs"},
    {BackupField::kJobProperties, nullptr, "the job-properties record differs"},
};

// The message of the first of messages whose field is among differences.
template <size_t N>
std::string FirstNamed(const FieldMessage (&messages)[N],
                       const std::vector<BackupDifference>& differences) {
  for (const FieldMessage& named : messages)
    for (const BackupDifference& difference : differences)
      if (difference.field == named.field)
        return named.record ? Differs(named.record, named.message) : named.message;
  return "";
}

bool IsKeyField(BackupField field) {
  return field == BackupField::kKeySource || field == BackupField::kKeyOrder ||
         field == BackupField::kKey;
}

// The first key record that differs, by its place in the backup.
std::string KeyRecordDifference(const BackupSummary& want, const BackupSummary& made) {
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

}  // namespace

std::string FirstDifference(const RestoreBackup& restored, const BackupSummary& made) {
  const BackupSummary& want = restored.summary;
  // The names are compared with those restored, not the backup's: the
  // comparison leaves them out.
  if (made.printer != restored.printer) return "the printer-name record differs";
  if (made.device.name.value_or("") != restored.printer) return Differs("device", "name");
  // Every difference, not the first alone: the verification names them in
  // another order than the comparison gives them.
  std::vector<BackupDifference> differences = CompareBackups(want, made);
  if (std::string d = FirstNamed(kDeviceMessages, differences); !d.empty()) return d;
  if (made.queue != restored.queue) return "the queue-name record differs";
  if (made.queue_record.name.value_or("") != restored.queue) return Differs("queue", "name");
  if (std::string d = FirstNamed(kQueueMessages, differences); !d.empty()) return d;
  for (const BackupDifference& difference : differences)
    if (IsKeyField(difference.field)) return KeyRecordDifference(want, made);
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
  // A backup the backup program cannot be named is refused where its turn
  // comes, after those before it are proven.
  size_t named = backups.size();
  for (size_t i = 0; i < backups.size() && named == backups.size(); ++i)
    if (!NameableToBackup(backups[i]->printer)) named = i;

  Verification verification;
  verification.backups = &backups;
  verification.progress = progress;
  // One backup needs no worker: its child is forked from here.
  if (!early && backups.size() == 1 && named == 1) {
    ResultDone(&verification, 0, BackUpPairInChild(backups[0]->printer, backups[0]->queue,
                                                        backups[0]->bytes.size()));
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
