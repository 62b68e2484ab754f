/*
 * Drives the output-control and relay-event stores against real SQLite files and checks them both
 * through the stores' own reads and through a separate probe. The fixture fixes the wall clock and
 * the log root, then resets both process-wide stores, so each test starts from a known month.
 * Rates pass through SetRate, AddAverageRate and a cache before a row reaches the month's file,
 * while relay events are inserted directly. Moving the clock into another month makes the next
 * store call carry pending rows forward. A test that starts in an earlier month must set the clock
 * before it resets the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WallClock.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

using test::At;

// The function mode the daemon's top would report.
class FuncMode : public DaemonServices {
 public:
  // Installs itself as the services object for its own lifetime. The destructor installs null
  // instead of restoring an earlier object, so two instances must not overlap.
  explicit FuncMode(int mode) : mode_(mode) { DaemonServices::Install(this); }
  ~FuncMode() override { DaemonServices::Install(nullptr); }
  int GetFuncMode() const override { return mode_; }

 private:
  int mode_;
};

OCHistoryDatabase::Row OcRow(const std::string& date, int rate, bool sent) {
  auto row = std::make_shared<OutputControlHistoryData>();
  row->date_ = date;
  row->rate_ = rate;
  row->sent_ = sent;
  return row;
}

// An empty `recover` makes an event that is still open; a filled one makes a closed event.
std::shared_ptr<OvgrRprHistoryData> OrRow(const std::string& date, int type,
                                          const std::string& recover, bool sent) {
  auto row = std::make_shared<OvgrRprHistoryData>();
  row->error_date_ = date;
  row->error_type_ = type;
  row->recover_date_ = recover;
  row->sent_ = sent;
  return row;
}

// `count` rows one minute apart from `start`.
OCHistoryDatabase::RowList OcRows(const std::string& start, int count, int rate, bool sent) {
  // Dates are distinct and ascending, which the primary key on date needs. For example, 600 rows
  // from 2024-04-01 00:00:00 end at 09:59:00 on the same day.
  OCHistoryDatabase::RowList rows;
  const auto first = At(start);
  for (int i = 0; i < count; ++i)
    rows.push_back(OcRow(first->PlusMinutes(i)->ToString(), rate, sent));
  return rows;
}

class HistoryDatabaseTest : public ::testing::Test {
 protected:
  // The stores are singletons and keep state from the previous test. The members below are built
  // before SetUp runs, so the resets already see the fixed clock and the log root.
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    oc_->ResetForTest();
    or_->ResetForTest();
  }
  // FileUtil is shared by the whole process, so a test that turns database writes off must not
  // leave them off for the next one.
  void TearDown() override { FileUtil::GetInstance()->SetDbWriteEnable(true); }

  void Now(const std::string& text) { clock_.Set(text); }
  // `month` is six digits, such as 202405. The path is spelled out here instead of being asked of
  // the store, so a test can open the file of a month that is not current.
  std::string OcFile(const std::string& month) {
    return FileUtil::GetInstance()->GetOutputControlHistoryDbDir() + "/output_control_history_" +
           month + ".db";
  }
  std::string OrFile(const std::string& month) {
    return FileUtil::GetInstance()->GetOvgrRprHistoryDbDir() + "/ovgr_rpr_history_" + month + ".db";
  }

  // Members are built in this order, so the clock and the root are in place before a store
  // instance is fetched. Unless a test calls Now, the current month is 202405.
  test::WallClock clock_{"2024-05-10 12:00:00"};
  test::LogTestRoot root_;
  OCHistoryDatabase* oc_ = OCHistoryDatabase::GetInstance();
  ORHistoryDatabase* or_ = ORHistoryDatabase::GetInstance();
};

TEST_F(HistoryDatabaseTest, TablesAsCreated) {
  ASSERT_TRUE(oc_->InsertOutputControlHistory({OcRow("2024-05-10 12:00:00", 50, false)}));
  ASSERT_TRUE(or_->InsertOvgrRprHistory({OrRow("2024-05-10 12:00:00", 1, "", false)}));
  // The whole statement is compared as text, so a change in column order, default or key fails
  // here. Output control allows one row per date; relay events are keyed by date and type, so two
  // types may share a second.
  EXPECT_EQ(SqliteProbe::Schema(OcFile("202405"), "output_control_history"),
            "CREATE TABLE output_control_history (date VARCHAR(23),rate INTEGER,sent BOOLEAN "
            "DEFAULT 0,PRIMARY KEY(date))");
  EXPECT_EQ(SqliteProbe::Schema(OrFile("202405"), "ovgr_rpr_history"),
            "CREATE TABLE ovgr_rpr_history (error_date VARCHAR(19),error_type INTEGER,recover_date "
            "VARCHAR(19),sent BOOLEAN DEFAULT 0,PRIMARY KEY(error_date,error_type))");
}

struct AverageCase {
  const char* name;
  std::vector<int> samples;
  int average;
};

// The mean is cut, not rounded: 1 and 2 give 3 / 2 = 1, and 50, 51 and 52 give 153 / 3 = 51.
TEST_F(HistoryDatabaseTest, AveragesAreTheIntegerPartOfTheMean) {
  const std::vector<AverageCase> cases = {
      {"fifty", {50, 51, 52}, 51}, {"one", {1, 2}, 1}, {"single", {100}, 100}};
  FuncMode mode(4);
  int minute = 0;
  for (const auto& c : cases) {
    for (int sample : c.samples) oc_->SetRate(sample);
    EXPECT_EQ(oc_->GetRateCount(), static_cast<int64_t>(c.samples.size()));
    // Adding the average also clears the samples. If they stayed, the second case would average
    // 156 over 5 samples and give 31 instead of 1. Each case gets its own minute because the date
    // is the primary key and the newest row is the one read back.
    oc_->AddAverageRate(At("2024-05-10 12:0" + std::to_string(minute++) + ":00"));
    EXPECT_EQ(oc_->GetRateCount(), 0);
    // AddAverageRate only fills the cache; this call puts the row in the file.
    ASSERT_TRUE(oc_->WriteCacheData(*TimeStamp::Now()));
    OCHistoryDatabase::RowList rows;
    oc_->GetLatestOutputControlHistory(rows);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]->rate_, c.average) << c.name;
  }
  // No sample since the last clear: nothing is cached.
  oc_->AddAverageRate(At("2024-05-10 12:09:00"));
  EXPECT_EQ(oc_->GetCacheSize(), 0u);
}

TEST_F(HistoryDatabaseTest, SelfConsumptionModesCacheOnlyChangedAverages) {
  for (int funcMode : {1, 4}) {
    // Drops the row and the last average left by the previous mode, which would otherwise count
    // against this one.
    oc_->ResetForTest();
    FuncMode mode(funcMode);
    ScopedLogCapture capture;
    for (int period = 0; period < 2; ++period) {
      oc_->SetRate(40);
      oc_->AddAverageRate(At("2024-05-10 13:0" + std::to_string(period) + ":00"));
    }
    // The average is 40 in both periods. Mode 1 drops the second as unchanged and logs it; mode 4
    // keeps both.
    EXPECT_EQ(oc_->GetCacheSize(), funcMode == 1 ? 1u : 2u) << funcMode;
    EXPECT_EQ(capture->Contains(kLogLevelV, "OCHisDB", "same rate.40"), funcMode == 1);
  }
}

TEST_F(HistoryDatabaseTest, CacheWritesFollowTheIntervalAndEmptyCacheIsTrue) {
  // The interval counts in minutes here: with 5 set, a call 3 minutes into the window is skipped
  // and one at 5 minutes writes.
  ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue("SummaryDBWriteInterval", "5"));
  FuncMode mode(4);
  // Passing true forces the write and starts the window at 12:00, the moment the later calls are
  // measured from.
  oc_->EndOutputControlHistoryData(*At("2024-05-10 12:00:00"), true);
  // An empty cache writes nothing and keeps the window start.
  EXPECT_TRUE(oc_->WriteCacheData(*At("2024-05-10 12:30:00")));

  Now("2024-05-10 12:03:00");
  oc_->SetRate(30);
  oc_->AddAverageRate(At("2024-05-10 12:03:00"));
  ScopedLogCapture capture;
  // Three of the five minutes have passed, so the row must stay in the cache for a later call.
  oc_->EndOutputControlHistoryData(*At("2024-05-10 12:03:00"), false);
  EXPECT_TRUE(
      capture->Contains(kLogLevelD, "OCHisDB", "EndOutputControlHistoryData skip write log. "));
  EXPECT_EQ(oc_->GetCacheSize(), 1u);
  // The window start was not moved by the empty write: five minutes after it the cache goes.
  Now("2024-05-10 12:05:00");
  // Reaching the interval exactly is enough. Had the 12:30 call moved the window start, this call
  // would come before it and the row would remain cached.
  oc_->EndOutputControlHistoryData(*At("2024-05-10 12:05:00"), false);
  EXPECT_EQ(oc_->GetCacheSize(), 0u);
  EXPECT_EQ(SqliteProbe::Int(OcFile("202405"), "SELECT count(*) FROM output_control_history"), 1);
}

// As specified a cached row whose date was already stored failed the whole write, and every
// later write with it; the stored row is kept and the rest is written.
TEST_F(HistoryDatabaseTest, CachedRowOfAStoredDateIsIgnored) {
  FuncMode mode(4);
  // This row takes the key that the first cached average will use, with a different rate so the
  // two can be told apart.
  ASSERT_TRUE(oc_->InsertOutputControlHistory({OcRow("2024-05-10 12:00:00", 70, false)}));
  oc_->SetRate(20);
  oc_->AddAverageRate(At("2024-05-10 12:00:00"));
  oc_->SetRate(25);
  oc_->AddAverageRate(At("2024-05-10 12:01:00"));
  ASSERT_TRUE(oc_->WriteCacheData(*TimeStamp::Now()));
  // The cache empties although one of its two rows was ignored, so the duplicate is not tried
  // again on the next write.
  EXPECT_EQ(oc_->GetCacheSize(), 0u);
  EXPECT_EQ(SqliteProbe::Column(OcFile("202405"),
                                "SELECT rate FROM output_control_history ORDER BY date"),
            (std::vector<std::string>{"70", "25"}));
}

// As specified only the newest 1000 unsent rows moved and the rest stayed behind for good.
TEST_F(HistoryDatabaseTest, MonthChangeCarriesEveryUnsentRowInOrder) {
  Now("2024-04-20 12:00:00");
  // Reset after the clock has moved, so that the store takes April as its current month and later
  // sees a change to May.
  oc_->ResetForTest();
  // 1500 rows exceed the 1000 that one read returns, so a carry limited to a single read would
  // leave 500 behind. The ten rows below are already sent and must stay in April.
  auto rows = OcRows("2024-04-01 00:00:00", 1500, 50, false);
  auto sent = OcRows("2024-04-15 00:00:00", 10, 60, true);
  ASSERT_TRUE(oc_->InsertOutputControlHistory(rows));
  ASSERT_TRUE(oc_->InsertOutputControlHistory(sent));

  Now("2024-05-01 00:00:10");
  ScopedLogCapture capture;
  OCHistoryDatabase::RowList unsent;
  // No explicit month check is made: the read itself notices the new month and carries the rows
  // before it selects. It still returns at most 1000 of the 1500 carried.
  oc_->SelectOutputControlHistorySentFlagFalse(unsent);
  EXPECT_TRUE(capture->ContainsText("month change 202404->202405 or no file:"));
  EXPECT_EQ(unsent.size(), 1000u);
  EXPECT_EQ(SqliteProbe::Int(OcFile("202405"), "SELECT count(*) FROM output_control_history"),
            1500);
  // SQLite hands out growing rowids as rows are inserted, so this order is the order of the carry.
  // The dates have a fixed width, so sorting them as text is sorting them by time.
  const auto order = SqliteProbe::Column(OcFile("202405"),
                                         "SELECT date FROM output_control_history ORDER BY rowid");
  ASSERT_EQ(order.size(), 1500u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.front(), "2024-04-01 00:00:00");
  // Carried rows are removed from the old file, which leaves only the ten sent ones.
  EXPECT_EQ(SqliteProbe::Int(OcFile("202404"), "SELECT count(*) FROM output_control_history"), 10);
}

TEST_F(HistoryDatabaseTest, FailedCarryIsTriedAgain) {
  Now("2024-04-20 12:00:00");
  oc_->ResetForTest();
  ASSERT_TRUE(oc_->InsertOutputControlHistory(OcRows("2024-04-01 00:00:00", 3, 50, false)));
  Now("2024-05-01 00:00:10");
  // With writes off the carry cannot complete, and the three rows must still be in April
  // afterwards.
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  oc_->CheckMonthChange();
  EXPECT_EQ(SqliteProbe::Int(OcFile("202404"), "SELECT count(*) FROM output_control_history"), 3);
  FileUtil::GetInstance()->SetDbWriteEnable(true);
  // The failed attempt must not count the month change as handled, or this second call would do
  // nothing. Now the rows are moved, not copied: three in May and none in April.
  oc_->CheckMonthChange();
  EXPECT_EQ(SqliteProbe::Int(OcFile("202405"), "SELECT count(*) FROM output_control_history"), 3);
  EXPECT_EQ(SqliteProbe::Int(OcFile("202404"), "SELECT count(*) FROM output_control_history"), 0);
}

TEST_F(HistoryDatabaseTest, SentFlagsByRangeAndByExactDates) {
  ASSERT_TRUE(oc_->InsertOutputControlHistory(OcRows("2024-05-10 10:00:00", 5, 50, false)));
  ScopedLogCapture capture;
  // The start is one second after the end. A reversed range is refused with false and an error
  // log, and so is a null start with false.
  EXPECT_FALSE(oc_->UpdateSentFlag(At("2024-05-10 10:01:00"), At("2024-05-10 10:00:59"), true));
  EXPECT_TRUE(capture->Contains(
      kLogLevelE, "OCHisDB", "UpdateSentFlag start:2024-05-10 10:01:00 > end:2024-05-10 10:00:59"));
  EXPECT_FALSE(oc_->UpdateSentFlag(nullptr, At("2024-05-10 10:00:59"), true));
  // Both ends are inclusive, so equal start and end mark exactly the one row of that second.
  EXPECT_TRUE(oc_->UpdateSentFlag(At("2024-05-10 10:01:00"), At("2024-05-10 10:01:00"), true));
  EXPECT_EQ(
      SqliteProbe::Column(OcFile("202405"), "SELECT date FROM output_control_history WHERE sent=1"),
      (std::vector<std::string>{"2024-05-10 10:01:00"}));
  // The exact form marks the batch's dates and nothing between them.
  ASSERT_TRUE(oc_->UpdateSentFlag(
      {OcRow("2024-05-10 10:00:00", 50, false), OcRow("2024-05-10 10:04:00", 50, false)}, true));
  // One row from the range call plus two from this batch. Treating the batch as a range from 10:00
  // to 10:04 would mark all five.
  EXPECT_EQ(SqliteProbe::Int(OcFile("202405"),
                             "SELECT count(*) FROM output_control_history WHERE sent=1"),
            3);
  EXPECT_EQ(SqliteProbe::Int(OcFile("202405"),
                             "SELECT sent FROM output_control_history WHERE date='2024-05-10 "
                             "10:02:00'"),
            0);
}

TEST_F(HistoryDatabaseTest, ReadsWalkTheMonthsNewestFirst) {
  // The clock moves first because an insert goes to the current month's file. The rows are marked
  // sent so that the month changes carry nothing and each file keeps its 600.
  for (const char* month : {"2024-03", "2024-04", "2024-05"}) {
    Now(std::string(month) + "-20 00:00:00");
    ASSERT_TRUE(oc_->InsertOutputControlHistory(
        OcRows(std::string(month) + "-01 00:00:00", 600, 50, true)));
  }
  OCHistoryDatabase::RowList rows;
  oc_->SelectOutputControlHistory(rows);
  // The read stops at 1000: all 600 rows of May, then the newest 400 of April. April's last row is
  // 09:59, and 399 minutes before it is 03:20, the date at index 999.
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows[0]->date_.substr(0, 7), "2024-05");
  EXPECT_EQ(rows[599]->date_.substr(0, 7), "2024-05");
  EXPECT_EQ(rows[600]->date_, "2024-04-01 09:59:00");
  EXPECT_EQ(rows[999]->date_, "2024-04-01 03:20:00");

  // An out-of-range newest row hides its month.
  ASSERT_TRUE(oc_->InsertOutputControlHistory({OcRow("2024-05-30 00:00:00", 120, true)}));
  rows.clear();
  // Only the newest row of each month is considered. May's is now the one with rate 120, so the
  // search moves on to April instead of falling back to an older row of May.
  oc_->GetLatestOutputControlHistory(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->date_, "2024-04-01 09:59:00");
}

TEST_F(HistoryDatabaseTest, DeleteInfoIsTrueOnlyWhenEveryExistingFileIsCleared) {
  ASSERT_TRUE(oc_->InsertOutputControlHistory(OcRows("2024-05-10 10:00:00", 3, 50, false)));
  EXPECT_TRUE(oc_->DeleteOCHistoryInfo());
  // Clearing removes the rows but keeps the file and its table, which the count still reads.
  EXPECT_EQ(SqliteProbe::Int(OcFile("202405"), "SELECT count(*) FROM output_control_history"), 0);

  // A month file that is no database cannot be cleared.
  std::FILE* file = std::fopen(OcFile("202403").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // A block of x bytes lacks the SQLite header, so the file cannot be used as a database.
  const std::string junk(4096, 'x');
  std::fwrite(junk.data(), 1, junk.size(), file);
  // Closing flushes the bytes, so the store finds the full junk content on disk.
  std::fclose(file);
  // One file that fails makes the whole result false, even though the file of May can be cleared.
  // The failure is also reported as a system error.
  EXPECT_FALSE(oc_->DeleteOCHistoryInfo());
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("DBError"));
}

TEST_F(HistoryDatabaseTest, RelayEventsOpenCloseAndRead) {
  Now("2024-05-01 10:00:00");
  ASSERT_TRUE(or_->InsertOvgrRprHistory({OrRow("2024-05-01 10:00:00", 2, "", false)}));
  Now("2024-05-01 10:05:00");
  // The caller gives only the type, and the store finds the open event of that type and fills in
  // its recover date.
  or_->UpdateRecoverDateAndSentFlag(2, *TimeStamp::Now(), false);
  EXPECT_EQ(SqliteProbe::Column(OrFile("202405"),
                                "SELECT error_date||','||error_type||','||recover_date||','||sent "
                                "FROM ovgr_rpr_history"),
            (std::vector<std::string>{"2024-05-01 10:00:00,2,2024-05-01 10:05:00,0"}));

  // A second trip of one state in the same second fails on the key and keeps the stored row.
  ScopedLogCapture capture;
  // Date and type together match the stored event. Unlike the cached output-control write, which
  // skips a duplicate, this insert fails and returns false.
  EXPECT_FALSE(or_->InsertOvgrRprHistory({OrRow("2024-05-01 10:00:00", 2, "", true)}));
  EXPECT_TRUE(capture->ContainsText("InsertOvgrRprHistory write DB err ["));
  EXPECT_EQ(SqliteProbe::Int(OrFile("202405"), "SELECT count(*) FROM ovgr_rpr_history"), 1);

  // Types outside 1 to 3 are stored but never read.
  ASSERT_TRUE(or_->InsertOvgrRprHistory(
      {OrRow("2024-05-01 11:00:00", 0, "", false), OrRow("2024-05-01 11:00:00", 4, "", false)}));
  // Inserted out of order so that the ascending order expected below must come from the read.
  for (const char* date : {"2024-05-01 12:00:00", "2024-05-01 12:10:00", "2024-05-01 12:05:00"}) {
    ASSERT_TRUE(or_->InsertOvgrRprHistory({OrRow(date, 1, "", false)}));
  }
  ORHistoryDatabase::RowList open;
  or_->SelectOvgrRprHistoryNonSetRecoverDate(open);
  // The events of type 0 and 4 are open as well, but are left out.
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0]->error_date_, "2024-05-01 12:00:00");
  EXPECT_EQ(open[1]->error_date_, "2024-05-01 12:05:00");
  EXPECT_EQ(open[2]->error_date_, "2024-05-01 12:10:00");
  ORHistoryDatabase::RowList all;
  or_->SelectOvgrRprHistory(all);
  // The table holds six rows: the closed event of type 2, the three of type 1, and the two of type
  // 0 and 4 that reads skip.
  EXPECT_EQ(all.size(), 4u);
}

TEST_F(HistoryDatabaseTest, RelayMonthChangeCarriesOpenAndUnsentRows) {
  Now("2024-04-20 10:00:00");
  // As with output control, the reset makes April the store's current month before the clock moves
  // on.
  or_->ResetForTest();
  // One row for each reason: the first is open though sent, the second is closed but unsent, and
  // the third is closed and sent, so nothing is pending for it.
  ASSERT_TRUE(
      or_->InsertOvgrRprHistory({OrRow("2024-04-20 09:00:00", 1, "", true),
                                 OrRow("2024-04-20 08:00:00", 2, "2024-04-20 08:30:00", false),
                                 OrRow("2024-04-20 07:00:00", 3, "2024-04-20 07:30:00", true)}));
  Now("2024-05-01 00:00:05");
  ORHistoryDatabase::RowList open;
  // The read triggers the carry. The 08:00 event moves too because it is unsent, but it is closed
  // and so is not returned here.
  or_->SelectOvgrRprHistoryNonSetRecoverDate(open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->error_date_, "2024-04-20 09:00:00");
  EXPECT_EQ(SqliteProbe::Column(OrFile("202405"),
                                "SELECT error_date FROM ovgr_rpr_history ORDER BY error_date"),
            (std::vector<std::string>{"2024-04-20 08:00:00", "2024-04-20 09:00:00"}));
  EXPECT_EQ(SqliteProbe::Column(OrFile("202404"), "SELECT error_date FROM ovgr_rpr_history"),
            (std::vector<std::string>{"2024-04-20 07:00:00"}));
}

}  // namespace
}  // namespace velk
