/*
 * Sends backup requests through a pair engine and checks what its done callback receives: P.Q must
 * succeed, P2.Q2 must end with error 20. The expected bytes come from one backup made directly by
 * BackupInChild from the same profile. The fixture's Run sets the callback, starts the engine,
 * submits three pairs and finishes; results are kept by submit index, so the order in which they
 * arrive does not matter. The last test drives the engine itself, because it sends snapshots
 * between start and finish.
 */
#include "engine/pair_engine.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "backup/child_backup.h"
#include "host/digest.h"
#include "printsys/profile_snapshots.h"
#include "printsys/profile_store.h"
#include "test_support.h"

namespace {

// P.Q backs up with key K holding value; P2.Q2 names a driver P2 lacks.
std::string Profile(const std::string& value) {
  // P2 offers driver D while Q2 asks for X, which is the mismatch behind error 20. value is pasted
  // between the quotes unescaped.
  return "[QX_SPOOLER_PRINTER]\nP = \"LPT1;D;Q;\"\nP2 = \"LPT2;D;Q2;\"\n"
         "[QX_SPOOLER_QUEUE]\nQ = \"\"\nQ2 = \"\"\n"
         "[QX_SPOOLER_QUEUE_DD]\nQ = \"D;\"\nQ2 = \"X;\"\n"
         "[QX_SPOOLER_QUEUE_DDDATA]\nQ = hex: 01\n[QX_DD_P,D]\nK = \"" +
         value + "\"\n";
}

using Results = std::map<size_t, PairResult>;

// context is the Results map that was set beside done, so the map must live until the last
// callback. emplace keeps the first result for an index.
void Keep(void* context, size_t index, PairResult result) {
  static_cast<Results*>(context)->emplace(index, std::move(result));
}

// The backup of P.Q as one child forked straight from the test makes it.
std::string DirectBackup() {
  ChildOutcome outcome;
  BackupInChild("P.Q", "-", &outcome);
  // An ASSERT needs a void function, so a failure here still returns; callers that need the bytes
  // check for an empty string.
  EXPECT_EQ(outcome.status, 0) << outcome.text;
  return outcome.file;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class PairEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { DropProfileSnapshots(); }

  Results Run(PairEngine* engine, size_t jobs) {
    Results results;
    // The engine points at a local map, so each result has to be in when FinishPairEngine returns.
    engine->done = Keep;
    engine->context = &results;
    StartPairEngine(engine, jobs);
    SubmitPair(engine, 0, "P", "Q");
    SubmitPair(engine, 1, "P2", "Q2");
    SubmitPair(engine, 2, "P", "Q");
    FinishPairEngine(engine);
    return results;
  }

  ProfileFiles files_;
};

TEST_F(PairEngineTest, EachResultComesBackAsFields) {
  files_.Use(Profile("one").c_str());
  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  std::string expected = DirectBackup();
  ASSERT_FALSE(expected.empty());
  PairEngine engine;
  Results results = Run(&engine, 2);
  ASSERT_EQ(results.size(), 3u);
  for (size_t index : {0, 2}) {
    const PairResult& made = results[index];
    EXPECT_EQ(made.end, PairEnd::kBackedUp);
    // With no directory set, the backup itself comes back in bytes; with one, bytes is empty and
    // temporary names the file.
    EXPECT_EQ(made.bytes, expected);
    EXPECT_EQ(made.size, expected.size());
  }
  const PairResult& failed = results[1];
  EXPECT_EQ(failed.end, PairEnd::kError);
  EXPECT_EQ(failed.error, 20);
  EXPECT_EQ(failed.reason, "Error #20: Driver does not match for printer and queue");
  EXPECT_EQ(failed.text, "Driver does not match for printer and queue");
  EXPECT_NE(failed.explanation, "");
  // rfind from position 0 matches only at the start, so this says that the explanation does not
  // begin with the program's prefix.
  EXPECT_NE(failed.explanation.rfind("vestril: ", 0), 0u);
  EXPECT_EQ(failed.bytes, "");
}

// Polls failed before one is let through, so that a wait that polls again
// and again on the failure ends.
constexpr int kPollsFailed = 1000;
int polls = 0;

int FailingPoll(pollfd* fds, nfds_t count, int timeout_ms) {
  // Calls 1 to 1000 fail; call 1001 reaches the real poll, and by then the test's limit on polls
  // is already broken.
  if (++polls > kPollsFailed) return ::poll(fds, count, timeout_ms);
  errno = ENOMEM;
  return -1;
}

// A poll that keeps failing still brings every result, each worker read in
// turn, without spinning on the failure.
TEST_F(PairEngineTest, APollThatKeepsFailingStillBringsEveryResult) {
  files_.Use(Profile("one").c_str());
  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  std::string expected = DirectBackup();
  HostCallsRestorer restorer;
  polls = 0;
  host_calls.poll = FailingPoll;
  PairEngine engine;
  Results results = Run(&engine, 2);
  EXPECT_LT(polls, kPollsFailed);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].bytes, expected);
  EXPECT_EQ(results[1].error, 20);
  EXPECT_EQ(results[2].bytes, expected);
}

TEST_F(PairEngineTest, WithADirectoryEachBackupIsANewFileThere) {
  files_.Use(Profile("one").c_str());
  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  std::string expected = DirectBackup();
  TempFolder folder;
  PairEngine engine;
  engine.directory = folder.path();
  // One job, so a failed pair between two good ones must not keep the later one from being made.
  Results results = Run(&engine, 1);
  std::string digest;
  ASSERT_TRUE(Sha256Hex(expected, &digest));
  for (size_t index : {0, 2}) {
    const PairResult& made = results[index];
    ASSERT_EQ(made.end, PairEnd::kBackedUp);
    EXPECT_EQ(made.bytes, "");
    EXPECT_EQ(made.size, expected.size());
    EXPECT_EQ(made.sha256, digest);
    EXPECT_EQ(ReadFile(folder.File(made.temporary)), expected);
  }
  // Both are backups of the same pair with the same bytes, so the names cannot come from the
  // contents.
  EXPECT_NE(results[0].temporary, results[2].temporary);
  EXPECT_EQ(results[1].error, 20);
}

// Workers forked before the texts exist back up from the snapshot they are
// sent, and say when it cannot be used.
TEST_F(PairEngineTest, WorkersBackUpFromTheSnapshotTheyAreSent) {
  files_.Use(Profile("file").c_str());
  // The profile on disk holds "file" and the text sent later holds "sent", so the bytes of the
  // backup tell which one was used.
  PairEngine engine;
  Results results;
  engine.done = Keep;
  engine.context = &results;
  StartPairEngine(&engine, 2);
  std::string text = Profile("sent");
  ProfileSource sources[2] = {{"new-system.prf", text}, {"new-user.prf", "", false}};
  std::string diagnostic;
  ASSERT_TRUE(SendPairSnapshot(&engine, sources, 2, &diagnostic)) << diagnostic;
  SubmitPair(&engine, 0, "P", "Q");
  // Collects the results without ending the engine, which is sent a second snapshot below.
  TakeEveryPairResult(&engine);
  ASSERT_EQ(results[0].end, PairEnd::kBackedUp);
  // The length 5 keeps the NUL in the search text; without it the string would end at "sent".
  EXPECT_NE(results[0].bytes.find(std::string("sent\0", 5)), std::string::npos);
  EXPECT_EQ(results[0].bytes.find("file"), std::string::npos);

  std::string broken = "[QX_SPOOLER_PRINTER\n";
  sources[0].text = broken;
  EXPECT_FALSE(SendPairSnapshot(&engine, sources, 2, &diagnostic));
  EXPECT_NE(diagnostic.find("new-system.prf"), std::string::npos) << diagnostic;
  FinishPairEngine(&engine);
}

}  // namespace
