#include "backup_all/pair_backup.h"

#include <cerrno>
#include <cstring>

#include "backup/child_backup.h"
#include "backup_all/file_names.h"
#include "base/globals.h"
#include "base/messages.h"
#include "platform/digest.h"
#include "platform/directory_files.h"
#include "platform/format.h"

int CreateTemporaryIn(const std::string& directory, std::string* name) {
  std::string path;
  int fd = CreateUniqueFile(InDirectory(directory, kTemporaryPrefix), kTemporarySuffix,
                            kNewFileMode, &path);
  if (fd >= 0) *name = path.substr(path.size() - kTemporaryNameSize);
  return fd;
}

namespace {

// A frame: this header, then the strings of each length in order.
struct FrameHeader {
  uint32_t index;
  uint32_t ok;
  int32_t error;
  uint32_t lengths[5];  // file, temporary, sha256, reason, text
  uint64_t size;
};
struct RequestHeader {
  uint32_t index;
  uint32_t printer_size;
  uint32_t queue_size;
};

// Past any name or line a frame carries: a longer length is a broken frame.
constexpr uint32_t kLongestFrameString = 64 << 20;

PairOutcome Failed(int error, std::string reason, std::string text) {
  PairOutcome outcome;
  outcome.error = error;
  outcome.reason = std::move(reason);
  outcome.text = std::move(text);
  return outcome;
}

std::string SystemReason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool KnownError(int number) { return number >= kErrPrinterNotFound && number <= kLastErrorNumber; }

// A backup that ended through its error path printed the error line last:
// "Error #NN: text".
PairOutcome FailedBackup(std::string_view console_text) {
  if (!console_text.empty() && console_text.back() == '\n') console_text.remove_suffix(1);
  std::string_view line = console_text.substr(console_text.rfind('\n') + 1);
  constexpr std::string_view kLead = "Error #";
  if (line.starts_with(kLead)) {
    size_t digits = kLead.size();
    int number = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && number < 100000)
      number = number * 10 + (line[digits++] - '0');
    if (digits > kLead.size() && line.substr(digits).starts_with(": "))
      return Failed(number, std::string(line), std::string(line.substr(digits + 2)));
  }
  return FailedWithReason(line.empty() ? "the backup failed" : std::string(line));
}

// A finished backup's bytes into a new file beside its final name.
PairOutcome WriteBackup(const std::string& directory, std::string file, const std::string& bytes) {
  PairOutcome outcome;
  outcome.file = std::move(file);
  if (!Sha256Hex(bytes, &outcome.sha256)) return FailedWithReason("can't compute the checksum");
  int fd = CreateTemporaryIn(directory, &outcome.temporary);
  if (fd < 0) return FailedWithReason(SystemReason("can't create the backup file", errno));
  int error = WriteWhole(fd, bytes);
  int closed = CloseFile(fd);
  if (error == 0) error = closed;
  if (error != 0) {
    RemoveFile(directory + "/" + outcome.temporary);
    return FailedWithReason(SystemReason("can't write the backup file", error));
  }
  outcome.ok = true;
  outcome.size = bytes.size();
  return outcome;
}

}  // namespace

PairOutcome FailedWithReason(const std::string& reason) {
  return Failed(kNoErrorNumber, reason, reason);
}

std::string ErrorLine(int number) {
  std::string line;
  if (KnownError(number))
    AppendFormat(&line, Message(kMsgErrorLine), number, ErrorStrArray[number - 1]);
  else
    AppendFormat(&line, Message(kMsgUnknownErrorLine), number);
  return line;
}

PairOutcome FailedWithError(int number) {
  std::string line = ErrorLine(number);
  std::string text = KnownError(number) ? std::string(ErrorStrArray[number - 1])
                                        : line.substr(line.find(": ") + 2);
  return Failed(number, line, text);
}

PairOutcome BackUpPair(const std::string& directory, std::string_view printer,
                       std::string_view queue) {
  std::string file;
  if (!BackupFileName(printer, queue, &file))
    return FailedWithReason("can't compute the file's name");
  std::string argument(printer);
  argument += '.';
  argument += queue;
  ChildOutcome child;
  BackupInChild(argument.c_str(), file.c_str(), &child);
  switch (child.end) {
    case ChildEnd::kExited:
      if (child.status == 0) return WriteBackup(directory, std::move(file), child.file);
      return FailedBackup(child.text);
    case ChildEnd::kKilled: {
      std::string reason;
      AppendFormat(&reason, "the backup's process was ended by signal %d", child.signal);
      return FailedWithReason(reason);
    }
    case ChildEnd::kNotStarted:
      return FailedWithReason(SystemReason("can't start the backup's process", child.error));
    case ChildEnd::kLost: break;
  }
  return FailedWithReason("the backup's process ended without its result");
}

std::string EncodeRequest(uint32_t index, std::string_view printer, std::string_view queue) {
  RequestHeader header = {index, static_cast<uint32_t>(printer.size()),
                          static_cast<uint32_t>(queue.size())};
  std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
  frame += printer;
  frame += queue;
  return frame;
}

bool ReadRequest(int fd, uint32_t* index, std::string* printer, std::string* queue) {
  RequestHeader header;
  if (!ReadExactly(fd, &header, sizeof header)) return false;
  if (header.printer_size > kLongestFrameString || header.queue_size > kLongestFrameString)
    return false;
  printer->resize(header.printer_size);
  queue->resize(header.queue_size);
  *index = header.index;
  return ReadExactly(fd, printer->data(), printer->size()) &&
         ReadExactly(fd, queue->data(), queue->size());
}

std::string EncodeOutcome(uint32_t index, const PairOutcome& outcome) {
  const std::string* strings[] = {&outcome.file, &outcome.temporary, &outcome.sha256,
                                  &outcome.reason, &outcome.text};
  FrameHeader header = {index, outcome.ok ? 1u : 0u, outcome.error, {}, outcome.size};
  std::string frame(sizeof header, '\0');
  for (size_t i = 0; i < std::size(strings); ++i) {
    header.lengths[i] = static_cast<uint32_t>(strings[i]->size());
    frame += *strings[i];
  }
  std::memcpy(frame.data(), &header, sizeof header);
  return frame;
}

bool ReadOutcome(int fd, uint32_t* index, PairOutcome* outcome) {
  FrameHeader header;
  if (!ReadExactly(fd, &header, sizeof header)) return false;
  std::string* strings[] = {&outcome->file, &outcome->temporary, &outcome->sha256, &outcome->reason,
                            &outcome->text};
  for (size_t i = 0; i < std::size(strings); ++i) {
    if (header.lengths[i] > kLongestFrameString) return false;
    strings[i]->resize(header.lengths[i]);
    if (!ReadExactly(fd, strings[i]->data(), header.lengths[i])) return false;
  }
  *index = header.index;
  outcome->ok = header.ok != 0;
  outcome->error = header.error;
  outcome->size = header.size;
  return true;
}
