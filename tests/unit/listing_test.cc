/*
 * Runs DisplayText in a child process on a profile store faked by two functions, and checks the
 * rows it prints and that it lets go of queuebuffer.
 */
#include "config/listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/catalogue.h"
#include "base/globals.h"
#include "child_process.h"
#include "host/console.h"
#include "printsys/print_calls.h"

namespace {

// A profile store whose printer list is not closed: its last name has no NUL
// within the bytes stored, which the profile files cannot produce.
constexpr char kUnclosedList[] = {'A', '\0', 'B', 'B'};

// Only the printer list, asked for with a null key, has a size here; a named key gets 0.
int ListSize(int32_t, const char*, const char* key, uint32_t* size) {
  if (key != nullptr) return 0;
  *size = sizeof kUnclosedList;
  return 1;
}

int ReadItem(int32_t, const char*, const char* key, void* out, uint32_t* size) {
  std::string item;
  if (key == nullptr)
    item.assign(kUnclosedList, sizeof kUnclosedList);
  else if (std::strcmp(key, "Q") == 0)
    item.assign("D.", 3);
  else
    item.assign("L;D;Q;", 7);
  // An item that doesn't fit is refused before anything is written to out.
  if (item.size() > *size) return 0;
  std::memcpy(out, item.data(), item.size());
  *size = static_cast<uint32_t>(item.size());
  return 1;
}

TEST(Listing, UnclosedPrinterListEndsAtTheBytesStoredAndIsReleased) {
  ChildResult result = RunInChild([] {
    // Replaced in the child only, so the test process keeps its own calls.
    print_calls.read_profile_item_size = ListSize;
    print_calls.read_profile_item = ReadItem;
    InitPgm();
    DisplayText();
    // If the buffer were still held, this line would follow the rows and break the comparison of
    // the output's tail.
    if (queuebuffer != nullptr) ConsolePrint("queuebuffer held\n");
    ConsoleFlush();
  });
  const std::string rows = "A       \tQ       \tD\nBB      \tQ       \tD\n";
  ASSERT_GE(result.output.size(), rows.size());
  EXPECT_EQ(result.output.substr(result.output.size() - rows.size()), rows);
  EXPECT_EQ(result.status, 0);
}

}  // namespace
