#include "backup/record_writer.h"

#include "base/error.h"
#include "base/globals.h"
#include "base/messages.h"
#include "backup/record_layout.h"
#include "host/files.h"
#include "printsys/profile_store.h"
#include "text/little_endian.h"

namespace {

// Records begun since the backup file was opened; the error's detail names
// the one that failed.
uint32_t records_begun = 0;

// Writes one field whole, or raises number.
[[gnu::always_inline]] inline void WriteField(const void* bytes, uint32_t count, uint16_t number,
                                              FileStep step) {
  __ERR(WriteOutputFile(fh, bytes, count) != count, number, FileFailed(step, records_begun));
}

}  // namespace

void WriteToFile(uint16_t source, uint16_t length, const void* data) {
  uint8_t field[kPositionFieldSize];
  ++records_begun;
  StoreLittleEndian(field, source, kSourceFieldSize);
  WriteField(field, kSourceFieldSize, kErrWriteSource, FileStep::kWriteSource);
  StoreLittleEndian(field, length, kLengthFieldSize);
  WriteField(field, kLengthFieldSize, kErrWriteLength, FileStep::kWriteLength);
  if (length != 0) WriteField(data, length, kErrWriteData, FileStep::kWriteData);
  // A position past 32 bits cannot be stored: the field is not written.
  uint64_t position = OutputFilePosition(fh);
  __ERR(position > UINT32_MAX, kErrWritePosition,
        FileFailed(FileStep::kPositionPast4GiB, records_begun));
  StoreLittleEndian(field, static_cast<uint32_t>(position), kPositionFieldSize);
  WriteField(field, kPositionFieldSize, kErrWritePosition, FileStep::kWritePosition);
}

void OpenBackupFile(const char* path) {
  uint16_t handle = OpenOutputFile(path, ProfilesKeptFromOutput);
  __ERR(handle == 0, kErrOpenOutput, FileFailed(FileStep::kOpen));
  fh = handle;
  records_begun = 0;
}

void CloseBackupFile() {
  int closed = CloseOutputFile(fh);
  fh = 0;
  __ERR(!closed, kErrCloseOutput, FileFailed(FileStep::kClose));
}
