/*
 * Checks how the two output control schedule stores read database files that another process
 * writes, and how the sent flags in them are changed. Each test puts its rows in place with
 * SqliteProbe, so the data does not pass through the stores, and then compares what the stores
 * return. Both stores, the file helper and the error manager are singletons shared by the whole
 * program. The fixture therefore clears the reported errors before each test and turns database
 * writes back on after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "storage/OutputControlScheduleDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

// The text is SQL that is executed ahead of a test's own INSERT, so that the table is there when
// the rows arrive.
std::string Fixture(const std::string& name) {
  return test::LogTestRoot::Read(std::string(VELK_FIXTURE_DIR) + "/" + name);
}

class ScheduleStoresTest : public ::testing::Test {
 protected:
  // SQLite creates a missing file but not a missing directory, and these tests write their files
  // before a store is asked for anything. The reset matters to the layout test, which expects
  // DBError to be reported by its own calls.
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    fs::create_directories(FileUtil::GetInstance()->GetOutputControlDbDir());
  }
  // This runs even when an ASSERT has ended the test early, so a switch left off cannot reach the
  // next test.
  void TearDown() override { FileUtil::GetInstance()->SetDbWriteEnable(true); }

  // A schedule file as the daemon leaves it, built in a side file and renamed into place.
  void WriteSchedule(const std::string& rows) {
    // The side file lies in the same directory as the target, so the rename stays within one file
    // system. The rows argument is the text of one or more SQL tuples, joined by commas.
    const std::string side = schedule_->GetFilePath() + ".new";
    fs::remove(side);
    // An ASSERT in a helper leaves only the helper: the rename is skipped, but the calling test
    // goes on and fails at its own checks.
    ASSERT_TRUE(SqliteProbe::Exec(side, Fixture("output_control_schedule.sql") +
                                            "INSERT INTO output_control_schedule VALUES " + rows +
                                            ";"));
    // The path now names a new file. A connection still open on the old one would go on showing
    // the old rows.
    fs::rename(side, schedule_->GetFilePath());
  }

  test::LogTestRoot root_;
  OutputControlScheduleDatabase* schedule_ = OutputControlScheduleDatabase::GetInstance();
  OutputControlUpdateScheduleInfoDatabase* info_ =
      OutputControlUpdateScheduleInfoDatabase::GetInstance();
};

TEST_F(ScheduleStoresTest, ScheduleRowsByRangeAndBySentFlag) {
  WriteSchedule(
      "(1577836799, 10, 0), (1577836800, 20, 0), (1577838600, 30, 0), (1577840400, 40, 1)");
  // Three rows have the flag 0, but only two come back: the row at 1577836799 is left out, while
  // the one a second later, at 1577836800, is returned.
  const auto unsent = schedule_->GetUnsentOCtlSDB();
  ASSERT_EQ(unsent.size(), 2u);
  EXPECT_EQ(unsent[0]->time_.EpochSeconds(), 1577836800);
  EXPECT_EQ(unsent[1]->control_rate_, 30);

  // Both bounds are times of stored rows, and both rows are returned, so the range includes its
  // ends.
  const auto range = schedule_->GetOCtlSDBFromDate(TimeStamp(std::time_t{1577836800}),
                                                   TimeStamp(std::time_t{1577838600}));
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0]->control_rate_, 20);
  EXPECT_EQ(range[1]->control_rate_, 30);

  // The two methods differ in the case of their first letter. This one takes no period and marks
  // the unsent rows; the next sets the flag to the given value within a period. The row at
  // 1577840400 lies outside that period and stays sent, hence two unsent rows and not three.
  schedule_->udSentFlag();
  EXPECT_TRUE(schedule_->GetUnsentOCtlSDB().empty());
  schedule_->UdSentFlag(TimeStamp(std::time_t{1577836800}), TimeStamp(std::time_t{1577838600}),
                        false);
  EXPECT_EQ(schedule_->GetUnsentOCtlSDB().size(), 2u);
}

// Marking by the period would also mark a row the daemon stored between the read and the
// marking, and that row would never be sent.
TEST_F(ScheduleStoresTest, MarkingByTimesLeavesRowsStoredMeanwhileUnsent) {
  WriteSchedule("(1700000000, 10, 0), (1700000060, 20, 0), (1700000180, 40, 0)");
  const auto read = schedule_->GetOCtlSDBFromDate(TimeStamp(std::time_t{1700000000}),
                                                  TimeStamp(std::time_t{1700000180}));
  ASSERT_EQ(read.size(), 3u);
  // The new time lies inside the period just read, between 1700000060 and 1700000180, but it is
  // not in the list built below.
  ASSERT_TRUE(SqliteProbe::Exec(schedule_->GetFilePath(),
                                "INSERT INTO output_control_schedule VALUES (1700000120, 30, 0)"));
  std::vector<TimeStamp> times;
  for (const auto& row : read) times.push_back(row->time_);
  EXPECT_TRUE(schedule_->UdSentFlag(times, true));
  const auto unsent = schedule_->GetUnsentOCtlSDB();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0]->time_.EpochSeconds(), 1700000120);

  // No times, and a time without a row: nothing changes, and that is no failure.
  EXPECT_TRUE(schedule_->UdSentFlag(std::vector<TimeStamp>{}, true));
  EXPECT_TRUE(schedule_->UdSentFlag({TimeStamp(std::time_t{1600000000})}, true));
  EXPECT_EQ(schedule_->GetUnsentOCtlSDB().size(), 1u);
  // The same list also takes marks back: its three rows return to 0 and join the one at
  // 1700000120, which makes four.
  EXPECT_TRUE(schedule_->UdSentFlag(times, false));
  EXPECT_EQ(schedule_->GetUnsentOCtlSDB().size(), 4u);
}

TEST_F(ScheduleStoresTest, MarkingByTimesWithoutAFileFails) {
  ScopedLogCapture capture;
  // A missing file is a failure, unlike a time without a row, so a caller can tell the two apart.
  EXPECT_FALSE(schedule_->UdSentFlag({TimeStamp(std::time_t{1700000000})}, true));
  EXPECT_FALSE(fs::exists(schedule_->GetFilePath()));
}

// As specified a missing file was created empty and a file the daemon replaced was read from
// the old file until the process ended.
TEST_F(ScheduleStoresTest, DaemonFilesAreNeverCreatedAndAreReadAfreshWhenReplaced) {
  ScopedLogCapture capture;
  EXPECT_TRUE(schedule_->GetUnsentOCtlSDB().empty());
  EXPECT_FALSE(fs::exists(schedule_->GetFilePath()));
  EXPECT_TRUE(capture->ContainsText("Ini DBFl err. file not exist. ["));

  WriteSchedule("(1700000000, 10, 0)");
  ASSERT_EQ(schedule_->GetUnsentOCtlSDB().size(), 1u);
  // This replaces the file the store has just read. A result of one row would mean that it still
  // reads the old file.
  WriteSchedule("(1700000000, 10, 0), (1700000060, 20, 0)");
  EXPECT_EQ(schedule_->GetUnsentOCtlSDB().size(), 2u);
}

TEST_F(ScheduleStoresTest, UpdateInfoFillsTheRecordOnlyWithAPlantId) {
  const std::string path = info_->GetFilePath();
  ASSERT_TRUE(SqliteProbe::Exec(path, Fixture("output_control_schedule_update_info.sql") +
                                          "INSERT INTO output_control_schedule_update_info VALUES "
                                          "('', '2024-05-01 10:00:00', '', 1, 1);"));
  auto info = std::make_shared<OutputControlUpdateScheduleInfoData>();
  // The value from the constructor serves as the baseline, so the check does not depend on what
  // that value is.
  const TimeStamp constructed = info->last_update_time_;
  info_->GetUpdateScheduleInfo(info);
  EXPECT_EQ(info->plant_id_, "");
  EXPECT_EQ(info->last_update_time_, constructed);

  // Only the plant id changes, so the times and flags that were passed over before must now be
  // taken from the same row.
  ASSERT_TRUE(SqliteProbe::Exec(path,
                                "UPDATE output_control_schedule_update_info SET "
                                "plantId='P01'"));
  info_->GetUpdateScheduleInfo(info);
  EXPECT_EQ(info->plant_id_, "P01");
  EXPECT_EQ(info->last_update_time_.ToCompactString(), "20240501100000");
  // The stored text for this time is empty, and it reads as the epoch.
  EXPECT_EQ(info->next_update_time_.ToString(), "1970-01-01 00:00:00");
  EXPECT_EQ(info->fixed_schedule_update_flag_, 1);
  EXPECT_TRUE(info->is_need_update_fixed_schedule_);

  // Writes switched off: the record stays as it is.
  auto fresh = std::make_shared<OutputControlUpdateScheduleInfoData>();
  // The file still holds P01, so an empty plant id below can only come from the switch.
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  info_->GetUpdateScheduleInfo(fresh);
  EXPECT_EQ(fresh->plant_id_, "");
}

TEST_F(ScheduleStoresTest, FileOfAnotherLayoutGivesNothing) {
  // Both files are valid databases, so it is the query for the missing table that fails, not the
  // opening of the file.
  ASSERT_TRUE(SqliteProbe::Exec(schedule_->GetFilePath(), "CREATE TABLE other (a INTEGER);"));
  ASSERT_TRUE(SqliteProbe::Exec(info_->GetFilePath(), "CREATE TABLE other (a INTEGER);"));
  ScopedLogCapture capture;
  EXPECT_TRUE(schedule_->GetUnsentOCtlSDB().empty());
  auto info = std::make_shared<OutputControlUpdateScheduleInfoData>();
  info_->GetUpdateScheduleInfo(info);
  EXPECT_EQ(info->plant_id_, "");
  // The empty results look the same as a table without rows; the log lines and the DBError report
  // are what tell them apart.
  EXPECT_TRUE(capture->ContainsText("GetUnsent OCtlSDB err. ["));
  EXPECT_TRUE(capture->ContainsText("Get DB err. ["));
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("DBError"));
}

}  // namespace
}  // namespace velk
