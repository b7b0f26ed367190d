/*
 * Checks the printer and queue records that are built from the system profile. The fixture writes
 * a profile and drops the loaded snapshot; a test then fetches a record, first for its size and
 * then for its bytes, and reads the fields at their offsets. Texts in a record are reached through
 * 32-bit address words, which the helper type turns back into offsets. Other tests check the
 * statuses of failing calls, the number parser on its own, and that the spooler and the program's
 * profile reads share one snapshot.
 */
#include "printsys/spooler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printsys/print_calls.h"
#include "printsys/profile.h"
#include "printsys/profile_snapshots.h"
#include "printsys/profile_store.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// The entries are picked for their edges: Bare has nothing but empty texts around its queue,
// NoDevice lacks the third semicolon, Twice names a queue twice, and Other names PlotQueue, which
// must not match PlotQ. A printer's fields are port, drivers, queues and comment; what follows,
// here spare, does not reach the record.
const char kSystem[] =
    "[QX_SPOOLER_PRINTER]\n"
    "Plotter = \"LPT1;LASER,INKJET;PlotQ,Draft;Plotter in room 4;spare\"\n"
    "Bare = \";;,PlotQ,,;\"\n"
    "NoDevice = \"LPT3;LASER;PlotQ\"\n"
    "Twice = \"LPT4;LASER;PlotQ,PlotQ;\"\n"
    "Other = \"LPT5;LASER;Draft,PlotQueue;\"\n"
    "[QX_SPOOLER_QUEUE]\n"
    "PlotQ = \"Plot queue;3;480;1020;sep.txt;PLOTPROC;COPIES=2\"\n"
    "Draft = \"\"\n"
    "Nothing = \"\"\n"
    "Lonely = \"only the comment\"\n"
    "[QX_SPOOLER_QUEUE_DD]\n"
    "PlotQ = \"LASER;\"\n"
    "Draft = \"I\"\n"
    "[QX_SPOOLER_QUEUE_DDDATA]\n"
    "PlotQ = hex: 00 01 A0 FF 0a\n"
    "Draft = hex:\n";

// The system profile only; the user profile does not exist.
class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override { Use(kSystem); }
  void Use(const std::string& system) { files_.Use(system.c_str()); }
  ProfileFiles files_;
  // Built from files_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string system_ = files_.system();
};

using Fetch = uint32_t (*)(const char*, const char*, uint32_t, void*, uint32_t, uint32_t*);

// A record fetched the way the backup does it: size first, then the record.
struct Record {
  std::vector<unsigned char> bytes;
  uint32_t Word(uint32_t offset) const { return Load32(bytes.data() + offset); }
  uint16_t Half(uint32_t offset) const { return Load16(bytes.data() + offset); }
  // The offset an address word points to, 0 for a null word.
  uint32_t Target(uint32_t offset) const {
    uint32_t word = Word(offset);
    if (word == 0) return 0;
    // An address word holds the low 32 bits of an address, so the base is cut to 32 bits too. The
    // unsigned subtraction stays right even where the buffer crosses a 4 GiB boundary.
    return word - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes.data()));
  }
  // The NUL-terminated text an address word points to; "<null>" for a null word.
  std::string Text(uint32_t offset) const {
    uint32_t target = Target(offset);
    if (Word(offset) == 0) return "<null>";
    // A failed EXPECT does not leave the function, so the next line must return before memchr
    // reads: for a target past the end, the length bytes.size() - target would wrap to a huge
    // number.
    EXPECT_LT(target, bytes.size());
    if (target >= bytes.size()) return "<outside>";
    const void* nul = std::memchr(bytes.data() + target, 0, bytes.size() - target);
    EXPECT_NE(nul, nullptr);
    if (nul == nullptr) return "<unterminated>";
    return std::string(reinterpret_cast<const char*>(bytes.data() + target));
  }
};

// Asks for the size without a buffer, then fetches with one byte too few and with the exact size;
// each call must report the same size. The address words point into the heap buffer of bytes.
// Moving a Record takes that buffer along, but in a copy Target and Text would go wrong, as the
// words would still point into the first one.
Record FetchRecord(Fetch fetch, const char* name) {
  Record record;
  uint32_t needed = 0;
  EXPECT_EQ(fetch(nullptr, name, 3, nullptr, 0, &needed), kSpoolerBufferTooSmall) << name;
  // With no size there is nothing to fetch, and needed - 1 below would wrap to 4294967295.
  if (needed == 0) return record;
  record.bytes.resize(needed);
  // One byte short is still too small.
  uint32_t again = 0;
  EXPECT_EQ(fetch(nullptr, name, 3, record.bytes.data(), needed - 1, &again),
            kSpoolerBufferTooSmall);
  EXPECT_EQ(again, needed);
  EXPECT_EQ(fetch(nullptr, name, 3, record.bytes.data(), needed, &again), kSpoolerSuccess);
  EXPECT_EQ(again, needed);
  return record;
}

TEST_F(SpoolerTest, DeviceRecordHoldsEveryField) {
  Record r = FetchRecord(FetchDeviceRecordDirect, "Plotter");
  // The fixed part, then the name, the port, the comment of 17 characters and the driver list of
  // 12, each with its NUL. The texts so start at 32, 40, 45 and 63, and the record ends at 76.
  ASSERT_EQ(r.bytes.size(), 32u + 8 + 5 + 18 + 13);
  EXPECT_EQ(r.Text(kDeviceName), "Plotter");
  EXPECT_EQ(r.Target(kDeviceName), kDeviceRecordFixedSize);
  EXPECT_EQ(r.Word(kDeviceUser), 0u);
  EXPECT_EQ(r.Text(kDevicePort), "LPT1");
  EXPECT_EQ(r.Target(kDevicePort), 40u);
  EXPECT_EQ(r.Half(kDeviceJobId), 0u);
  EXPECT_EQ(r.Half(kDeviceStatus), 0u);
  EXPECT_EQ(r.Word(kDeviceStatusText), 0u);
  EXPECT_EQ(r.Text(kDeviceComment), "Plotter in room 4");
  EXPECT_EQ(r.Target(kDeviceComment), 45u);
  EXPECT_EQ(r.Text(kDeviceDrivers), "LASER,INKJET");
  EXPECT_EQ(r.Target(kDeviceDrivers), 63u);
  EXPECT_EQ(r.Half(kDeviceTime), 0u);
  EXPECT_EQ(r.Half(kDeviceTimeout), 45u);
}

TEST_F(SpoolerTest, EmptyDeviceTextsAreNullWords) {
  Record r = FetchRecord(FetchDeviceRecordDirect, "Bare");
  // Only the name takes room behind the fixed part: 4 characters and the NUL. Empty texts take
  // none, not even a NUL.
  ASSERT_EQ(r.bytes.size(), 32u + 5);
  EXPECT_EQ(r.Text(kDeviceName), "Bare");
  EXPECT_EQ(r.Word(kDevicePort), 0u);
  EXPECT_EQ(r.Word(kDeviceComment), 0u);
  EXPECT_EQ(r.Word(kDeviceDrivers), 0u);
}

TEST_F(SpoolerTest, QueueRecordHoldsEveryField) {
  Record r = FetchRecord(FetchQueueRecordDirect, "PlotQ");
  EXPECT_EQ(r.Text(kQueueName), "PlotQ");
  EXPECT_EQ(r.Target(kQueueName), kQueueRecordFixedSize);
  EXPECT_EQ(r.Half(kQueuePriority), 3u);
  EXPECT_EQ(r.Half(kQueueStartTime), 480u);
  EXPECT_EQ(r.Half(kQueueUntilTime), 1020u);
  EXPECT_EQ(r.Half(kQueueType), 0u);
  EXPECT_EQ(r.Text(kQueueSeparator), "sep.txt");
  EXPECT_EQ(r.Text(kQueueProcessor), "PLOTPROC");
  EXPECT_EQ(r.Text(kQueueParameters), "COPIES=2");
  EXPECT_EQ(r.Text(kQueueComment), "Plot queue");
  EXPECT_EQ(r.Half(kQueueStatus), 0u);
  EXPECT_EQ(r.Half(kQueueJobCount), 0u);
  // Key-list order; NoDevice has only two ';'; Twice lists it twice; Other
  // has a longer name only.
  EXPECT_EQ(r.Text(kQueuePrinters), "Plotter,Bare,Twice");
  // The profile has a semicolon after LASER; the record holds only what stands before it.
  EXPECT_EQ(r.Text(kQueueDriver), "LASER");
  // Texts in field order right after the fixed part, the driver data last.
  uint32_t at = kQueueRecordFixedSize;
  // Each text must start right where the one before it ended, its NUL included: PlotQ takes 6
  // bytes, so the separator's text starts at kQueueRecordFixedSize + 6.
  for (uint32_t word : {kQueueName, kQueueSeparator, kQueueProcessor, kQueueParameters,
                        kQueueComment, kQueuePrinters, kQueueDriver}) {
    EXPECT_EQ(r.Target(word), at) << word;
    at += static_cast<uint32_t>(r.Text(word).size()) + 1;
  }
  EXPECT_EQ(r.Target(kQueueDriverData), at);
  // The driver data are raw bytes with no NUL behind them, so the 5 hex pairs end the record. The
  // s suffix on the expected bytes keeps their leading NUL from ending the string.
  ASSERT_EQ(r.bytes.size(), at + 5u);
  EXPECT_EQ(std::string(r.bytes.begin() + at, r.bytes.end()), "\x00\x01\xa0\xff\x0a"s);
}

TEST_F(SpoolerTest, QueueDefaultsAndMissingPartsAreNullWords) {
  struct {
    const char* queue;
    const char* printers;
  } const cases[] = {{"Draft", "Plotter,Other"}, {"Nothing", "<null>"}, {"Lonely", "<null>"}};
  // Draft has a driver entry without a semicolon and driver data of no bytes; both give null
  // words, just as entries that are not there. A missing priority becomes 5, and Lonely shows that
  // a descriptor without semicolons is all comment.
  for (const auto& c : cases) {
    Record r = FetchRecord(FetchQueueRecordDirect, c.queue);
    EXPECT_EQ(r.Half(kQueuePriority), 5u) << c.queue;
    EXPECT_EQ(r.Half(kQueueStartTime), 0u);
    EXPECT_EQ(r.Half(kQueueUntilTime), 0u);
    for (uint32_t word :
         {kQueueSeparator, kQueueProcessor, kQueueParameters, kQueueDriver, kQueueDriverData})
      EXPECT_EQ(r.Word(word), 0u) << c.queue << " " << word;
    EXPECT_EQ(r.Text(kQueuePrinters), c.printers);
    EXPECT_EQ(r.Text(kQueueComment),
              std::string(c.queue) == "Lonely" ? "only the comment" : "<null>");
  }
}

// A snapshot loaded for sharing gives each queue its printer list from a
// table built at once; the lists are those of the walk over every printer,
// and a table over an older snapshot is never used.
TEST_F(SpoolerTest, QueuePrinterListsFromTheTableAreThoseOfTheWalk) {
  const struct {
    const char* queue;
    const char* printers;
  } cases[] = {{"PlotQ", "Plotter,Bare,Twice"}, {"Draft", "Plotter,Other"}, {"Nothing", "<null>"}};
  for (bool table : {false, true}) {
    Use(kSystem);
    ProfileUse uses[2];
    if (table) LoadProfileSnapshots(uses);
    for (const auto& c : cases) {
      EXPECT_EQ(FetchRecord(FetchQueueRecordDirect, c.queue).Text(kQueuePrinters), c.printers)
          << c.queue << " " << table;
    }
  }
  // The run with the table came last, so its table was built over the profile that is replaced
  // here. There, Nothing had no printer; a stale table would give a null word instead of New.
  Use("[QX_SPOOLER_PRINTER]\nNew = \"LPT1;D;Nothing;\"\n[QX_SPOOLER_QUEUE]\nNothing = \"\"\n");
  EXPECT_EQ(FetchRecord(FetchQueueRecordDirect, "Nothing").Text(kQueuePrinters), "New");
}

TEST_F(SpoolerTest, DescriptorNumbersAreRangeChecked) {
  // The priority runs from 1 to 9 and both times from 0 to 1439, with leading zeros allowed but no
  // sign or space. A descriptor has at most seven fields, so even an empty eighth one is refused.
  struct {
    const char* descriptor;
    uint32_t status;
  } const cases[] = {
      {"c;9;1439;1439", kSpoolerSuccess},
      {"c;1;0;0;;;", kSpoolerSuccess},
      {"c;05;0000", kSpoolerSuccess},
      {"c;0", kSpoolerBadDescriptor},
      {"c;10", kSpoolerBadDescriptor},
      {"c;99999999999999999999", kSpoolerBadDescriptor},
      {"c;5;1440", kSpoolerBadDescriptor},
      {"c;5;0;1440", kSpoolerBadDescriptor},
      {"c;+5", kSpoolerBadDescriptor},
      {"c; 5", kSpoolerBadDescriptor},
      {"c;-1", kSpoolerBadDescriptor},
      {"c;5;0;0;s;p;x;eighth", kSpoolerBadDescriptor},
      {"c;5;0;0;s;p;x;", kSpoolerBadDescriptor},
  };
  for (const auto& c : cases) {
    Use("[QX_SPOOLER_QUEUE]\nQ = \""s + c.descriptor + "\"\n");
    uint32_t needed = 0;
    uint32_t status = FetchQueueRecordDirect(nullptr, "Q", 3, nullptr, 0, &needed);
    // There is no buffer, so an accepted descriptor shows itself by getting as far as the
    // too-small status.
    EXPECT_EQ(status, c.status == kSpoolerSuccess ? kSpoolerBufferTooSmall : c.status)
        << c.descriptor;
  }
}

// The number fields as the descriptor parser takes them: plain decimal
// digits in range, any number of leading zeros, nothing else; a value past
// every range (or past 32 bits) is out of range, not wrapped.
TEST(QueueDescriptorNumbers, AcceptExactlyPlainDigitsInRange) {
  // The oversized values are chosen to look valid once they are cut: 18446744073709551621 would
  // leave 5 in 64 bits, and 65536 would leave 0 in 16 bits.
  struct {
    const char* descriptor;
    int fault;  // 0: parsed, with these values
    uint16_t priority = 0, start = 0, until = 0;
  } const cases[] = {
      {"c;;;", 0, 5, 0, 0},
      {"c;1;0;1439", 0, 1, 0, 1439},
      {"c;9;1439;0", 0, 9, 1439, 0},
      {"c;000000000000000000000007;00001439;0000", 0, 7, 1439, 0},
      {"c;0", kQueueFieldPriority},
      {"c;10", kQueueFieldPriority},
      {"c;4294967301", kQueueFieldPriority},  // 2^32 + 5
      {"c;18446744073709551621", kQueueFieldPriority},
      {"c;5x", kQueueFieldPriority},
      {"c;5 ", kQueueFieldPriority},
      {"c;0x5", kQueueFieldPriority},
      {"c;5;1440", kQueueFieldStart},
      {"c;5;65536", kQueueFieldStart},
      {"c;5;-0", kQueueFieldStart},
      {"c;5;+0", kQueueFieldStart},
      {"c;5;0;4294968735", kQueueFieldUntil},  // 2^32 + 1439
      {"c;5;0;1439.", kQueueFieldUntil},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptor);
    QueueDescriptor parsed;
    std::string_view fault;
    // The parser returns 0 or the number of the first field at fault, and only a 0 makes the
    // parsed values worth comparing.
    ASSERT_EQ(ParseQueueDescriptor(c.descriptor, &parsed, &fault), c.fault);
    if (c.fault != 0) continue;
    EXPECT_EQ(parsed.priority, c.priority);
    EXPECT_EQ(parsed.start, c.start);
    EXPECT_EQ(parsed.until, c.until);
  }
}

TEST_F(SpoolerTest, FailuresHaveStatusesOfTheirOwn) {
  // Names must match exactly: plotter differs in case, PlotQ is a queue and no printer, and
  // PlotQueue stands only in a printer's list. A computer name counts as remote even when it is
  // empty; only null passes.
  struct {
    Fetch fetch;
    const char* computer;
    const char* name;
    uint32_t level;
    uint32_t status;
  } const cases[] = {
      {FetchDeviceRecordDirect, nullptr, "Nobody", 3, kSpoolerUnknownDevice},
      {FetchDeviceRecordDirect, nullptr, "NoDevice", 3, kSpoolerUnknownDevice},
      {FetchDeviceRecordDirect, nullptr, "plotter", 3, kSpoolerUnknownDevice},
      {FetchDeviceRecordDirect, nullptr, "PlotQ", 3, kSpoolerUnknownDevice},
      {FetchDeviceRecordDirect, "SERVER", "Plotter", 3, kSpoolerRemoteComputer},
      {FetchDeviceRecordDirect, "", "Plotter", 3, kSpoolerRemoteComputer},
      {FetchDeviceRecordDirect, nullptr, "Plotter", 2, kSpoolerBadLevel},
      {FetchDeviceRecordDirect, nullptr, nullptr, 3, kSpoolerUnknownDevice},
      {FetchQueueRecordDirect, nullptr, "Plotter", 3, kSpoolerUnknownQueue},
      {FetchQueueRecordDirect, nullptr, "PlotQueue", 3, kSpoolerUnknownQueue},
      {FetchQueueRecordDirect, "SERVER", "PlotQ", 3, kSpoolerRemoteComputer},
      {FetchQueueRecordDirect, nullptr, "PlotQ", 0, kSpoolerBadLevel},
  };
  for (const auto& c : cases) {
    // 77 is a mark: a call that fails for a reason other than size must leave needed as it was.
    // The buffer is larger than the 76 bytes of Plotter's record, so size is not what stops these
    // calls.
    uint32_t needed = 77;
    char buffer[512];
    EXPECT_EQ(c.fetch(c.computer, c.name, c.level, buffer, sizeof buffer, &needed), c.status)
        << (c.name ? c.name : "<none>") << " " << c.level;
    EXPECT_EQ(needed, 77u);
  }
  Use("[QX_SPOOLER_PRINTER]\nbroken\n");
  testing::internal::CaptureStderr();
  uint32_t needed = 0;
  EXPECT_EQ(FetchDeviceRecordDirect(nullptr, "Plotter", 3, nullptr, 0, &needed),
            kSpoolerProfileUnusable);
  EXPECT_EQ(FetchQueueRecordDirect(nullptr, "PlotQ", 3, nullptr, 0, &needed),
            kSpoolerProfileUnusable);
  // Two fetches fail but one message is expected: the second must not report the same broken
  // profile again.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vestril: " + system_ + ":2: expected = after the name\n");
}

TEST_F(SpoolerTest, LargeJobPropertiesGiveARecordOver64KiB) {
  std::string text = "[QX_SPOOLER_QUEUE]\nBig = \"\"\n[QX_SPOOLER_QUEUE_DDDATA]\nBig = hex:";
  std::string data;
  for (int i = 0; i < 70000; ++i) {
    // Since 7 is odd, i * 7 cut to a byte runs through all 256 values before it repeats, so a lost
    // or shifted byte shows. For i = 37 the product 259 is stored as 03.
    data += static_cast<char>(i * 7);
    // Room for a space, two hex digits and the NUL.
    char pair[4];
    std::snprintf(pair, sizeof pair, " %02x", static_cast<unsigned char>(i * 7));
    text += pair;
  }
  Use(text + "\n");
  Record r = FetchRecord(FetchQueueRecordDirect, "Big");
  // The name and its NUL take 4 bytes, and the 70000 data bytes push the size past what 16 bits
  // can hold.
  ASSERT_EQ(r.bytes.size(), kQueueRecordFixedSize + 4 + 70000u);
  EXPECT_GT(r.bytes.size(), 65535u);
  EXPECT_EQ(r.Target(kQueueDriverData), kQueueRecordFixedSize + 4);
  EXPECT_EQ(std::string(r.bytes.begin() + kQueueRecordFixedSize + 4, r.bytes.end()), data);
}

// Reads that always fail. Once they are in print_calls, a fetch that went through that table could
// not succeed.
int FailingSizeRead(int32_t, const char*, const char*, uint32_t*) { return 0; }
int FailingItemRead(int32_t, const char*, const char*, void*, uint32_t*) { return 0; }

// The spooler reads the snapshot itself, not through the program's profile
// reads, and sees the same snapshot as they do, whichever loads it.
TEST_F(SpoolerTest, SpoolerSharesTheSnapshotButNotTheProgramsReads) {
  const std::string changed = "[QX_SPOOLER_PRINTER]\nPlotter = \"LPT9;X;Y;changed\"\n";
  uint32_t size = 0;
  // This read loads the snapshot. The file is then overwritten directly, as Use would drop the
  // snapshot; LPT1 below shows that the loaded text is still in use, while LPT9 would mean that
  // the file was read again.
  ASSERT_TRUE(ReadProfileItemSize(PROFILE_SYSTEM, "QX_SPOOLER_PRINTER", "Plotter", &size));
  WriteFileBytes(system_, changed);
  {
    // Puts the table back at the end of the block, so the failing reads reach neither the rest of
    // this test nor later ones.
    PrintCallsRestorer restorer;
    print_calls.read_profile_item_size = FailingSizeRead;
    print_calls.read_profile_item = FailingItemRead;
    EXPECT_EQ(FetchRecord(FetchDeviceRecordDirect, "Plotter").Text(kDevicePort), "LPT1");
  }

  // Now the other way round: the spooler loads the snapshot, and the program's read must get the
  // same old text.
  Use(kSystem);
  EXPECT_EQ(FetchRecord(FetchDeviceRecordDirect, "Plotter").Text(kDevicePort), "LPT1");
  WriteFileBytes(system_, changed);
  char definition[512];
  // size goes in as the room in definition, and it still holds the item's size from the first
  // read.
  size = sizeof definition;
  ASSERT_TRUE(ReadProfileItem(PROFILE_SYSTEM, "QX_SPOOLER_PRINTER", "Plotter", definition, &size));
  EXPECT_STREQ(definition, "LPT1;LASER,INKJET;PlotQ,Draft;Plotter in room 4;spare");
}

// Every printer and queue of the sample configuration in examples/ gives its
// record.
TEST_F(SpoolerTest, SampleConfigurationGivesEveryRecord) {
  std::string source = __FILE__;
  // The sample is found from this file's own path as the compiler was given it, cut just before
  // tests/unit/.
  std::string sample = source.substr(0, source.rfind("tests/unit/")) + "examples/system.prf";
  setenv("VESTRIL_SYSTEM_PROFILE", sample.c_str(), 1);
  // The fixture has already loaded its own profile path, so the snapshots must go for the next
  // fetch to read the sample.
  DropProfileSnapshots();
  for (const char* printer : {"Plotter", "Office", "Label"})
    EXPECT_EQ(FetchRecord(FetchDeviceRecordDirect, printer).Text(kDeviceName), printer);
  for (const char* queue : {"PlotQ", "Draft", "OfficeQ", "OfficeBW", "LabelQ"})
    EXPECT_EQ(FetchRecord(FetchQueueRecordDirect, queue).Text(kQueueName), queue);
  Record plot = FetchRecord(FetchQueueRecordDirect, "PlotQ");
  EXPECT_EQ(plot.Text(kQueuePrinters), "Plotter");
  EXPECT_EQ(plot.Text(kQueueDriver), "LASER");
  // The variable belongs to the process and outlives this test, so it is set back to the fixture's
  // file.
  setenv("VESTRIL_SYSTEM_PROFILE", system_.c_str(), 1);
}

}  // namespace
