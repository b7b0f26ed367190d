// A forked child that runs a piece of the program on the parent's state (its
// profile snapshots included, shared until written) and hands back, whole,
// what it printed, its diagnostic lines and what it wrote to its backup file.
//
// In the child the console's text and the backup file go to memory
// (ConsoleKeepInMemory, OutputFilesToMemory), and the table's end_process
// entry is the hand-back: EndProcess, reached from the error path or after a
// finished run, sends the exit status, the text and the file bytes through a
// pipe and leaves with _exit, so that none of the parent's atexit handlers or
// buffers run a second time. Signal handlers the parent installed are reset
// to their defaults before the body runs.
#pragma once

#include <sys/types.h>

#include <string>

using ChildBody = void (*)(void* context);

enum class ChildEnd {
  kNotStarted,  // the pipe or the fork failed; error holds the system's error number
  kExited,      // it ended through EndProcess: status, text and file are what it handed back
  kKilled,      // a signal ended it (a crash, abort, SIGKILL); signal holds it
  kLost,        // no whole result: it left another way, or there was no memory to take it
};

struct ChildOutcome {
  ChildEnd end = ChildEnd::kNotStarted;
  int status = 0;    // kExited: the exit status
  int signal = 0;    // kKilled: the signal
  int error = 0;     // kNotStarted: errno of the failed call
  std::string text;         // kExited: the console's text; empty otherwise
  std::string diagnostics;  // kExited: its lines for standard error, each ended; empty otherwise
  std::string file;         // kExited: the backup file's bytes; empty otherwise
  std::string record;       // kExited: what the body kept with KeepChildRecord; empty otherwise
};

// A child that runs. fd is the read end of its pipe: readable when it has
// handed back or ended (for poll); CollectChild reads and closes it.
struct ChildRun {
  pid_t pid = -1;
  int fd = -1;
};

// Flushes the console, then forks a child that runs body(context) and ends
// through EndProcess (EndProcess(0) when body returns). Returns true with
// *run filled in; false when the pipe or the fork fails, with outcome->end
// kNotStarted and outcome->error set (nothing is left open).
bool StartChild(ChildBody body, void* context, ChildRun* run, ChildOutcome* outcome);

// Reads what the child hands back until the pipe's end, waits for it and
// fills in *outcome; a child that did not end through EndProcess leaves text
// and file empty. Closes the pipe; *run is spent.
void CollectChild(ChildRun* run, ChildOutcome* outcome);

// In a child: bytes of the body's own (a record of its fields) handed back
// with the rest when it ends; each call replaces the last.
void KeepChildRecord(std::string record);

// StartChild, then CollectChild.
void RunChild(ChildBody body, void* context, ChildOutcome* outcome);
