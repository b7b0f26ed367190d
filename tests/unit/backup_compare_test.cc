/*
 * Compares two summaries that start out equal, so that each reported difference comes from a field
 * the test changed. Differences are flattened to names, which lets one comparison check both which
 * fields were reported and in what order. The tests also cover the limit on the number of
 * differences and the two sides of a single one.
 */
#include "engine/backup_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

BackupSummary Summary() {
  BackupSummary summary;
  summary.printer = "P";
  summary.queue = "Q";
  summary.driver = "D";
  summary.device.port = "LPT1";
  summary.device.comment = std::nullopt;
  summary.queue_record.priority = 5;
  summary.queue_record.printers = "P";
  summary.job_source = 2;
  summary.job_properties = "job";
  summary.key_source = 2;
  summary.keys = {{"a", "1"}, {"b", "2"}};
  return summary;
}

// A key difference carries its key's name, as in "key a"; other fields give their name alone.
std::vector<std::string> Fields(const std::vector<BackupDifference>& differences) {
  std::vector<std::string> names;
  for (const BackupDifference& difference : differences)
    names.push_back(std::string(BackupFieldName(difference.field)) +
                    (difference.field == BackupField::kKey ? " " + std::string(difference.key)
                                                           : ""));
  return names;
}

TEST(CompareBackups, TheQueuesPrinterListIsNoDifference) {
  BackupSummary a = Summary(), b = Summary();
  b.queue_record.printers = "P,Other";
  EXPECT_TRUE(CompareBackups(a, b).empty());
}

TEST(CompareBackups, EveryDifferenceInTheTablesOrderOrTheFirstAlone) {
  BackupSummary a = Summary(), b = Summary();
  // Key b is equal on both sides and goes unreported; a is missing from the second and c from the
  // first.
  b.keys = {{"b", "2"}, {"c", "3"}};
  b.job_properties = "JOB";
  b.device.comment = "now";
  b.queue_record.priority = 6;
  // Changed last but reported first: the order of the result does not follow these assignments.
  b.device.port = std::nullopt;
  std::vector<std::string> all = {"device.port", "device.comment", "queue_record.priority",
                                  "job_properties", "key a", "key c"};
  EXPECT_EQ(Fields(CompareBackups(a, b)), all);
  EXPECT_EQ(Fields(CompareBackups(a, b, 1)), std::vector<std::string>{"device.port"});
  std::vector<BackupDifference> first = CompareBackups(a, b, 1);
  EXPECT_TRUE(first[0].first.present);
  EXPECT_EQ(first[0].first.text, "LPT1");
  EXPECT_FALSE(first[0].second.present);
}

TEST(CompareBackups, AnOrderOnlyWhenTheNamesAreTheSame) {
  BackupSummary a = Summary(), b = Summary();
  // Same names and values, swapped: one order difference and none for the keys themselves.
  b.keys = {{"b", "2"}, {"a", "1"}};
  std::vector<BackupDifference> moved = CompareBackups(a, b);
  ASSERT_EQ(Fields(moved), std::vector<std::string>{"printer_properties.order"});
  EXPECT_EQ(moved[0].second.names, (std::vector<std::string_view>{"b", "a"}));
  b.keys = {{"b", "2"}, {"c", "1"}};
  EXPECT_EQ(Fields(CompareBackups(a, b)), (std::vector<std::string>{"key a", "key c"}));
  b.keys.clear();
  // With no keys and source 0 the second side counts as absent, and each key of the first is still
  // reported.
  b.key_source = 0;
  std::vector<BackupDifference> none = CompareBackups(a, b);
  EXPECT_EQ(Fields(none), (std::vector<std::string>{"printer_properties.source", "key a", "key b"}));
  EXPECT_FALSE(none[0].second.present);
}

}  // namespace
