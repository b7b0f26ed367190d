/*
 * Turns an ErrorDetail into one line of English for standard error. WriteErrorDetail asks
 * DescribeError for the text, which puts the names concerned in front and hands the rest to a
 * function chosen by the detail's kind. These functions read the notes of the host layer
 * (last_profile_read, last_spooler_call, last_output_file_failure) and look into the profiles
 * again to say where an item stands. The notes must therefore still be those of the failed call
 * when the text is made.
 */
#include "base/error_detail.h"

#include <cstring>
#include <new>

#include "base/globals.h"
#include "host/console.h"
#include "host/files.h"
#include "printsys/profile.h"
#include "printsys/printer_definition.h"
#include "printsys/profile_editor.h"
#include "printsys/spooler.h"
#include "printsys/spooler_names.h"
#include "printsys/profile_lookups.h"

namespace {

// The length limit told to the user, 65535 bytes: a record of 65535 bytes fits, one of 65536 does
// not.
constexpr uint64_t kLargestRecordData = UINT16_MAX;
// A printer definition has four fields, "port;drivers;queues;comment", hence three separators.
constexpr size_t kDeviceSemicolons = 3;

std::string Number(uint64_t value) { return std::to_string(value); }

// A name in double quotes, as standard error shows it.
std::string Quoted(std::string_view name) {
  // The quotes and backslashes are added first and the finished text is converted as a whole. A
  // name a"b is thus built as "a\"b" with its outer quotes before it goes to ShownOnStandardError.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return ShownOnStandardError(out);
}

// An application as its section header names it: bare where it may be.
std::string Section(std::string_view application) {
  return "[" +
         (IsBareProfileName(application) ? ShownOnStandardError(application)
                                         : Quoted(application)) +
         "]";
}

// "[APP] "KEY"", or "the key list of [APP]" for no key.
std::string Item(const char* application, const char* key) {
  // A null application becomes an empty name here, since Section takes a string_view and one
  // cannot be made from a null pointer.
  std::string section = Section(application != nullptr ? application : "");
  return key == nullptr ? "the key list of " + section : section + " " + Quoted(key);
}

// The form is path, colon, line number. The profile must be one that has a path, so callers rule
// out kNone or a missing user profile first.
std::string Place(ProfileFile profile, uint32_t line) {
  return ProfilePath(profile) + ":" + Number(line);
}

// The item, and where it stands when the note found it.
std::string ItemAt(const char* application, const char* key, const ProfileReadNote& note) {
  std::string item = Item(application, key);
  if (note.profile == ProfileFile::kNone || note.line == 0) return item;
  return item + " at " + Place(note.profile, note.line);
}

// The profiles a selector consults, as a search names them.
std::string Searched(int32_t selector) {
  // Two slots are enough for what ConsultedProfileFiles fills in; count tells how many of them
  // hold a profile.
  ProfileFile files[2];
  int count = 0;
  ConsultedProfileFiles(selector, files, &count);
  std::string out;
  bool no_user_profile = false;
  for (int i = 0; i < count; ++i) {
    ProfileStanding state = ProfileState(files[i]);
    // A profile without a path has nothing to print in the " or " list, so it is only remembered
    // here and told at the end.
    if (state == ProfileStanding::kNoPath) {
      no_user_profile = true;
      continue;
    }
    if (!out.empty()) out += " or ";
    out += ProfilePath(files[i]);
    if (state == ProfileStanding::kMissing) out += " (no such file)";
  }
  // With nothing else searched the whole text is "no user profile"; behind a system profile the
  // same fact follows its path in parentheses.
  if (no_user_profile) out += out.empty() ? "no user profile" : " (there is no user profile)";
  return out;
}

// Builds the prefix of a detail, such as: printer "A", queue "B", then a colon and a space. With
// all four names null it is empty, so DescribeError can put it in front without a test.
std::string AppendNames(const ErrorNames& names) {
  const std::pair<const char*, const char*> named[] = {{"printer", names.printer},
                                                       {"queue", names.queue},
                                                       {"driver", names.driver},
                                                       {"key", names.key}};
  std::string out;
  for (const auto& [kind, name] : named) {
    if (name == nullptr) continue;
    // The comma depends on the text so far and not on the position, so a null printer does not
    // leave a leading comma before the queue.
    out += out.empty() ? "" : ", ";
    out += kind;
    out += " ";
    out += Quoted(name);
  }
  return out.empty() ? out : out + ": ";
}

// Changes the letters A to Z alone and does not depend on the locale; other bytes, those above 127
// included, are compared as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool DiffersInCaseAlone(std::string_view a, std::string_view b) {
  // Equal names return false, so a name is never suggested in place of itself. The length test
  // also keeps b[i] within range in the loop below.
  if (a == b || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// An empty name means that nothing was found to suggest and gives an empty text, so callers append
// the result without a test.
std::string Suggestion(std::string_view name) {
  return name.empty() ? std::string() : "; did you mean " + Quoted(name) + "?";
}

// What a missing item's profiles suggest: a printer defined in the user
// profile alone, or a key that differs from it in case.
std::string MissingItemHints(const ErrorDetail& detail, const ProfileReadNote& note) {
  // Without a key there is nothing to compare, as when the read was for a whole key list.
  if (detail.key == nullptr || detail.application == nullptr) return std::string();
  uint32_t line = 0;
  uint64_t size = 0;
  // This hint needs a search of the system profile alone: had the user profile been searched too,
  // a definition there would not be missing. It comes before the search for other spellings
  // because it finds the exact key.
  if (note.selector == PROFILE_SYSTEM && std::strcmp(detail.application, qx_spooler_printer) == 0 &&
      LocateProfileItem(ProfileFile::kUser, detail.application, detail.key, &line, &size))
    return "; " + Place(ProfileFile::kUser, line) +
           " defines it, but printers must be defined in the system profile";
  ProfileFile files[2];
  int count = 0;
  ConsultedProfileFiles(note.selector, files, &count);
  // The profiles are tried in the order in which they are consulted, and the first one with a key
  // in another case gives the suggestion.
  for (int i = 0; i < count; ++i) {
    std::string other = KeyInOtherCase(files[i], detail.application, detail.key);
    if (!other.empty()) return Suggestion(other);
  }
  return std::string();
}

// Explains the last profile read by its noted outcome. The note gives the place and the sizes,
// while the item's name comes from the detail.
std::string DescribeProfileRead(const ErrorDetail& detail) {
  const ProfileReadNote& note = last_profile_read;
  std::string item = Item(detail.application, detail.key);
  switch (note.outcome) {
    case ProfileReadOutcome::kUnusable:
      return item + " cannot be read: " + ProfilePath(note.profile) + " is unusable";
    case ProfileReadOutcome::kMissing:
      return item + " is not in " + Searched(note.selector) + MissingItemHints(detail, note);
    case ProfileReadOutcome::kTooLarge:
      // A capacity of 0 gives no limit worth printing, so the text names the profiles searched and
      // the size alone.
      if (note.capacity == 0)
        return item + " in " + Searched(note.selector) + " is " + Number(note.size) +
               " bytes, more than a read can give";
      return ItemAt(detail.application, detail.key, note) + " holds " + Number(note.size) +
             " bytes, more than the " + Number(note.capacity) + " that are read";
    case ProfileReadOutcome::kRefused: return "the read of " + item + " was refused";
    // Neither outcome explains a failure by itself, so both go on to the search below.
    case ProfileReadOutcome::kNotMade:
    case ProfileReadOutcome::kFound: break;
  }
  // The read failed on its way (the system refused it): where the item stands.
  if (detail.key != nullptr && detail.application != nullptr) {
    // The note gives no cause here, so the item is looked up again; the first consulted profile
    // that holds it is named with its line.
    ProfileFile files[2];
    int count = 0;
    ConsultedProfileFiles(note.selector, files, &count);
    for (int i = 0; i < count; ++i) {
      uint32_t line = 0;
      uint64_t size = 0;
      if (LocateProfileItem(files[i], detail.application, detail.key, &line, &size))
        return "the read of " + item + " at " + Place(files[i], line) + " failed";
    }
  }
  // Reached for a key list, or when no consulted profile holds the item any more; then only the
  // profiles searched can be named.
  return "the read of " + item + " from " + Searched(note.selector) + " failed";
}

// The entries of a list, quoted and joined by ", "; empty entries are
// shown only where they count.
std::string Entries(std::string_view list, bool empty_entries_count, std::string* suggestion,
                    std::string_view name) {
  // Besides the joined text this hands back, through suggestion, an entry that matches name except
  // for its case. The caller passes suggestion in empty.
  std::string out;
  WalkEntries(list, empty_entries_count ? EmptyEntries::kCompared : EmptyEntries::kSkipped,
              [&](std::string_view entry) {
                out += out.empty() ? "" : ", ";
                out += Quoted(entry);
                // The first such entry is kept and later ones do not replace it. It is copied into
                // a string of its own, as the entry is only a view.
                if (suggestion->empty() && DiffersInCaseAlone(entry, name))
                  *suggestion = std::string(entry);
                return false;
              });
  return out;
}

// Serves both the queue and the driver list of a printer definition. The name picked by kind must
// not be null, since it is turned into a string_view; QueueNotListed and DriverNotListed fill it
// in. Empty entries are shown for drivers and skipped for queues.
std::string DescribeNotListed(const ErrorDetail& detail) {
  bool drivers = detail.kind == DetailKind::kDriverNotListed;
  std::string suggestion;
  std::string entries = Entries(detail.list, drivers, &suggestion,
                                drivers ? detail.names.driver : detail.names.queue);
  std::string out = std::string("not in the ") + (drivers ? "driver" : "queue") + " list of " +
                    ItemAt(detail.application, detail.key, last_profile_read) + ", which holds " +
                    (entries.empty() ? "no queue" : entries) + Suggestion(suggestion);
  // The driver's name came from another item than the list did, so its place is taken from origin
  // and not from last_profile_read, which is used above for the printer definition.
  if (drivers && detail.origin != nullptr)
    out += "; the driver is " + ItemAt(qx_spooler_queue_dd, detail.names.queue, *detail.origin) +
           " less its last character";
  return out;
}

// Covers two cases under one kind: an item of 0 bytes, for which no buffer can be of use, and a
// buffer of a known size that could not be had.
std::string DescribeNoMemory(const ErrorDetail& detail) {
  if (detail.size == 0)
    return ItemAt(detail.application, detail.key, last_profile_read) +
           " holds no bytes, and a backup needs at least one";
  std::string use;
  switch (detail.memory_use) {
    case MemoryUse::kPrinterList: use = "the printer list"; break;
    case MemoryUse::kJobProperties: use = "the job properties"; break;
    case MemoryUse::kApplicationName: use = "the printer-properties application name"; break;
    // Both uses are named by Item, which turns a null key into "the key list of" the application.
    case MemoryUse::kKeyList:
    case MemoryUse::kItem: use = Item(detail.application, detail.key); break;
  }
  return "no memory for " + use + " (" + Number(detail.size) + " bytes)";
}

// How one profile stands for the job properties.
std::string JobPropertiesIn(ProfileFile profile, const ErrorDetail& detail) {
  // A profile that cannot be searched is explained by its standing alone; only a usable one goes
  // on to the lookup below.
  switch (ProfileState(profile)) {
    case ProfileStanding::kNoPath: return "there is no user profile";
    case ProfileStanding::kMissing: return ProfilePath(profile) + " does not exist";
    case ProfileStanding::kUnusable: return ProfilePath(profile) + " is unusable";
    case ProfileStanding::kUsable: break;
  }
  uint32_t line = 0;
  uint64_t size = 0;
  if (!LocateProfileItem(profile, detail.application, detail.key, &line, &size))
    return ProfilePath(profile) + " does not hold it";
  // The item is there but empty, which does not count as job properties. With a size above 0 the
  // item should have served, so what remains is that its read failed.
  if (size == 0) return Place(profile, line) + " holds 0 bytes";
  return "the read of " + Place(profile, line) + " failed";
}

// Both profiles are explained, system first, because a byte in either one would have been enough.
std::string DescribeNoJobProperties(const ErrorDetail& detail) {
  return Item(detail.application, detail.key) +
         ", the job properties, must hold at least one byte in the system or the user "
         "profile: " +
         JobPropertiesIn(ProfileFile::kSystem, detail) + "; " +
         JobPropertiesIn(ProfileFile::kUser, detail);
}

std::string DescribeFile(const ErrorDetail& detail) {
  const OutputFileNote& note = last_output_file_failure;
  // The reason is picked in order: the note's own text, then the text of its error number, and
  // last the count of a short write. With taken 10 and asked 64 it reads "the file took 10 of 64
  // bytes".
  std::string reason = note.reason != nullptr ? note.reason
                       : note.error != 0
                           ? std::strerror(note.error)
                           : "the file took " + Number(static_cast<uint64_t>(note.taken)) + " of " +
                                 Number(note.asked) + " bytes";
  // Built for each step but left out of the open and close texts, which concern no record and
  // carry a count of 0.
  std::string record = " of record " + Number(detail.count);
  switch (detail.file_step) {
    case FileStep::kOpen: return note.path + ": cannot open the backup file: " + reason;
    case FileStep::kWriteSource:
      return note.path + ": cannot write the source" + record + ": " + reason;
    case FileStep::kWriteLength:
      return note.path + ": cannot write the length" + record + ": " + reason;
    case FileStep::kWriteData:
      return note.path + ": cannot write the data" + record + ": " + reason;
    case FileStep::kWritePosition:
      return note.path + ": cannot write the position" + record + ": " + reason;
    // This step is a limit of the format and not a failed file call, so the path comes from the
    // handle fh and not from the failure note. The file must still be open, which holds in
    // RaiseError because TermPgm runs after the detail is written.
    case FileStep::kPositionPast4GiB:
      return std::string(OutputFilePath(fh)) + ": the position" + record +
             " lies past 4 GiB, beyond what the field holds";
    case FileStep::kClose: return note.path + ": cannot close the backup file: " + reason;
  }
  return std::string();
}

// The noted field number picks the rule that was broken, and the text of that field is quoted as
// it was found.
std::string DescribeBadDescriptor(const SpoolerNote& note) {
  std::string text = Quoted(note.field_text);
  switch (note.field) {
    case kQueueFieldPriority:
      return "its priority (field 2) is " + text + ", not a number from " +
             Number(kLowestQueuePriority) + " to " + Number(kHighestQueuePriority);
    // Start and until share one range and one wording; only the name and the field number differ.
    case kQueueFieldStart:
    case kQueueFieldUntil:
      return std::string("its ") + (note.field == kQueueFieldStart ? "start" : "until") +
             " time (field " + Number(static_cast<uint64_t>(note.field)) + ") is " + text +
             ", not a number of minutes from 0 to " + Number(kLastMinuteOfDay);
    default: return "it holds more than seven fields: " + text + " is too many";
  }
}

// Explains a failed spooler call by what the host layer noted of it, or by the bare status number
// where the note does not help.
std::string DescribeSpoolerStatus(const ErrorDetail& detail) {
  const SpoolerNote& note = last_spooler_call;
  const char* name = detail.device ? detail.names.printer : detail.names.queue;
  // The note describes the spooler's last call, which need not be the one that failed. It is used
  // only when its status equals the one kept in the detail.
  if (note.made && note.status == detail.spooler.status) {
    // Puts the spooler's line into a read note so that ItemAt can print the place. With a line of
    // 0, ItemAt leaves the place out.
    ProfileReadNote place{PROFILE_SYSTEM, ProfileReadOutcome::kFound, ProfileFile::kSystem,
                          note.line};
    std::string system = ProfilePath(ProfileFile::kSystem);
    switch (note.status) {
      case kSpoolerUnknownDevice:
        if (note.line == 0)
          return "the spooler knows no such printer: " + Item(qx_spooler_printer, name) +
                 " is not in " + system;
        return "the spooler knows no such printer: " + ItemAt(qx_spooler_printer, name, place) +
               " holds " + Number(note.semicolons) + " of the " + Number(kDeviceSemicolons) +
               " ';' a printer needs";
      case kSpoolerUnknownQueue:
        return "the spooler knows no such queue: its queue descriptor " +
               Item(kQueueApplication, name) + " is not in " + system;
      case kSpoolerBadDescriptor:
        return "the queue descriptor " + ItemAt(kQueueApplication, name, place) +
               " is malformed: " + DescribeBadDescriptor(note);
      case kSpoolerProfileUnusable:
        return "the spooler cannot read " + system + ", which is unusable";
      case kSpoolerOutOfMemory: return "the spooler found no memory for it";
      default: break;
    }
  }
  return "the spooler answered status " + Number(detail.spooler.status);
}

// Each text opens with which record is lacking, followed by the cause. The size in the detail is a
// record's size, or the name's length for kNameTooLong.
std::string DescribeSpoolerRecord(const ErrorDetail& detail) {
  std::string record = detail.device ? "the device record" : "the queue record";
  std::string size = Number(detail.spooler.size);
  std::string out = detail.device ? "no device record: " : "no queue record: ";
  switch (detail.spooler.fault) {
    // Only this fault comes with a status, so it alone needs the spooler's note.
    case SpoolerRecordFault::kStatus: return out + DescribeSpoolerStatus(detail);
    case SpoolerRecordFault::kEmpty: return out + "the spooler answered a record of 0 bytes";
    case SpoolerRecordFault::kTooLarge:
      return out + record + " is " + size + " bytes, more than a backup record holds (" +
             Number(kLargestRecordData) + ")";
    case SpoolerRecordFault::kNoMemory:
      return out + "no memory for " + record + " (" + size + " bytes)";
    case SpoolerRecordFault::kChanged:
      return out + "the spooler's second answer, " + size + " bytes, does not match its first";
    case SpoolerRecordFault::kNameTooLong:
      return out + "the name is " + size + " bytes long, more than a backup record holds (" +
             Number(kLargestRecordData) + ")";
  }
  return out;
}

std::string DescribeKeyTooLong(const ErrorDetail& detail) {
  // The profile comes from the detail's selector, not from the last read; a selector other than
  // PROFILE_USER is taken as the system profile.
  ProfileFile profile = detail.selector == PROFILE_USER ? ProfileFile::kUser : ProfileFile::kSystem;
  std::string where = Section(detail.application);
  uint32_t line = 0;
  uint64_t size = 0;
  // The line is an extra: if the key is not found again, the text names the section alone.
  if (LocateProfileItem(profile, detail.application, detail.key, &line, &size))
    where += " at " + Place(profile, line);
  // Only the length of the key is told, as a name of more than 65535 bytes would bury the message.
  // The key must not be null, since strlen reads it.
  return "the name of this key of " + where + " is " + Number(std::strlen(detail.key)) +
         " bytes long, more than a backup record holds (" + Number(kLargestRecordData) + ")";
}

}  // namespace

// Joins the names and the explanation for the kind. It allocates strings and can throw
// std::bad_alloc, which WriteErrorDetail catches.
std::string DescribeError(const ErrorDetail& detail) {
  std::string out = AppendNames(detail.names);
  switch (detail.kind) {
    // No text at all, even if names are set: the prefix is dropped as well.
    case DetailKind::kNone: return std::string();
    case DetailKind::kProfileRead: return out + DescribeProfileRead(detail);
    case DetailKind::kItemTooLarge:
      return out + ItemAt(detail.application, detail.key, last_profile_read) + " holds " +
             Number(detail.size) + " bytes, more than a backup record holds (" +
             Number(kLargestRecordData) + ")";
    case DetailKind::kKeyTooLong: return out + DescribeKeyTooLong(detail);
    // With count 2 and needed 3, the text says that the definition holds 2 of the 3 ';' it needs.
    case DetailKind::kDefinition:
      return out + ItemAt(detail.application, detail.key, last_profile_read) + " holds " +
             Number(detail.count) + " of the " + Number(detail.needed) +
             " ';' it needs: a printer definition is \"port;drivers;queues;comment\"";
    case DetailKind::kQueueNotListed:
    case DetailKind::kDriverNotListed: return out + DescribeNotListed(detail);
    case DetailKind::kNoMemory: return out + DescribeNoMemory(detail);
    case DetailKind::kNoJobProperties: return out + DescribeNoJobProperties(detail);
    case DetailKind::kFile: return out + DescribeFile(detail);
    case DetailKind::kSpoolerRecord: return out + DescribeSpoolerRecord(detail);
    case DetailKind::kOutOfMemory: return out + "out of memory";
  }
  return out;
}

void WriteErrorDetail(const ErrorDetail& detail) {
  if (detail.kind == DetailKind::kNone) return;
  // Memory has already run out, so this line is written from a literal and DescribeError is not
  // called.
  if (detail.kind == DetailKind::kOutOfMemory) {
    WriteDiagnosticLine({"vestril: out of memory"});
    return;
  }
  // RaiseError has removed the new-handler before this runs. A shortage therefore arrives here as
  // an exception; with ReportOutOfMemory still installed it would raise a second error instead.
  try {
    std::string text = DescribeError(detail);
    // The prefix and the text are passed as two pieces, so no joined copy has to be built here.
    WriteDiagnosticLine({"vestril: ", text});
  } catch (const std::bad_alloc&) {
    WriteDiagnosticLine({"vestril: out of memory while explaining the error"});
  }
}
