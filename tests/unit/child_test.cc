/*
 * Runs small bodies in child processes, through RunChild or through StartChild followed by
 * CollectChild, and checks what the ChildOutcome then holds: how the child ended, its status or
 * signal, its printed text, its diagnostics and the bytes of its file. PrintAndWrite is the body
 * used where a full round trip matters, and OpenDescriptors gives the count that leaks are
 * measured against. The tests of failing starts swap entries of the global host_calls table, which
 * has to be put back before anything else runs.
 */
#include "host/child.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/catalogue.h"
#include "backup/record_writer.h"
#include "base/error.h"
#include "child_process.h"
#include "host/console.h"
#include "host/files.h"
#include "host/host_calls.h"
#include "host/process.h"
#include "printsys/profile_store.h"

namespace {

constexpr char kNowhere[] = "/nonexistent-dir/never-written.bak";

// Open descriptors of this process.
int OpenDescriptors() {
  // Opening the directory takes a descriptor that is itself listed there, hence the one subtracted
  // at the end. A failed open gives -1, which no real count equals.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count - 1;  // the directory's own
}

// Prints, tells a diagnostic, writes a file of *size bytes through the host
// layer and ends with status 5 without closing it.
void PrintAndWrite(void* context) {
  size_t size = *static_cast<size_t*>(context);
  ConsolePrint("text %d\n", 1);
  WriteDiagnosticLine({"vestril: ", "line\nfeed"});
  uint16_t handle = OpenOutputFile(kNowhere, ProfilesKeptFromOutput);
  std::string bytes(size, 'x');
  // The pattern repeats only every 256 bytes, so a lost, doubled or shifted piece shows up in the
  // comparison unless it is a multiple of that.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
  WriteOutputFile(handle, bytes.data(), static_cast<uint32_t>(size / 2));
  // The position is asked for between the two halves: for 10 bytes it prints "at 5", for 0 bytes
  // "at 0".
  ConsolePrint("at %u\n", static_cast<unsigned>(OutputFilePosition(handle)));
  WriteOutputFile(handle, bytes.data() + size / 2, static_cast<uint32_t>(size - size / 2));
  EndProcess(5);
}

TEST(Child, HandsBackStatusTextAndFileWhole) {
  // Zero covers a file that was opened but got no bytes. 300 KiB is more than a Linux pipe holds
  // by default, so it would hang if the parent waited for the child's end before reading.
  for (size_t size : {size_t{0}, size_t{10}, size_t{300 * 1024}}) {
    ChildOutcome outcome;
    RunChild(PrintAndWrite, &size, &outcome);
    ASSERT_EQ(outcome.end, ChildEnd::kExited) << size;
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.text, "text 1\nat " + std::to_string(size / 2) + "\n");
    // The line feed inside the text arrives as the four characters \x0a; only the one that ends
    // the line is a real one.
    EXPECT_EQ(outcome.diagnostics, "vestril: line\\x0afeed\n");
    std::string expected(size, 'x');
    for (size_t i = 0; i < size; ++i) expected[i] = static_cast<char>(i * 7);
    EXPECT_EQ(outcome.file, expected) << size;
  }
  // The path was only a name to the child: its bytes came back in outcome.file and nothing was
  // created on disk.
  struct stat info;
  EXPECT_NE(stat(kNowhere, &info), 0);
}

// The program's own error path ends the child: the error line, status 1, and
// the records written before the error.
TEST(Child, ErrorPathHandsBackThePartialFile) {
  ChildOutcome outcome;
  RunChild(
      [](void*) {
        InitPgm();
        OpenBackupFile(kNowhere);
        WriteToFile(0, 2, "ab");
        __ERR(1, 9);
      },
      nullptr, &outcome);
  ASSERT_EQ(outcome.end, ChildEnd::kExited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.text, "Error #09: Can't write data to output file\n");
  // Source 0 and length 2, two bytes each and lowest byte first, then the data, then the record's
  // position field: 6, the offset of that field itself (4 + 2). The literal is split because
  // "\x00ab" would be read as one long hex escape, and the length 10 is given because the bytes
  // contain NULs.
  EXPECT_EQ(outcome.file, std::string("\x00\x00\x02\x00"
                                      "ab"
                                      "\x06\x00\x00\x00",
                                      10));
}

TEST(Child, ParentOutputIsFlushedFirstAndNeverRepeated) {
  ChildResult result = RunInChild([] {
    ConsolePrint("before\n");
    // This text stays in the stdio buffer across the fork. If the child flushed its copy as well,
    // the shared temporary file would hold "buffered" twice, and the read after the rewind would
    // show it.
    std::FILE* stream = std::tmpfile();
    std::fputs("buffered", stream);
    ChildOutcome outcome;
    RunChild([](void*) { ConsolePrint("child"); }, nullptr, &outcome);
    std::rewind(stream);
    char seen[32] = "";
    size_t got = std::fread(seen, 1, sizeof seen - 1, stream);
    ConsolePrint("after %d %s %.*s\n", outcome.status, outcome.text.c_str(), static_cast<int>(got),
                 seen);
    EndProcess(0);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "before\nafter 0 child buffered\n");
}

// A body that ends without handing back its outcome counts as kLost even with status 0, so a stray
// exit(0) can't pass for success. Text printed before the end, such as "half", is dropped rather
// than given in part.
TEST(Child, ChildThatDoesNotHandBackIsReportedAsSuch) {
  const struct {
    const char* name;
    ChildBody body;
    ChildEnd end;
    int signal;
  } cases[] = {
      {"abort",
       [](void*) {
         ConsolePrint("half");
         std::abort();
       },
       ChildEnd::kKilled, SIGABRT},
      {"SIGKILL", [](void*) { raise(SIGKILL); }, ChildEnd::kKilled, SIGKILL},
      {"_exit", [](void*) { _exit(0); }, ChildEnd::kLost, 0},
      {"exit", [](void*) { std::exit(0); }, ChildEnd::kLost, 0},
  };
  for (const auto& c : cases) {
    ChildOutcome outcome;
    RunChild(c.body, nullptr, &outcome);
    EXPECT_EQ(outcome.end, c.end) << c.name;
    EXPECT_EQ(outcome.signal, c.signal) << c.name;
    EXPECT_EQ(outcome.text, "") << c.name;
    EXPECT_EQ(outcome.file, "") << c.name;
  }
}

// Does nothing, so a SIGTERM that reaches it is swallowed and the process runs on.
void KeepRunning(int) {}

// A handler the parent installed, or a signal it blocks, must not keep a
// child from ending on that signal.
TEST(Child, ParentSignalHandlingDoesNotReachTheChild) {
  // The first round installs the handler, the second blocks the signal. Each saves only the state
  // it changes, and the restoring branch must match, since the other saved variable is never
  // filled in. Restoring comes before the checks so that later tests start from the old state.
  for (bool block : {false, true}) {
    struct sigaction handler = {}, before;
    handler.sa_handler = KeepRunning;
    sigset_t term, mask_before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (block)
      sigprocmask(SIG_BLOCK, &term, &mask_before);
    else
      sigaction(SIGTERM, &handler, &before);
    ChildOutcome outcome;
    RunChild([](void*) { raise(SIGTERM); }, nullptr, &outcome);
    if (block)
      sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    else
      sigaction(SIGTERM, &before, nullptr);
    EXPECT_EQ(outcome.end, ChildEnd::kKilled) << block;
    EXPECT_EQ(outcome.signal, SIGTERM) << block;
  }
}

TEST(Child, ThousandsOfChildrenLeakNoDescriptor) {
  int before = OpenDescriptors();
  size_t size = 100;
  // One descriptor left open per child would put the final count 2000 above the start.
  for (int i = 0; i < 2000; ++i) {
    ChildOutcome outcome;
    RunChild(PrintAndWrite, &size, &outcome);
    ASSERT_EQ(outcome.end, ChildEnd::kExited) << i;
    ASSERT_EQ(outcome.file.size(), size) << i;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Children that run at once: each holds its own write end only, none of its
// siblings' read ends.
TEST(Child, ChildrenRunningAtOnceHoldOnlyTheirOwnEnd) {
  int before = OpenDescriptors();
  constexpr int kAtOnce = 8;
  ChildRun runs[kAtOnce];
  ChildOutcome outcomes[kAtOnce];
  for (int i = 0; i < kAtOnce; ++i) {
    ASSERT_TRUE(StartChild([](void*) { ConsolePrint("%d", OpenDescriptors()); }, nullptr, &runs[i],
                           &outcomes[i]));
  }
  // Each started child costs the parent one descriptor, its read end, until it is collected.
  EXPECT_EQ(OpenDescriptors(), before + kAtOnce);
  for (int i = 0; i < kAtOnce; ++i) {
    CollectChild(&runs[i], &outcomes[i]);
    ASSERT_EQ(outcomes[i].end, ChildEnd::kExited);
    // A child that inherited its siblings' read ends would count more the later it started: the
    // eighth would print before + 8 instead of before + 1.
    EXPECT_EQ(outcomes[i].text, std::to_string(before + 1)) << i;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

int FailPipe(int*, int) {
  errno = EMFILE;
  return -1;
}
pid_t FailFork() {
  errno = EAGAIN;
  return -1;
}

TEST(Child, FailedPipeOrForkFailsTheCall) {
  const struct {
    const char* name;
    bool fail_pipe;
    int error;
  } cases[] = {{"pipe", true, EMFILE}, {"fork", false, EAGAIN}};
  for (const auto& c : cases) {
    // The whole table is copied and put back before the first check, so a failed check can't leave
    // a failing call behind for the next case.
    HostCalls saved = host_calls;
    if (c.fail_pipe)
      host_calls.pipe = FailPipe;
    else
      host_calls.fork = FailFork;
    // When fork fails the pipe already exists, so both its ends have to be closed again for this
    // count to hold.
    int before = OpenDescriptors();
    sigset_t mask_before, mask_after;
    // With a null set, sigprocmask changes nothing and only reports the current mask.
    sigprocmask(SIG_SETMASK, nullptr, &mask_before);
    ChildRun run;
    ChildOutcome outcome;
    // Old content shows that a failed start also clears the outcome.
    outcome.text = "stale";
    bool started = StartChild([](void*) {}, nullptr, &run, &outcome);
    sigprocmask(SIG_SETMASK, nullptr, &mask_after);
    host_calls = saved;
    EXPECT_FALSE(started) << c.name;
    EXPECT_EQ(outcome.end, ChildEnd::kNotStarted) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(outcome.text, "") << c.name;
    EXPECT_EQ(OpenDescriptors(), before) << c.name;
    EXPECT_EQ(sigismember(&mask_after, SIGTERM), sigismember(&mask_before, SIGTERM)) << c.name;
  }
}

}  // namespace
