/*
 * Keeps two linked lists, one of single files and one of name texts under an open directory, which
 * the signal handler walks to unlink what is left. Listing installs the handlers on first use in a
 * process and then links the entry; forgetting takes it out and deletes it. The owner pid makes
 * the handler skip lists inherited through a fork.
 */
#include "host/temporary_files.h"

#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include <utility>

struct TemporaryFile {
  std::string path;
  TemporaryFile* previous = nullptr;
  TemporaryFile* next = nullptr;
};

struct TemporaryNames {
  int directory_fd = -1;
  std::string text;
  TemporaryNames* next = nullptr;
};

namespace {

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

TemporaryFile* listed = nullptr;
TemporaryNames* listed_names = nullptr;
// The process that installed the handlers and owns the list.
pid_t owner = 0;

// The signal is blocked while its handler runs, so the raise stays pending and, with the default
// action restored, ends the process once the handler returns.
void RemoveListed(int signal_number) {
  if (::getpid() == owner) {
    for (TemporaryFile* entry = listed; entry != nullptr; entry = entry->next)
      ::unlink(entry->path.c_str());
    for (TemporaryNames* names = listed_names; names != nullptr; names = names->next) {
      const char* name = names->text.data();
      const char* end = name + names->text.size();
      // Steps over each name and its NUL: ab and c take 5 bytes, so name moves by 3, then by 2, to
      // end.
      for (; name < end; name += std::strlen(name) + 1) ::unlinkat(names->directory_fd, name, 0);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The list changes with the signals held back, so that the handler never
// walks a half-linked entry.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : kCaughtSignals) sigaddset(&set, number);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void InstallHandlers() {
  // After a fork the pid differs from owner, so the child's first listing starts over with empty
  // lists.
  if (owner == ::getpid()) return;
  owner = ::getpid();
  listed = nullptr;  // what a parent listed is the parent's
  listed_names = nullptr;
  for (int number : kCaughtSignals) {
    struct sigaction previous;
    if (::sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveListed;
    sigemptyset(&action.sa_mask);
    for (int other : kCaughtSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(number, &action, nullptr);
  }
}

}  // namespace

TemporaryFile* NewTemporaryFile() { return new TemporaryFile; }

void ListTemporaryFile(TemporaryFile* entry, std::string path) {
  SignalsHeld held;
  // Must come before the linking: it empties the lists when the owner changes, which would drop an
  // entry linked earlier.
  InstallHandlers();
  entry->path = std::move(path);
  entry->previous = nullptr;
  entry->next = listed;
  if (listed != nullptr) listed->previous = entry;
  listed = entry;
}

void ForgetTemporaryFile(TemporaryFile* entry) {
  if (entry == nullptr) return;
  {
    SignalsHeld held;
    // An entry that was never listed has no previous and is not the head, so the list stays as it
    // is.
    if (entry->previous != nullptr)
      entry->previous->next = entry->next;
    else if (listed == entry)
      listed = entry->next;
    if (entry->next != nullptr) entry->next->previous = entry->previous;
  }
  delete entry;
}

const std::string& TemporaryFilePath(const TemporaryFile* entry) { return entry->path; }

TemporaryNames* ListTemporaryNames(int directory_fd) {
  auto* names = new TemporaryNames;
  names->directory_fd = directory_fd;
  SignalsHeld held;
  InstallHandlers();
  names->next = listed_names;
  listed_names = names;
  return names;
}

bool AddTemporaryName(TemporaryNames* names, std::string_view name) {
  SignalsHeld held;  // the text may move while it grows
  try {
    names->text.reserve(names->text.size() + name.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The room is already reserved, so neither step can run out of memory and leave a name without
  // its NUL.
  names->text.append(name).push_back('\0');
  return true;
}

std::string_view TemporaryNamesText(const TemporaryNames* names) { return names->text; }

void ForgetTemporaryNames(TemporaryNames* names) {
  if (names == nullptr) return;
  {
    SignalsHeld held;
    for (TemporaryNames** at = &listed_names; *at != nullptr; at = &(*at)->next) {
      if (*at == names) {
        *at = names->next;
        break;
      }
    }
  }
  delete names;
}
