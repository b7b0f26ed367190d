/*
 * Reads a backup record by record: peeks at the header for the length, peeks again for the whole
 * record, has it checked and then advances. CheckBackupInput repeats this until a step is not
 * kWalkRecord, summing up on the way. The check state in walk carries over between records.
 */
#include "inspect/backup_walk.h"

#include "backup/record_layout.h"
#include "text/little_endian.h"

namespace {

// kWalkFault for a file too large, kWalkUnreadable for any other failure.
WalkStep ReadFailure(int read_failure, BackupFault* fault, int* failure) {
  if (read_failure == kReadTooLarge) {
    *fault = TooLargeFault();
    return kWalkFault;
  }
  *failure = read_failure;
  return kWalkUnreadable;
}

}  // namespace

WalkStep NextBackupRecord(BackupWalk* walk, CheckedRecord* checked, uint64_t* size,
                          BackupFault* fault, int* failure) {
  BackupInput* input = walk->input;
  constexpr size_t kHeaderSize = kSourceFieldSize + kLengthFieldSize;
  std::string_view bytes;
  if (int read = PeekBackupInput(input, kHeaderSize, &bytes))
    return ReadFailure(read, fault, failure);
  if (bytes.empty()) {
    *size = input->offset;
    return CheckEnd(walk->check, input->offset, fault) ? kWalkEnd : kWalkFault;
  }
  size_t record_size = kRecordOverhead;
  if (bytes.size() == kHeaderSize)
    record_size += LoadLittleEndian(bytes.data() + kSourceFieldSize, kLengthFieldSize);
  // Whole, or the rest of the file when it ends inside the record.
  if (int read = PeekBackupInput(input, record_size, &bytes))
    return ReadFailure(read, fault, failure);
  // The first kFixedRecordCount records are copied into walk->held and checked there, so their
  // bytes last as long as the walk, not the input's buffer.
  if (walk->check.index < kFixedRecordCount) {
    std::string& held = walk->held[walk->check.index];
    held.assign(bytes);
    bytes = held;
  }
  uint64_t offset = input->offset;
  if (!CheckRecord(&walk->check, bytes, offset, checked, fault)) return kWalkFault;
  AdvanceBackupInput(input, bytes.size());
  return kWalkRecord;
}

WalkStep CheckBackupInput(BackupWalk* walk, BackupSummary* summary, BackupFault* fault,
                          int* failure) {
  for (;;) {
    CheckedRecord checked;
    uint64_t size = 0;
    WalkStep step = NextBackupRecord(walk, &checked, &size, fault, failure);
    if (step != kWalkRecord) {
      // When a fault or failed read stops the walk before the end of the input, size is still 0,
      // while the count comes from the check's index at that point.
      summary->size = size;
      summary->record_count = walk->check.index;
      summary->key_source = walk->check.key_source;
      return step;
    }
    if (checked.role < kRoleKeyName) AddToSummary(checked, summary);
  }
}
