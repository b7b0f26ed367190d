#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/descriptors.h"
#include "host/host_calls.h"
#include "host/host_config.h"
#include "host/large_block.h"
#include "printsys/profile.h"
#include "printsys/profile_index.h"
#include "printsys/profile_store.h"

namespace {

constexpr const char* kDefaultSystemProfile = "/etc/vestril/system.prf";
constexpr const char* kUserProfileUnderConfig = "/vestril/user.prf";
// Items address the text with 32-bit offsets.
constexpr uint64_t kLargestProfileFile = UINT32_MAX - 1;
// Each start over means a change came between the locks; a writer that
// keeps replacing the files without locks could otherwise hold a reader.
constexpr int kMostLoadAttempts = 100;

struct ProfileSnapshot {
  bool loaded = false;
  bool usable = false;
  bool missing = false;  // no file (an empty profile), or no path
  ProfileIndex index;
  std::string path;        // the file read, or the path its text was given with
  std::string diagnostic;  // why it is unusable
  bool reported = false;   // the diagnostic was printed, or must never be
};

ProfileSnapshot system_snapshot;
ProfileSnapshot user_snapshot;
uint64_t snapshot_generation = 0;

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::string SystemProfilePath() {
  const char* path = Setting("VESTRIL_SYSTEM_PROFILE");
  return path != nullptr ? path : kDefaultSystemProfile;
}

// Empty when there is no user profile.
std::string UserProfilePath() {
  if (const char* path = Setting("VESTRIL_USER_PROFILE")) return path;
  if (const char* config = Setting("XDG_CONFIG_HOME"))
    return std::string(config) + kUserProfileUnderConfig;
  if (const char* home = Setting("HOME"))
    return std::string(home) + "/.config" + kUserProfileUnderConfig;
  return std::string();
}

enum class FileRead { kMissing, kRead, kFailed };

// A piece of a file read in steps.
struct Piece {
  LargeText bytes;
  size_t capacity;
  size_t used;
};

Piece NewPiece(size_t capacity) {
  return {LargeText(static_cast<char*>(AllocateLargeBlock(capacity)), LargeTextRelease{capacity}),
          capacity, 0};
}

// The pieces as one text, with one byte to spare; each piece is released
// once copied, so that the file is held about twice at most.
LargeText JoinPieces(std::vector<Piece>& pieces, size_t size) {
  if (pieces.size() == 1) return std::move(pieces[0].bytes);
  Piece whole = NewPiece(size + 1);
  for (Piece& piece : pieces) {
    std::memcpy(whole.bytes.get() + whole.used, piece.bytes.get(), piece.used);
    whole.used += piece.used;
    piece.bytes.reset();
  }
  return std::move(whole.bytes);
}

// Reads the whole profile file open in fd (its status in info) into *text,
// then closes fd. A regular file is read into one block of its size and a
// byte more, which lets the read see the end; what has no size (a pipe, a
// device), or grew, is read in steps of kProfileReadStep and given up past
// profile_file_limit. On kFailed, *error holds the errno.
FileRead ReadOpenedProfile(int fd, const struct stat& info, LargeText* text, size_t* size,
                           int* error) {
  auto fail = [fd, error](int number) {
    *error = number;
    ::close(fd);
    return FileRead::kFailed;
  };
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);
  const uint64_t limit = std::min(profile_file_limit, kLargestProfileFile);
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit) return fail(EFBIG);
  std::vector<Piece> pieces;
  pieces.push_back(
      NewPiece(S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) + 1 : kProfileReadStep));
  size_t used = 0;
  for (;;) {
    Piece* piece = &pieces.back();
    if (piece->used == piece->capacity) {
      pieces.push_back(NewPiece(kProfileReadStep));
      piece = &pieces.back();
    }
    ssize_t got =
        host_calls.read(fd, piece->bytes.get() + piece->used, piece->capacity - piece->used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    piece->used += static_cast<size_t>(got);
    used += static_cast<size_t>(got);
    if (used > limit) return fail(EFBIG);
  }
  ::close(fd);
  *text = JoinPieces(pieces, used);
  *size = used;
  return FileRead::kRead;
}

// A profile file as the joint load opened it.
struct OpenedProfile {
  FileRead state = FileRead::kMissing;  // kRead: open in fd
  int fd = -1;
  int error = 0;  // kFailed: why it cannot be opened
  struct stat info {};
  bool deferred = false;  // not a regular file: read when first consulted
};

// Opens path for reading (kMissing when there is no such file); a regular
// file is locked shared, waiting for a writer, unless the file system has
// no locks for it.
void OpenProfile(const std::string& path, OpenedProfile* opened) {
  *opened = OpenedProfile();
  if (path.empty()) return;
  int fd = KeepAboveStandardStreams(
      host_calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (fd < 0) {
    opened->error = errno;
    if (errno != ENOENT && errno != ENOTDIR) opened->state = FileRead::kFailed;
    return;
  }
  if (host_calls.fstat(fd, &opened->info) != 0) {
    opened->error = errno;
    opened->state = FileRead::kFailed;
    ::close(fd);
    return;
  }
  if (!S_ISREG(opened->info.st_mode)) {
    // A pipe or a device is read as it is, when a read first needs it.
    ::close(fd);
    opened->deferred = true;
    return;
  }
  // O_NONBLOCK, which kept a pipe's open from waiting, changes nothing for
  // the reads of a regular file.
  while (host_calls.flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  opened->fd = fd;
  opened->state = FileRead::kRead;
}

// Whether path still names what OpenProfile found there: the file opened,
// or nothing. A path that cannot be asked counts as unchanged.
bool StillNamed(const std::string& path, const OpenedProfile& opened) {
  if (path.empty() || opened.deferred || opened.state == FileRead::kFailed) return true;
  struct stat now;
  if (host_calls.stat(path.c_str(), &now) != 0)
    return opened.state == FileRead::kRead ? errno != ENOENT && errno != ENOTDIR : true;
  return opened.state == FileRead::kRead && now.st_dev == opened.info.st_dev &&
         now.st_ino == opened.info.st_ino;
}

void CloseOpened(OpenedProfile* opened) {
  if (opened->fd >= 0) ::close(opened->fd);
  opened->fd = -1;
}

// Opens and reads path unlocked.
FileRead ReadProfileFile(const std::string& path, LargeText* text, size_t* size, int* error) {
  int fd = KeepAboveStandardStreams(host_calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT || errno == ENOTDIR ? FileRead::kMissing : FileRead::kFailed;
  }
  struct stat info;
  if (host_calls.fstat(fd, &info) != 0) {
    *error = errno;
    ::close(fd);
    return FileRead::kFailed;
  }
  return ReadOpenedProfile(fd, info, text, size, error);
}

// Marks the snapshot unusable with its diagnostic.
void SetUnusable(ProfileSnapshot& snapshot, std::string_view path, uint32_t line,
                 const char* reason) {
  snapshot.usable = false;
  snapshot.missing = false;
  snapshot.index = ProfileIndex();
  snapshot.diagnostic = std::string(path);
  if (line != 0) snapshot.diagnostic += ":" + std::to_string(line);
  snapshot.diagnostic += ": ";
  snapshot.diagnostic += reason;
}

// Indexes a text read or given for the snapshot.
void IndexSnapshot(ProfileSnapshot& snapshot, std::string_view path, LargeText text, size_t size) {
  ProfileParseError parse_error;
  if (!BuildProfileIndex(std::move(text), size, &snapshot.index, &parse_error)) {
    SetUnusable(snapshot, path, parse_error.line, parse_error.reason.c_str());
    return;
  }
  snapshot.usable = true;
}

// Loads the snapshot from path, or from what OpenProfile opened there. Its
// diagnostic waits for the first read that consults it.
void LoadSnapshot(ProfileSnapshot& snapshot, const std::string& path,
                  OpenedProfile* opened = nullptr) {
  ++snapshot_generation;
  snapshot = ProfileSnapshot();
  snapshot.loaded = true;
  snapshot.path = path;
  if (path.empty()) {
    snapshot.usable = true;
    snapshot.missing = true;
    return;
  }
  try {
    LargeText text;
    size_t size = 0;
    int error = 0;
    FileRead read;
    if (opened == nullptr) {
      read = ReadProfileFile(path, &text, &size, &error);
    } else if (opened->state == FileRead::kRead) {
      int fd = opened->fd;
      opened->fd = -1;  // closed by the read
      read = ReadOpenedProfile(fd, opened->info, &text, &size, &error);
    } else {
      read = opened->state;
      error = opened->error;
    }
    switch (read) {
      case FileRead::kMissing:
        snapshot.usable = true;
        snapshot.missing = true;
        return;
      case FileRead::kFailed: SetUnusable(snapshot, path, 0, std::strerror(error)); return;
      case FileRead::kRead: break;
    }
    IndexSnapshot(snapshot, path, std::move(text), size);
  } catch (const std::bad_alloc&) {
    SetUnusable(snapshot, path, 0, std::strerror(ENOMEM));
  }
}

void InstallSnapshot(ProfileSnapshot& snapshot, const ProfileSource& source) {
  ++snapshot_generation;
  snapshot = ProfileSnapshot();
  snapshot.loaded = true;
  snapshot.reported = true;
  snapshot.path = source.path;
  if (!source.exists) {
    snapshot.usable = true;
    snapshot.missing = true;
    return;
  }
  if (source.text.size() > kLargestProfileFile) {
    SetUnusable(snapshot, source.path, 0, std::strerror(EFBIG));
    return;
  }
  try {
    size_t capacity = source.text.size() + 1;
    LargeText text(static_cast<char*>(AllocateLargeBlock(capacity)), LargeTextRelease{capacity});
    if (!source.text.empty()) std::memcpy(text.get(), source.text.data(), source.text.size());
    IndexSnapshot(snapshot, source.path, std::move(text), source.text.size());
  } catch (const std::bad_alloc&) {
    SetUnusable(snapshot, source.path, 0, std::strerror(ENOMEM));
  }
}

// Builds what later lookups would, and tells the caller how it went.
void PrepareForSharing(ProfileSnapshot& snapshot, ProfileUse* use) {
  if (snapshot.usable) {
    try {
      BuildEverySlotTable(snapshot.index);
    } catch (const std::bad_alloc&) {
      // The lookups that need a table build it themselves, as on any load.
    }
  }
  use->usable = snapshot.usable;
  use->path = snapshot.path;
  use->diagnostic = snapshot.usable ? std::string() : snapshot.diagnostic;
}

// Both profiles read as one state: each regular file locked shared (the
// user profile first, as a change locks them), both read, then the locks
// released. A path that names another file once locked (or a file where
// there was none) means a change came between: start over. A profile that
// is not a regular file is left to be read when first consulted.
void LoadBothSnapshots() {
  if (user_snapshot.loaded && system_snapshot.loaded) return;
  const std::string paths[2] = {UserProfilePath(), SystemProfilePath()};
  ProfileSnapshot* snapshots[2] = {&user_snapshot, &system_snapshot};
  OpenedProfile opened[2];
  for (int attempt = 0;; ++attempt) {
    for (int i = 0; i < 2; ++i)
      if (!snapshots[i]->loaded) OpenProfile(paths[i], &opened[i]);
    bool same = true;
    for (int i = 0; i < 2; ++i)
      same = same && (snapshots[i]->loaded || StillNamed(paths[i], opened[i]));
    if (same || attempt + 1 == kMostLoadAttempts) break;
    for (OpenedProfile& profile : opened) CloseOpened(&profile);
  }
  for (int i = 0; i < 2; ++i)
    if (!snapshots[i]->loaded && !opened[i].deferred)
      LoadSnapshot(*snapshots[i], paths[i], &opened[i]);
  for (OpenedProfile& profile : opened) CloseOpened(&profile);
}

// Prints the snapshot's diagnostic at the first read that consults it.
void ReportWhenConsulted(ProfileSnapshot& snapshot) {
  if (snapshot.reported) return;
  snapshot.reported = true;
  if (!snapshot.usable) WriteDiagnosticLine({"vestril: ", snapshot.diagnostic});
}

ProfileIndex* SystemProfile() {
  LoadBothSnapshots();
  if (!system_snapshot.loaded) LoadSnapshot(system_snapshot, SystemProfilePath());
  ReportWhenConsulted(system_snapshot);
  return system_snapshot.usable ? &system_snapshot.index : nullptr;
}

ProfileIndex* UserProfile() {
  LoadBothSnapshots();
  if (!user_snapshot.loaded) LoadSnapshot(user_snapshot, UserProfilePath());
  ReportWhenConsulted(user_snapshot);
  return user_snapshot.usable ? &user_snapshot.index : nullptr;
}

// The profiles a selector consults, in order. False for an unknown selector
// or an unusable consulted profile.
bool ConsultedProfiles(int32_t selector, ProfileIndex* profiles[2], int* count) {
  switch (selector) {
    case PROFILE_USER:
      profiles[0] = UserProfile();
      *count = 1;
      break;
    case PROFILE_SYSTEM:
      profiles[0] = SystemProfile();
      *count = 1;
      break;
    case PROFILE_BOTH:
      profiles[0] = UserProfile();
      profiles[1] = SystemProfile();
      *count = 2;
      break;
    default: return false;
  }
  for (int i = 0; i < *count; ++i) {
    if (profiles[i] == nullptr) return false;
  }
  return true;
}

// The profile at place holder among those selector consults (the user
// profile first, as ConsultedProfiles orders them); a holder is only set
// for a known selector.
ProfileFile ConsultedFile(int32_t selector, int holder) {
  static constexpr ProfileFile kFiles[3][2] = {
      {ProfileFile::kSystem, ProfileFile::kNone},  // PROFILE_SYSTEM
      {ProfileFile::kUser, ProfileFile::kNone},    // PROFILE_USER
      {ProfileFile::kUser, ProfileFile::kSystem},  // PROFILE_BOTH
  };
  if (holder < 0 || holder > 1) return ProfileFile::kNone;
  return kFiles[selector - PROFILE_SYSTEM][holder];
}

// What a read finds: one item's bytes, or an application's key list (the
// applications of each consulted profile, kNoProfileItem where absent).
// outcome, holder and line are for the read's note: holder is the consulted
// profile (by its place in profiles) that holds the item, or that is unusable.
struct Found {
  bool key_list = false;
  std::string_view item;
  ProfileIndex* profiles[2] = {nullptr, nullptr};
  uint32_t applications[2] = {kNoProfileItem, kNoProfileItem};
  int count = 0;
  uint64_t size = 0;
  ProfileReadOutcome outcome = ProfileReadOutcome::kRefused;
  int holder = -1;
  uint32_t line = 0;
};

// Keys of the second profile's application that the first one lacks, in the
// second one's order, are appended after the first one's keys.
template <typename Visit>
void VisitKeyList(const Found& found, Visit visit) {
  for (int i = 0; i < found.count; ++i) {
    if (found.applications[i] == kNoProfileItem) continue;
    const ProfileIndex& profile = *found.profiles[i];
    for (uint32_t item = FirstProfileItem(profile, found.applications[i]); item != kNoProfileItem;
         item = NextProfileItem(profile, item)) {
      std::string_view key = ProfileItemKey(profile, item);
      if (i == 1 &&
          FindProfileItem(*found.profiles[0], found.applications[0], key) != kNoProfileItem)
        continue;
      visit(key);
    }
  }
}

bool Find(int32_t selector, const char* application, const char* key, Found* found) {
  if (application == nullptr) return false;
  if (!ConsultedProfiles(selector, found->profiles, &found->count)) {
    for (int i = 0; i < found->count && found->holder < 0; ++i)
      if (found->profiles[i] == nullptr) found->holder = i;
    if (found->holder >= 0) found->outcome = ProfileReadOutcome::kUnusable;
    return false;
  }
  found->outcome = ProfileReadOutcome::kFound;
  std::string_view application_name(application);
  uint64_t name_hash = ProfileKeyHash(application_name);
  for (int i = 0; i < found->count; ++i)
    found->applications[i] =
        FindProfileApplication(*found->profiles[i], application_name, name_hash);
  if (key != nullptr) {
    std::string_view name(key);
    uint64_t key_hash = ProfileKeyHash(name);
    for (int i = 0; i < found->count; ++i)
      PrefetchProfileItem(*found->profiles[i], found->applications[i], key_hash);
    for (int i = 0; i < found->count; ++i) {
      uint32_t item = FindProfileItem(*found->profiles[i], found->applications[i], name, key_hash);
      if (item != kNoProfileItem) {
        found->item = ProfileItemValue(*found->profiles[i], item);
        found->size = found->item.size();
        found->holder = i;
        found->line = ProfileItemLine(*found->profiles[i], item);
        return true;
      }
    }
    found->outcome = ProfileReadOutcome::kMissing;
    return false;
  }
  found->key_list = true;
  bool any = false;
  for (int i = 0; i < found->count; ++i) any = any || found->applications[i] != kNoProfileItem;
  if (!any) return true;  // an absent application's key list is empty
  if (found->count == 1 || found->applications[1] == kNoProfileItem) {
    found->size = ProfileKeyListSize(*found->profiles[0], found->applications[0]);
  } else if (found->applications[0] == kNoProfileItem) {
    found->size = ProfileKeyListSize(*found->profiles[1], found->applications[1]);
  } else {
    uint64_t size = 1;
    VisitKeyList(*found, [&size](std::string_view name) { size += name.size() + 1; });
    found->size = size;
  }
  if (found->size <= UINT32_MAX) return true;
  found->outcome = ProfileReadOutcome::kTooLarge;
  return false;
}

// Notes what the read found, for an explanation should it have failed.
// A few stores: formatting waits until an error is raised.
[[gnu::always_inline]] inline void NoteRead(int32_t selector, const Found& found,
                                            uint32_t capacity) {
  last_profile_read = {selector,   found.outcome, ConsultedFile(selector, found.holder),
                       found.line, found.size,    capacity};
}

}  // namespace

uint64_t profile_file_limit = kLargestProfileFile;

ProfileIndex* SystemProfileSnapshot() { return SystemProfile(); }

ProfileIndex* ProfileSnapshotOf(ProfileFile profile, bool* file_missing) {
  ProfileIndex* index = profile == ProfileFile::kUser ? UserProfile() : SystemProfile();
  *file_missing = (profile == ProfileFile::kUser ? user_snapshot : system_snapshot).missing;
  return index;
}

void ProfileFilePaths(std::string paths[2]) {
  paths[0] = SystemProfilePath();
  paths[1] = UserProfilePath();
}

void ProfilesKeptFromOutput(KeptFile files[kKeptFiles]) {
  files[0].path = SystemProfilePath();
  files[0].reason = "it is the system profile";
  files[1].path = UserProfilePath();
  files[1].reason = "it is the user profile";
}

uint64_t ProfileSnapshotGeneration() { return snapshot_generation; }

void LoadSharedSnapshots(ProfileUse uses[2]) {
  // The caller tells an unusable profile itself: nothing is printed.
  LoadBothSnapshots();
  if (!system_snapshot.loaded) LoadSnapshot(system_snapshot, SystemProfilePath());
  if (!user_snapshot.loaded) LoadSnapshot(user_snapshot, UserProfilePath());
  system_snapshot.reported = user_snapshot.reported = true;
  PrepareForSharing(system_snapshot, &uses[0]);
  PrepareForSharing(user_snapshot, &uses[1]);
}

void InstallSharedSnapshots(const ProfileSource sources[2], ProfileUse uses[2]) {
  InstallSnapshot(system_snapshot, sources[0]);
  InstallSnapshot(user_snapshot, sources[1]);
  PrepareForSharing(system_snapshot, &uses[0]);
  PrepareForSharing(user_snapshot, &uses[1]);
}

void DropProfileSnapshots() {
  ++snapshot_generation;
  system_snapshot = ProfileSnapshot();
  user_snapshot = ProfileSnapshot();
}

int ReadProfileItemSizeDirect(int32_t selector, const char* application, const char* key,
                              uint32_t* size) {
  Found found;
  if (size == nullptr || !Find(selector, application, key, &found)) {
    NoteRead(selector, found, 0);
    return 0;
  }
  NoteRead(selector, found, 0);
  *size = static_cast<uint32_t>(found.size);
  return 1;
}

int ReadProfileItemDirect(int32_t selector, const char* application, const char* key, void* buffer,
                          uint32_t* size) {
  Found found;
  if (size == nullptr || !Find(selector, application, key, &found)) {
    NoteRead(selector, found, 0);
    return 0;
  }
  if (found.size > *size) {  // not cut: nothing is stored
    found.outcome = ProfileReadOutcome::kTooLarge;
    NoteRead(selector, found, *size);
    return 0;
  }
  if (found.size > 0 && buffer == nullptr) {
    found.outcome = ProfileReadOutcome::kRefused;
    NoteRead(selector, found, 0);
    return 0;
  }
  NoteRead(selector, found, *size);
  char* out = static_cast<char*>(buffer);
  if (!found.key_list) {
    if (found.size > 0) std::memcpy(out, found.item.data(), found.item.size());
  } else if (found.size > 0) {
    size_t at = 0;
    VisitKeyList(found, [out, &at](std::string_view name) {
      if (!name.empty()) std::memcpy(out + at, name.data(), name.size());
      at += name.size();
      out[at++] = '\0';
    });
    out[at] = '\0';
  }
  *size = static_cast<uint32_t>(found.size);
  return 1;
}
