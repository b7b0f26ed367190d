#include "backup/child_backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "printsys/profile_snapshots.h"
#include "printsys/profile_store.h"
#include "printsys/spooler.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// A configuration of printer P with queue Q and driver D, whose one
// printer-properties key K holds value; extra printers are added as given.
std::string Profile(const std::string& value, const std::string& extra_printers = "") {
  return "[QX_SPOOLER_PRINTER]\nP = \"LPT1;D;Q;\"\n" + extra_printers +
         "[QX_SPOOLER_QUEUE]\nQ = \"\"\n[QX_SPOOLER_QUEUE_DD]\nQ = \"D;\"\n"
         "[QX_SPOOLER_QUEUE_DDDATA]\nQ = hex: 01\n[QX_DD_P,D]\nK = \"" +
         value + "\"\n";
}

// The data of each whole record of a backup file.
std::vector<std::string> RecordData(const std::string& file) {
  std::vector<std::string> records;
  size_t at = 0;
  while (file.size() - at >= 8) {
    size_t length = Load16(file.data() + at + 2);
    if (file.size() - at < 8 + length) break;
    records.push_back(file.substr(at + 4, length));
    at += 8 + length;
  }
  return records;
}

// The queue record's printer list.
std::string PrinterList(const std::string& queue_record) {
  uint32_t offset = Load32(queue_record.data() + kQueuePrinters);
  return offset == 0 ? "<null>" : std::string(queue_record.c_str() + offset);
}

class ChildBackupTest : public ::testing::Test {
 protected:
  void TearDown() override { DropProfileSnapshots(); }

  // The child's key value and queue printer list, after checking that it
  // finished the backup.
  void ExpectBackup(const std::string& value, const std::string& printers) {
    ChildOutcome outcome;
    BackupInChild("P.Q", "p.bak", &outcome);
    ASSERT_EQ(outcome.end, ChildEnd::kExited);
    ASSERT_EQ(outcome.status, 0) << outcome.text;
    std::vector<std::string> records = RecordData(outcome.file);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[7], value + '\0');
    EXPECT_EQ(PrinterList(records[3]), printers);
  }

  ProfileFiles files_;
};

TEST_F(ChildBackupTest, ChildReadsInstalledTextsNotTheFiles) {
  files_.Use(Profile("file").c_str());
  std::string system = Profile("text", "P2 = \"LPT2;D;Q;\"\n");
  ProfileSource sources[2] = {{"new-system.prf", system}, {"new-user.prf", "", false}};
  ProfileUse uses[2];
  InstallProfileSnapshots(sources, uses);
  ASSERT_TRUE(uses[0].usable && uses[1].usable);
  ExpectBackup("text", "P,P2");

  // Texts installed anew replace the last ones, derived tables included.
  std::string again = Profile("again");
  sources[0].text = again;
  InstallProfileSnapshots(sources, uses);
  ExpectBackup("again", "P");
}

TEST_F(ChildBackupTest, ChildErrorsComeFromTheInstalledTexts) {
  files_.Use(Profile("file").c_str());
  std::string system = Profile("text");
  system.replace(system.find("Q = \"D;\""), 8, "Q = \"X;\"");
  ProfileSource sources[2] = {{"new-system.prf", system}, {"new-user.prf", "", false}};
  ProfileUse uses[2];
  InstallProfileSnapshots(sources, uses);
  ChildOutcome outcome;
  BackupInChild("P.Q", "p.bak", &outcome);
  ASSERT_EQ(outcome.end, ChildEnd::kExited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.text, "Error #20: Driver does not match for printer and queue\n");
  EXPECT_EQ(outcome.file, "");
}

// Snapshots loaded once serve every child, however the files change later.
TEST_F(ChildBackupTest, ChildrenShareTheSnapshotLoadedOnce) {
  files_.Use(Profile("first").c_str());
  ProfileUse uses[2];
  LoadProfileSnapshots(uses);
  ASSERT_TRUE(uses[0].usable && uses[1].usable);
  ExpectBackup("first", "P");
  WriteFileBytes(files_.system(), Profile("second", "P2 = \"LPT2;D;Q;\"\n"));
  ExpectBackup("first", "P");
}

}  // namespace
