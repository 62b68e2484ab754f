/*
 * Tests the store that keeps daily counts in thirty-day files, each paired with a history file of
 * running records. A manual clock set from Japan times decides which period file and which day row
 * a call reaches. SetNodCount is the main entry: it updates the day's row, adds to the history and
 * removes the oldest pair once there are too many. Results are read through the store and directly
 * from the files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "storage/NodCountDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

// A Japan wall-clock time as the UTC instant it names.
int64_t JapanMicros(const std::string& text) {
  // 32400 seconds is nine hours, Japan's lead over UTC: 2023-05-01 00:30:00 becomes 15:30 on 30
  // April. Times before 09:00 therefore fall on different dates in the two zones and show which
  // one the store follows.
  return (TimeStamp::CreateFromDateTimeString(text)->EpochSeconds() - 32400) * 1000000LL;
}

class NodCountDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { store_->ResetForTest(); }

  void JapanNow(const std::string& text) { clock_->SetWallMicros(JapanMicros(text)); }
  std::string File(const std::string& name) {
    return FileUtil::GetInstance()->GetOfsDbDir() + "/" + name;
  }

  // The clock is shared with ScopedClock, so JapanNow changes the time the store sees. Both are
  // built before the store is fetched.
  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(JapanMicros("2023-05-01 00:30:00"));
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  NodCountDatabase* store_ = NodCountDatabase::GetInstance();
};

TEST_F(NodCountDatabaseTest, PeriodFilesFollowTheCriteriaDateWithThirtyRowsEach) {
  JapanNow("2023-07-15 12:00:00");
  store_->CreateDatabaseFiles();
  // Each start is thirty days after the one before, so the files drift from the calendar months: 1
  // April, 1 May, 31 May, 30 June. The next would be 30 July, after the current date.
  for (const char* name : {"nod_count_20230401.db", "nod_count_20230501.db",
                           "nod_count_20230531.db", "nod_count_20230630.db"}) {
    EXPECT_EQ(SqliteProbe::Int(File(name), "SELECT count(*) FROM nod_count"), 30) << name;
    // Adding 10 skips "nod_count_" and leaves the date and extension, which the history file
    // shares.
    EXPECT_TRUE(fs::exists(File(std::string("nod_count_history_") + (name + 10))));
  }
  EXPECT_EQ(SqliteProbe::Column(File("nod_count_20230501.db"),
                                "SELECT min(date)||'-'||max(date) FROM nod_count"),
            (std::vector<std::string>{"20230501-20230530"}));
  EXPECT_EQ(SqliteProbe::Schema(File("nod_count_20230501.db"), "nod_count"),
            "CREATE TABLE nod_count (date VARCHAR(9), count INTEGER, sent BOOLEAN DEFAULT 0, "
            "PRIMARY KEY( date))");
}

TEST_F(NodCountDatabaseTest, DayCountsGoToTheJapanDateAndTotalsToTheHistory) {
  JapanNow("2023-05-01 00:30:00");
  // The first argument becomes the day's count, the second goes to the history with the time.
  store_->SetNodCount(3, 40);
  EXPECT_EQ(SqliteProbe::Int(File("nod_count_20230501.db"),
                             "SELECT count FROM nod_count WHERE date='20230501'"),
            3);
  EXPECT_EQ(SqliteProbe::Column(File("nod_count_history_20230501.db"),
                                "SELECT time||','||count FROM nod_count_history"),
            (std::vector<std::string>{"2023-05-01 00:30:00,40"}));
  EXPECT_EQ(store_->GetDayNodCount(), 3);
  JapanNow("2023-05-02 10:00:00");
  // A day with nothing to count still gets its row, but the history does not grow. The day count
  // is 0 while the overall count keeps the 3 from 1 May.
  store_->SetNodCount(0, 0);
  EXPECT_EQ(store_->GetDayNodCount(), 0);
  EXPECT_EQ(store_->GetNodCount(), 3);
  EXPECT_EQ(SqliteProbe::Int(File("nod_count_history_20230501.db"),
                             "SELECT count(*) FROM nod_count_history"),
            1);

  // Unsent counted rows up to a day, then marked.
  NodCountDatabase::RowList rows;
  store_->SelectOutputControlHistorySentFlagFalse(
      *TimeStamp::CreateFromDateTimeString("2023-05-01 00:00:00"), rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->date_, "20230501");
  EXPECT_EQ(rows[0]->count_, 3);
  // Start and end are the same day, so both ends are inclusive.
  EXPECT_TRUE(store_->UpdateSentFlag(*TimeStamp::CreateFromDateTimeString("2023-05-01 00:00:00"),
                                     *TimeStamp::CreateFromDateTimeString("2023-05-01 00:00:00"),
                                     true));
  rows.clear();
  store_->SelectOutputControlHistorySentFlagFalse(
      *TimeStamp::CreateFromDateTimeString("2023-05-02 00:00:00"), rows);
  // The row of 1 May is now marked. That of 2 May is returned although its count is 0, because
  // zero was explicitly set.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->date_, "20230502");
}

struct ElapsedCase {
  const char* japanTime;
  int days;
};

TEST_F(NodCountDatabaseTest, ElapsedDaysCountTheJapanDatesOfThePeriod) {
  // 08:00 and 09:00 in Japan lie on either side of midnight UTC, so a count by UTC dates would
  // change between them. 30 May is the last day of the period, at 29, and 31 May starts the next
  // at 0.
  const std::vector<ElapsedCase> cases = {{"2023-05-01 00:00:00", 0},  {"2023-05-01 08:00:00", 0},
                                          {"2023-05-01 09:00:00", 0},  {"2023-05-02 00:00:00", 1},
                                          {"2023-05-30 23:59:00", 29}, {"2023-05-31 00:00:00", 0}};
  for (const auto& c : cases) {
    JapanNow(c.japanTime);
    EXPECT_EQ(store_->GetNod30ElapsedDays(), c.days) << c.japanTime;
  }
}

TEST_F(NodCountDatabaseTest, ThirteenthFileRemovesTheOldestWithItsHistory) {
  JapanNow("2023-04-15 00:00:00");
  store_->SetNodCount(1, 1);
  for (int period = 1; period <= 12; ++period) {
    // Each step moves one full period ahead and makes a new file. With the first file that gives
    // 13 after the twelfth step, the only one that deletes.
    clock_->AdvanceMillis(NodCountDatabase::kPeriodSeconds * 1000);
    ScopedLogCapture capture;
    store_->SetNodCount(1, 1);
    EXPECT_EQ(capture->Count("old file delete. "), period == 12 ? 1u : 0u) << period;
  }
  EXPECT_EQ(store_->FileList().size(), 12u);
  EXPECT_FALSE(fs::exists(File("nod_count_20230401.db")));
  EXPECT_FALSE(fs::exists(File("nod_count_history_20230401.db")));
  EXPECT_TRUE(fs::exists(File("nod_count_20230501.db")));
}

TEST_F(NodCountDatabaseTest, FullHistoryTakesNoMoreRows) {
  JapanNow("2023-05-01 00:30:00");
  store_->SetNodCount(1, 1);
  // One row exists already, so 499999 more bring the history to exactly 500000. The 'r' prefix
  // keeps these values apart from real time texts.
  ASSERT_TRUE(SqliteProbe::Exec(
      File("nod_count_history_20230501.db"),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 499999) "
      "INSERT INTO nod_count_history SELECT 'r' || i, i FROM n"));
  ScopedLogCapture capture;
  JapanNow("2023-05-01 00:40:00");
  store_->SetNodCount(2, 2);
  EXPECT_TRUE(capture->Contains(kLogLevelW, "NodCntHisDb", "SetNodCount limit over.500000"));
  // Only the history is full: the day's count is still written, and it is replaced by 2, not added
  // to the earlier 1.
  EXPECT_EQ(store_->GetDayNodCount(), 2);
  EXPECT_EQ(SqliteProbe::Int(File("nod_count_history_20230501.db"),
                             "SELECT count(*) FROM nod_count_history"),
            500000);
}

}  // namespace
}  // namespace velk
