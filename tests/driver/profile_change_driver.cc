// Test-only driver: applies one change of both profiles through the real
// editor and the real replacement, for the tests that need a process of its
// own (killed, racing others, or under a resource limit). Never installed.
//
//   profile_change_driver [OPTION...] USER SYSTEM EDIT...
//   EDIT:    user|system set APPLICATION KEY VALUE   (a string item)
//            user|system remove APPLICATION KEY
//            user|system append LINE   (LINE and a LF after the text as it
//                                       is, unparsed: a change whose time is
//                                       the writing)
//   OPTION:  --stall-rename-to PATH  before the rename onto PATH, print
//                                    "stalled" to standard error and wait
//                                    for one byte on standard input (a
//                                    signal that ends the wait fails the
//                                    rename with EINTR)
//            --fail-rename-to PATH   the rename onto PATH fails (EIO)
//
// Prints the outcome (changed, unchanged) and exits 0; a failure is
// one line on standard error and status 1; a malformed profile 3; a wrong
// command line 2. USER may be "-": no user profile.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "host/host_calls.h"
#include "printsys/profile_change.h"
#include "printsys/profile_editor.h"

namespace {

std::string stall_target, fail_target;
int (*real_rename)(const char*, const char*) = nullptr;

// Waits for one byte on standard input; false when a signal (or the end of
// the input) came instead. The signals are blocked until the wait starts, so that one sent as soon
// as "stalled" is read cannot slip in before it.
bool Stall() {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  static constexpr char kStalled[] = "stalled\n";
  (void)!write(2, kStalled, sizeof kStalled - 1);
  struct pollfd input = {0, POLLIN, 0};
  int ready = ppoll(&input, 1, nullptr, &previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  char go;
  return ready > 0 && read(0, &go, 1) == 1;
}

int Rename(const char* from, const char* to) {
  // A signal that ends the stall comes just before the rename, which then
  // does not happen.
  if (stall_target == to && !Stall()) {
    errno = EINTR;
    return -1;
  }
  if (fail_target == to) {
    errno = EIO;
    return -1;
  }
  return real_rename(from, to);
}

// Control bytes in a message are shown as \xHH, so that a message is one line.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += byte;
    }
  }
  return out;
}

int Usage() {
  std::fputs("usage: profile_change_driver [OPTION...] USER SYSTEM EDIT...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  size_t at = 0;
  for (; at < args.size() && args[at].starts_with("--"); ++at) {
    if (args[at] == "--stall-rename-to" && at + 1 < args.size()) {
      stall_target = args[++at];
    } else if (args[at] == "--fail-rename-to" && at + 1 < args.size()) {
      fail_target = args[++at];
    } else {
      return Usage();
    }
  }
  if (args.size() - at < 2) return Usage();
  std::string user_path(args[at] == "-" ? "" : args[at]);
  std::string system_path(args[at + 1]);
  std::vector<ProfileEdit> edits[2];  // user, system
  std::string appended[2];
  for (at += 2; at < args.size();) {
    if (args.size() - at < 3 || (args[at] != "user" && args[at] != "system")) return Usage();
    int which = args[at] == "user" ? 0 : 1;
    if (args[at + 1] == "append") {
      appended[which] += std::string(args[at + 2]) + "\n";
      at += 3;
      continue;
    }
    if (args.size() - at < 4) return Usage();
    ProfileEdit edit;
    std::vector<ProfileEdit>& list = edits[which];
    edit.application = args[at + 2];
    edit.key = args[at + 3];
    if (args[at + 1] == "set" && args.size() - at >= 5) {
      edit.value = std::string(args[at + 4]) + '\0';
      at += 5;
    } else if (args[at + 1] == "remove") {
      edit.remove = true;
      at += 4;
    } else {
      return Usage();
    }
    list.push_back(std::move(edit));
  }

  real_rename = host_calls.rename;
  host_calls.rename = Rename;
  std::string malformed;
  ProfileChangeResult result = ChangeProfileFiles(
      user_path, system_path,
      [&](const ProfileFileState& user, const ProfileFileState& system, ProfilePlan* plan) {
        const ProfileFileState* states[2] = {&user, &system};
        std::optional<std::string>* texts[2] = {&plan->user_text, &plan->system_text};
        for (int i = 0; i < 2; ++i) {
          if (edits[i].empty() && appended[i].empty()) continue;
          std::string edited = states[i]->text;
          ProfileParseError error;
          if (!edits[i].empty() && EditProfileText(states[i]->text, edits[i], &edited, &error) !=
                                       ProfileEditOutcome::kEdited) {
            malformed = states[i]->path + ":" + std::to_string(error.line) + ": " + error.reason;
            return ProfilePlanVerdict::kRefuse;
          }
          *texts[i] = edited + appended[i];
        }
        return ProfilePlanVerdict::kApply;
      });
  for (const std::string& warning : result.warnings)
    std::fprintf(stderr, "profile_change_driver: %s\n", Escaped(warning).c_str());
  switch (result.outcome) {
    case ProfileChangeOutcome::kChanged: std::puts("changed"); return 0;
    case ProfileChangeOutcome::kUnchanged: std::puts("unchanged"); return 0;
    case ProfileChangeOutcome::kRefused:
      std::fprintf(stderr, "profile_change_driver: %s\n", Escaped(malformed).c_str());
      return 3;
    case ProfileChangeOutcome::kDryRun:
    case ProfileChangeOutcome::kFailed: break;
  }
  std::fprintf(stderr, "profile_change_driver: %s\n", Escaped(result.error).c_str());
  return 1;
}
