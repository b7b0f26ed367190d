// GetPrinterInfo and GetQueueInfo against a scripted spooler: the statuses
// and sizes that the real spooler never returns.
#include "backup/backup_sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/globals.h"
#include "backup/record_writer.h"
#include "printsys/print_calls.h"
#include "printsys/spooler.h"
#include "test_support.h"

namespace {

// One answer of the scripted spooler: the status, the needed size it reports,
// and whether it fills the buffer with the record.
struct Answer {
  uint32_t status;
  uint32_t needed;
  bool fill;
};

std::vector<Answer> script;
size_t calls;
uint32_t record_size;

// A device record of record_size bytes whose name "abc" lies at 32 and whose
// comment word points 44 bytes in; the port word holds the buffer's address.
uint32_t ScriptedSpooler(const char*, const char*, uint32_t, void* buffer, uint32_t size,
                         uint32_t* needed) {
  const Answer& answer = script.at(calls++);
  *needed = answer.needed;
  if (answer.fill && buffer != nullptr && size >= record_size) {
    auto* record = static_cast<uint8_t*>(buffer);
    std::memset(record, 0, size);
    auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
    Store32(record + kDeviceName, base + 32);
    Store32(record + kDevicePort, base);
    Store32(record + kDeviceComment, base + 44);
    std::memcpy(record + 32, "abc", 4);
  }
  return answer.status;
}

class SpoolerRecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    print_calls.fetch_device_record = ScriptedSpooler;
    print_calls.fetch_queue_record = ScriptedSpooler;
    calls = 0;
    record_size = 48;
    OpenBackupFile(path_.c_str());
  }
  void TearDown() override {
    if (fh != 0) CloseBackupFile();
  }
  std::string Contents() {
    CloseBackupFile();
    return FileBytes(path_);
  }

  PrintCallsRestorer restorer_;
  TempFolder folder_;
  const std::string path_ = folder_.File("backup.bin");
};

TEST_F(SpoolerRecordsTest, TestsOnlyTheLowSixteenBitsOfAStatus) {
  script = {{0x10000 | kSpoolerBufferTooSmall, 48, false}, {0xABCD0000, 48, true}};
  ASSERT_EQ(GetPrinterInfo("abc"), 0);
  std::string record(48, '\0');
  record[0] = 32;   // the name, 32 bytes in
  record[20] = 44;  // the comment word; the port word held the buffer's own address
  std::memcpy(&record[32], "abc", 4);
  EXPECT_EQ(Contents(), BackupFile({{0, "abc"}, {0, record}}));
  EXPECT_EQ(calls, 2u);
}

TEST_F(SpoolerRecordsTest, RefusesWhatIsNoWholeRecord) {
  const std::vector<Answer> scripts[] = {
      {{0x30000 | kSpoolerOutOfMemory, 48, false}},  // a failure in the low bits
      {{kSpoolerSuccess, 0, false}},                 // nothing to allocate
      {{kSpoolerBufferTooSmall, 65536, false}},      // too large for a record
      {{kSpoolerBufferTooSmall, 48, false}, {kSpoolerBufferTooSmall, 48, true}},
      {{kSpoolerBufferTooSmall, 48, false}, {kSpoolerSuccess, 49, true}},   // outgrew it
      {{kSpoolerBufferTooSmall, 16, false}, {kSpoolerSuccess, 16, false}},  // no fixed part
  };
  for (const auto& answers : scripts) {
    SCOPED_TRACE(testing::Message() << "first needed " << answers[0].needed);
    script = answers;
    calls = 0;
    EXPECT_EQ(GetQueueInfo("abc"), 1);
    calls = 0;
    EXPECT_EQ(GetPrinterInfo("abc"), 1);
  }
  EXPECT_EQ(Contents(), "");
}

}  // namespace
