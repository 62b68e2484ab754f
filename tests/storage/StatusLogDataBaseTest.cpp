#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "polling/InputContactResult.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<TimeStamp> At(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text);
}

class StatusLogDataBaseTest : public ::testing::Test {
 protected:
  void TearDown() override { FileUtil::GetInstance()->SetDbWriteEnable(true); }

  StatusLogDataBase* store_ = StatusLogDataBase::GetInstance();
  test::LogTestRoot root_;
};

TEST_F(StatusLogDataBaseTest, PowerEventsRoundTripAndTheLatestIsFound) {
  const std::string off = InputContactResult::GetStateText(true);
  const std::string on = InputContactResult::GetStateText(false);
  ASSERT_EQ(off, "ON-DOWN");
  ASSERT_EQ(on, "OFF-DOWN");
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 10:00:00"), "3", "0", "", off, "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 12:00:00"), "3", "0", "", on, "", ""));
  // Neither an ordinary contact change nor a device error is a power event.
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 13:00:00"), "3", "2", "1", "ON", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 14:00:00"), "1", "0101", "E1", off, "pcs1", "7"));

  const auto rows =
      store_->GetStLogPowerOffLatestDate(*At("2024-05-01 00:00:00"), *At("2024-05-01 23:59:59"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->error_detail_, off);
  EXPECT_EQ(rows[1]->time_, "2024-05-01 12:00:00");
  EXPECT_EQ(rows[1]->error_level_, "3");
  EXPECT_EQ(rows[1]->physical_id_, "0");
  // An empty code is stored as NULL and reads back empty.
  EXPECT_EQ(rows[1]->error_code_, "");
  EXPECT_FALSE(rows[1]->sent_);

  const auto latest =
      store_->GetPowerOffLatestDate(*At("2024-04-29 00:00:00"), *At("2024-05-01 23:59:59"));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->error_detail_, on);
  // The bounds are inclusive and a range without power events gives nothing.
  EXPECT_EQ(store_->GetPowerOffLatestDate(*At("2024-05-01 10:00:00"), *At("2024-05-01 10:00:00"))
                ->error_detail_,
            off);
  EXPECT_FALSE(
      store_->GetPowerOffLatestDate(*At("2024-05-02 00:00:00"), *At("2024-05-02 23:59:59")));

  // A row goes into the file of its own day; a read over missing days creates nothing.
  const std::string dir = FileUtil::GetInstance()->GetStatusLogDbDir();
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240501.db"));
  EXPECT_FALSE(fs::exists(dir + "/status_log_20240430.db"));
  EXPECT_EQ(store_->GetTodayFilePath(),
            dir + "/status_log_" + TimeStamp::Now()->Format("%Y%m%d") + ".db");
}

TEST_F(StatusLogDataBaseTest, WriteSwitchOffStoresNothingAndCreatesNoFile) {
  ScopedLogCapture capture;
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  EXPECT_FALSE(store_->Insert(*At("2024-06-01 10:00:00"), "3", "0", "", "ON-DOWN", "", ""));
  const std::string path = store_->GetFilePath(*At("2024-06-01 10:00:00"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(capture->ContainsText(" write disable"));

  FileUtil::GetInstance()->SetDbWriteEnable(true);
  EXPECT_TRUE(store_->Insert(*At("2024-06-01 10:00:01"), "3", "0", "", "ON-DOWN", "", ""));
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  // While writes are off the store answers no reads either; the row is still there after.
  EXPECT_FALSE(
      store_->GetPowerOffLatestDate(*At("2024-06-01 00:00:00"), *At("2024-06-01 23:59:59")));
  FileUtil::GetInstance()->SetDbWriteEnable(true);
  const auto rows =
      store_->GetStLogPowerOffLatestDate(*At("2024-06-01 00:00:00"), *At("2024-06-01 23:59:59"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->time_, "2024-06-01 10:00:01");
}

TEST_F(StatusLogDataBaseTest, IncompleteRowsAreRefused) {
  const auto time = At("2024-06-02 10:00:00");
  EXPECT_FALSE(store_->Insert(*time, "", "0", "c", "d", "", ""));
  EXPECT_FALSE(store_->Insert(*time, "3", "", "c", "d", "", ""));
  EXPECT_FALSE(
      store_->Insert(TimeStamp(static_cast<std::time_t>(0)), "3", "0", "", "ON-DOWN", "", ""));
  EXPECT_FALSE(fs::exists(store_->GetFilePath(*time)));
}

TEST_F(StatusLogDataBaseTest, RetentionKeepsTheLastDaysAndDropsUnreadableDates) {
  LoggerSettingXmlManager::GetInstance()->SetValue("SutatusLogRetentionCycle", "90");
  const std::string dir = FileUtil::GetInstance()->GetStatusLogDbDir();
  for (const char* name : {"status_log_20240101.db", "status_log_20240102.db",
                           "status_log_20240331.db", "status_log_20241399.db", "notes.txt"}) {
    root_.root().WriteFile(RootPath::Strip(dir) + "/" + name, "x");
  }
  ScopedLogCapture capture;
  {
    ScopedClock clock(std::make_shared<ManualClock>(At("2024-03-31 12:00:00")->EpochSeconds() *
                                                    int64_t{1000000}));
    store_->TermElapsedDBDelete();
  }
  EXPECT_FALSE(fs::exists(dir + "/status_log_20240101.db"));
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240102.db"));
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240331.db"));
  EXPECT_FALSE(fs::exists(dir + "/status_log_20241399.db"));
  // A name that is no day file is reported and left alone.
  EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
  EXPECT_TRUE(capture->ContainsText("TermElapsedDBDelete format err. name[notes.txt]"));
  EXPECT_TRUE(capture->ContainsText("SutatusLogRetentionCycle[90]"));
}

}  // namespace
}  // namespace velk
