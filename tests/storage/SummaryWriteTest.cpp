#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WallClock.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

using test::At;

// Holds the store lock on another thread until the object goes away, so the summary run finds
// the store busy.
class BusyStore {
 public:
  explicit BusyStore(SummaryDatabase* store) {
    std::promise<void> held;
    auto heldFuture = held.get_future();
    thread_ = std::thread([this, store, &held] {
      DatabaseManager::StoreLock lock(*store);
      held.set_value();
      release_.get_future().wait();
    });
    heldFuture.wait();
  }
  ~BusyStore() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

class SummaryWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    store_->ResetForTest();
  }
  void TearDown() override {
    FileUtil::GetInstance()->SetDbWriteEnable(true);
    store_->ResetForTest();
  }

  // Moves the clock to `text` plus `offsetMs` and returns that time.
  std::shared_ptr<TimeStamp> Now(const std::string& text, int offsetMs = 0) {
    return clock_.Set(text, offsetMs);
  }
  void Add(const TimeStamp& t, const std::string& valueId, double value,
           const std::string& branch = "01") {
    store_->AddMeasurementLogData(t, "0101", branch, value, valueId, 2, 1, 7);
  }
  std::string DbPath(const std::string& name) { return summaryDir_ + "/" + name; }
  std::string CsvPath(const std::string& day) {
    return FileUtil::GetInstance()->GetMeasurementLogCsvPath(day);
  }
  long long Rows(const std::string& name, const std::string& where = "1") {
    return SqliteProbe::Int(DbPath(name), "SELECT count(*) FROM measurement_log WHERE " + where);
  }
  static void Garble(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string junk(8192, 'x');
    std::fwrite(junk.data(), 1, junk.size(), file);
    std::fclose(file);
  }

  test::WallClock clock_{"2024-01-01 10:00:00"};
  test::LogTestRoot root_;
  SummaryDatabase* store_ = SummaryDatabase::GetInstance();
  std::string summaryDir_ = FileUtil::GetInstance()->GetSummaryDbDir();
};

TEST_F(SummaryWriteTest, FlushWritesTheTableAndReplacesARowOfTheSameKey) {
  const auto t = Now("2024-01-01 10:00:00");
  Add(*t, "PAC", 1.23456789, "01");
  Add(*t, "PAC", 2.5, "02");
  Add(*t, "PAC", 3.0, "01");  // same commonId and time as the first: replaces it
  ASSERT_TRUE(store_->EndSumm(*t, true));

  const std::string file = "measurement_log_20240101.db";
  EXPECT_EQ(SqliteProbe::Schema(DbPath(file), "measurement_log"),
            "CREATE TABLE measurement_log (commonId VARCHAR(38), time VARCHAR(19), physicalId "
            "VARCHAR(4), branchNo VARCHAR(2), valueId VARCHAR(32), value REAL, scale INTEGER, fs "
            "INTEGER, deviceId INTEGER, sent BOOLEAN DEFAULT 0, PRIMARY KEY( commonId, time))");
  EXPECT_EQ(SqliteProbe::Column(DbPath(file), "SELECT commonId FROM measurement_log ORDER BY 1"),
            (std::vector<std::string>{"010101PAC", "010102PAC"}));
  EXPECT_EQ(SqliteProbe::Column(DbPath(file),
                                "SELECT value||','||scale||','||fs||','||deviceId||','||sent||','||"
                                "time||','||physicalId||','||branchNo||','||valueId FROM "
                                "measurement_log WHERE branchNo='02'"),
            (std::vector<std::string>{"2.5,2,1,7,0,2024-01-01 10:00:00,0101,02,PAC"}));
  EXPECT_EQ(Rows(file, "commonId='010101PAC' AND value=3.0"), 1);
  EXPECT_EQ(store_->GetCacheSize(), 0u);
  EXPECT_EQ(*store_->GetWindowStart().GetTimestamp(), *t->GetTimestamp());

  // The stored value is the value as "%f" prints it.
  Add(*t, "PQ", 1.23456789);
  ASSERT_TRUE(store_->EndSumm(*t, true));
  EXPECT_EQ(SqliteProbe::Column(DbPath(file),
                                "SELECT printf('%.9f', value) FROM measurement_log WHERE "
                                "valueId='PQ'"),
            (std::vector<std::string>{"1.234568000"}));
}

TEST_F(SummaryWriteTest, EndSummWaitsForTheWriteInterval) {
  ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue("SummaryDBWriteInterval", "5"));
  ASSERT_TRUE(store_->EndSumm(*Now("2024-01-01 10:00:00"), true));
  ScopedLogCapture capture;
  for (int minute = 1; minute <= 5; ++minute) {
    const auto t = Now("2024-01-01 10:0" + std::to_string(minute) + ":00");
    store_->BeginSummary(*t);
    Add(*t, "PAC", minute);
    const bool flushed = store_->EndSumm(*t, false);
    EXPECT_EQ(flushed, minute == 5) << minute;
  }
  EXPECT_EQ(capture->Count("EndSumm skip write log. "), 4u);
  EXPECT_TRUE(capture->Contains(kLogLevelI, "SummDB", "WriteCacheLogDat write success."));
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 5);
}

// A summary time keeps its firing's fraction of a second, and the summary timer fires a little
// early or late: a flush due one interval after the last is not put off by that jitter.
TEST_F(SummaryWriteTest, TimerJitterDoesNotPutADueFlushOff) {
  ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue("SummaryDBWriteInterval", "1"));
  struct Case {
    const char* name;
    int lastFiringMs;  // after 10:00:00
    int firingMs;      // after 10:01:00
    bool flushed;
  };
  const Case cases[] = {
      {"LateThenOnTime", 11, 0, true},
      {"LateThenEarly", 900, -2, true},
      {"HalfAMinuteShort", 0, -30000, false},
  };
  for (const Case& c : cases) {
    store_->ResetForTest();
    Now("2024-01-01 10:00:00", c.lastFiringMs);
    ASSERT_TRUE(store_->EndSumm(*TimeStamp::NowRoundedToMinute(), true)) << c.name;
    Now("2024-01-01 10:01:00", c.firingMs);
    // The summary time of the firing: rounded to the minute, its fraction of a second kept.
    const auto t = TimeStamp::NowRoundedToMinute();
    Add(*t, "PAC", 1);
    EXPECT_EQ(store_->EndSumm(*t, false), c.flushed) << c.name;
  }
}

TEST_F(SummaryWriteTest, NewDayFlushesTheOldDayFirst) {
  ASSERT_TRUE(store_->EndSumm(*Now("2024-01-01 23:55:00"), true));
  const auto late = Now("2024-01-01 23:59:00");
  Add(*late, "PAC", 1);
  EXPECT_FALSE(store_->EndSumm(*late, false));

  const auto next = Now("2024-01-02 00:00:00");
  store_->BeginSummary(*next);
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 1);
  EXPECT_EQ(*store_->GetWindowStart().GetTimestamp(), *next->GetTimestamp());
  Add(*next, "PAC", 2);
  ASSERT_TRUE(store_->EndSumm(*next, true));
  EXPECT_EQ(Rows("measurement_log_20240102.db"), 1);
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 1);
}

// As specified a flush wrote every row into the window start's day file; each row belongs in
// the file of its own day.
TEST_F(SummaryWriteTest, FlushWritesEachRowIntoTheFileOfItsDay) {
  ASSERT_TRUE(store_->EndSumm(*Now("2024-01-01 23:50:00"), true));
  Add(*At("2024-01-01 23:55:00"), "PAC", 1);
  Add(*At("2024-01-02 00:05:00"), "PAC", 2);
  Add(*At("2024-01-02 00:05:00"), "PQ", 3);
  ASSERT_TRUE(store_->WriteCacheLogData(*Now("2024-01-02 00:05:00")));
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 1);
  EXPECT_EQ(Rows("measurement_log_20240102.db"), 2);
  EXPECT_EQ(Rows("measurement_log_20240101.db", "time LIKE '2024-01-02%'"), 0);
}

TEST_F(SummaryWriteTest, InfiniteAndNanValuesAreSkippedAndDropped) {
  const auto t = Now("2024-01-01 10:00:00");
  Add(*t, "PAC", std::numeric_limits<double>::infinity());
  Add(*t, "PQ", std::nan(""));
  Add(*t, "PV", 4.0);
  ScopedLogCapture capture;
  ASSERT_TRUE(store_->EndSumm(*t, true));
  EXPECT_TRUE(
      capture->Contains(kLogLevelW, "SummDB", "skip write Inf data. PID:010101PAC, MID:PAC"));
  EXPECT_TRUE(capture->Contains(kLogLevelW, "SummDB", "skip write Nan data. PID:010101PQ, MID:PQ"));
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 1);
  EXPECT_EQ(store_->GetCacheSize(), 0u);
}

// A plant's summary is thousands of rows: all go in (they are bound in batches), a skipped row
// in the middle costs only itself.
TEST_F(SummaryWriteTest, AFlushOfManyRowsWritesEveryFiniteRow) {
  const auto t = Now("2024-01-01 10:00:00");
  constexpr int kRows = 700;
  for (int i = 0; i < kRows; ++i) {
    Add(*t, "V" + std::to_string(i), i == 300 ? std::nan("") : 0.5 + i);
  }
  ScopedLogCapture capture;
  ASSERT_TRUE(store_->EndSumm(*t, true));
  EXPECT_EQ(capture->Count("skip write Nan data. PID:010101V300, MID:V300"), 1u);
  const std::string file = "measurement_log_20240101.db";
  EXPECT_EQ(Rows(file), kRows - 1);
  EXPECT_EQ(Rows(file, "valueId='V699' AND value=699.5"), 1);
  EXPECT_EQ(Rows(file, "valueId='V256' AND value=256.5"), 1);
  EXPECT_EQ(store_->GetCacheSize(), 0u);
}

TEST_F(SummaryWriteTest, WriteSwitchOffKeepsTheRowsCachedAndCreatesNoFile) {
  const auto t = Now("2024-01-01 10:00:00");
  Add(*t, "PAC", 1);
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  EXPECT_FALSE(store_->EndSumm(*t, true));
  EXPECT_EQ(store_->GetCacheSize(), 1u);
  EXPECT_FALSE(fs::exists(DbPath("measurement_log_20240101.db")));
  FileUtil::GetInstance()->SetDbWriteEnable(true);
  EXPECT_TRUE(store_->EndSumm(*t, true));
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 1);
}

// A day file that cannot be opened or written moves the day to its next continuation; the rows
// stay cached for the next flush, which writes them there. After _9 the name stays.
TEST_F(SummaryWriteTest, FailingFlushesMoveToContinuationsUpToNine) {
  const auto t = Now("2024-01-01 10:00:00");
  Add(*t, "PAC", 1);
  ASSERT_TRUE(store_->EndSumm(*t, true));
  ScopedLogCapture capture;
  std::string current = "measurement_log_20240101.db";
  for (int failure = 1; failure <= 11; ++failure) {
    Garble(DbPath(current));
    Add(*t, "PAC", failure);
    EXPECT_FALSE(store_->EndSumm(*t, true)) << failure;
    EXPECT_EQ(store_->GetCacheSize(), static_cast<std::size_t>(failure));
    const std::string expected =
        "measurement_log_20240101_" + std::to_string(std::min(failure, 9)) + ".db";
    EXPECT_EQ(FileUtil::GetFileName(store_->GetFilePath(*t)), expected) << failure;
    current = expected;
  }
  EXPECT_TRUE(capture->ContainsText("WriteCacheLogDat write DB err. [") ||
              capture->ContainsText("Init DBFl err. ["));
  EXPECT_TRUE(capture->Contains(kLogLevelE, "SummDB", "CreateDtNumFilePath err.[0] num[10]"));
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("DBError"));

  // A sound continuation takes the cached row at the next flush.
  fs::remove(DbPath(current));
  store_->CreateDataNumberDatabase(DbPath("measurement_log_20240101_8.db"));
  ASSERT_TRUE(store_->EndSumm(*t, true));
  EXPECT_EQ(Rows("measurement_log_20240101_9.db"), 1);
}

TEST_F(SummaryWriteTest, ContinuationNamesFollowTheCurrentFile) {
  const auto t = At("2024-01-01 10:00:00");
  EXPECT_EQ(store_->CreateDtNumFilePath(*t), DbPath("measurement_log_20240101_1.db"));
  std::FILE* file = std::fopen(DbPath("measurement_log_20240101_3.db").c_str(), "wb");
  std::fclose(file);
  EXPECT_EQ(store_->CreateDtNumFilePath(*t), DbPath("measurement_log_20240101_4.db"));
  ScopedLogCapture capture;
  EXPECT_FALSE(store_->CreateDataNumberDatabase(DbPath("status_log_20240101.db")));
  EXPECT_TRUE(capture->Contains(
      kLogLevelE, "SummDB", "CreateDataNumberDatabase not mutch err. [status_log_20240101.db]"));
  EXPECT_TRUE(store_->CreateDataNumberDatabase(DbPath("measurement_log_20240101_3.db")));
  EXPECT_EQ(store_->OpenFilePath(), DbPath("measurement_log_20240101_4.db"));
}

TEST_F(SummaryWriteTest, BusyStoreSendsTheCacheToItsCacheFileWhichComesBackOnce) {
  const auto t = Now("2024-01-01 10:00:00");
  ASSERT_TRUE(store_->EndSumm(*t, true));
  Add(*t, "PAC", 1);
  Add(*t, "PQ", 2);
  {
    BusyStore busy(store_);
    EXPECT_FALSE(store_->EndSumm(*t, true));
  }
  EXPECT_EQ(store_->GetCacheSize(), 0u);
  ASSERT_TRUE(fs::exists(CsvPath("20240101")));
  EXPECT_EQ(test::LogTestRoot::Read(CsvPath("20240101")),
            "010101PAC,2024-01-01 10:00:00,0101,01,PAC,1.000000,2,1,7,0\n"
            "010101PQ,2024-01-01 10:00:00,0101,01,PQ,2.000000,2,1,7,0\n");

  // The next run puts the rows back in front of the cache, once, however often it runs.
  const auto next = Now("2024-01-01 10:01:00");
  Add(*next, "PAC", 3);
  store_->InsertDbData();
  store_->InsertDbData();
  const auto cache = store_->GetMeasurementLogDataListCache();
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache[0]->common_id_, "010101PAC");
  EXPECT_EQ(cache[0]->time_, "2024-01-01 10:00:00");
  EXPECT_TRUE(store_->IsTimeStampDataInMeasurementLogDataCache(*t));
  EXPECT_TRUE(fs::exists(CsvPath("20240101")));

  // A cache file that was not loaded into this flush stays for the next run.
  root_.root().WriteFile(RootPath::Strip(CsvPath("20231231")),
                         "010101PAC,2023-12-31 10:00:00,0101,01,PAC,1.000000,2,1,7,0\n");
  ASSERT_TRUE(store_->EndSumm(*next, true));
  EXPECT_FALSE(fs::exists(CsvPath("20240101")));
  EXPECT_TRUE(fs::exists(CsvPath("20231231")));
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 3);
  store_->InsertDbData();
  EXPECT_FALSE(fs::exists(CsvPath("20231231")));
  EXPECT_EQ(Rows("measurement_log_20231231.db"), 1);
}

// As specified a busy flush replaced the day's cache file, so the rows of an earlier busy
// flush were lost; each cache file is appended to, and named after the day of its rows.
TEST_F(SummaryWriteTest, CacheFilesAreAppendedToAndNamedAfterTheRowDay) {
  ASSERT_TRUE(store_->EndSumm(*Now("2024-01-01 23:50:00"), true));
  Add(*At("2024-01-01 23:55:00"), "PAC", 1);
  {
    BusyStore busy(store_);
    EXPECT_FALSE(store_->EndSumm(*Now("2024-01-01 23:55:00"), true));
  }
  Add(*At("2024-01-01 23:59:00"), "PAC", 2);
  Add(*At("2024-01-02 00:00:00"), "PAC", 3);
  {
    BusyStore busy(store_);
    store_->BeginSummary(*Now("2024-01-02 00:00:00"));
  }
  EXPECT_EQ(store_->GetCacheSize(), 0u);
  EXPECT_EQ(test::LogTestRoot::Read(CsvPath("20240101")),
            "010101PAC,2024-01-01 23:55:00,0101,01,PAC,1.000000,2,1,7,0\n"
            "010101PAC,2024-01-01 23:59:00,0101,01,PAC,2.000000,2,1,7,0\n");
  EXPECT_EQ(test::LogTestRoot::Read(CsvPath("20240102")),
            "010101PAC,2024-01-02 00:00:00,0101,01,PAC,3.000000,2,1,7,0\n");

  // The window start is still on the first day: its file comes back into the cache, the
  // other day's file goes straight into its day file.
  store_->InsertDbData();
  EXPECT_EQ(store_->GetCacheSize(), 2u);
  EXPECT_EQ(Rows("measurement_log_20240102.db"), 1);
  EXPECT_FALSE(fs::exists(CsvPath("20240102")));
  ASSERT_TRUE(store_->WriteCacheLogData(*Now("2024-01-02 00:01:00")));
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 2);
  EXPECT_FALSE(fs::exists(CsvPath("20240101")));
}

// A loaded file that is dumped again is rewritten from the cache, not appended to, so no row
// comes back twice.
TEST_F(SummaryWriteTest, LoadedCacheFileDumpedAgainHoldsEachRowOnce) {
  const auto t = Now("2024-01-01 10:00:00");
  ASSERT_TRUE(store_->EndSumm(*t, true));
  Add(*t, "PAC", 1);
  {
    BusyStore busy(store_);
    store_->EndSumm(*t, true);
  }
  store_->InsertDbData();
  Add(*Now("2024-01-01 10:01:00"), "PAC", 2);
  {
    BusyStore busy(store_);
    store_->EndSumm(*At("2024-01-01 10:01:00"), true);
  }
  store_->InsertDbData();
  EXPECT_EQ(store_->GetCacheSize(), 2u);
  ASSERT_TRUE(store_->EndSumm(*At("2024-01-01 10:02:00"), true));
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 2);
}

TEST_F(SummaryWriteTest, PreviousDayCacheFileGoesStraightIntoItsDayAfterARestart) {
  root_.root().WriteFile(RootPath::Strip(CsvPath("20240101")),
                         "010101PAC,2024-01-01 10:00:00,0101,01,PAC,1.000000,2,1,7,0\n");
  Now("2024-01-02 08:00:00");
  store_->ResetForTest();  // a restart: the window start is the construction time
  ScopedLogCapture capture;
  store_->InsertDbData();
  EXPECT_EQ(Rows("measurement_log_20240101.db"), 1);
  EXPECT_FALSE(fs::exists(CsvPath("20240101")));
  EXPECT_EQ(store_->GetCacheSize(), 0u);
  EXPECT_TRUE(capture->ContainsText("InsertDbData before day:"));
  EXPECT_TRUE(capture->ContainsText("InsertDbData Del DB data file:"));
}

// The cache keeps rows compact, reading the ids out of the common id: a row of a cache file whose
// common id is not its ids joined keeps every text as it was, in the cache, its cache file and
// its day file.
TEST_F(SummaryWriteTest, CachedRowsKeepTextsThatDoNotFollowTheCommonId) {
  const std::string lines =
      "X9,2024-01-01 10:00:00,0101,01,PAC,1.000000,2,1,7,0\n"
      "010101PQ,2024-01-01 10:00:00,0101,0,1PQ,2.000000,2,1,7,0\n"
      ",2024-01-01 10:00:00,,,,3.000000,2,1,7,0\n";
  root_.root().WriteFile(RootPath::Strip(CsvPath("20240101")), lines);
  Now("2024-01-01 10:00:30");
  store_->ResetForTest();
  store_->InsertDbData();
  const auto cache = store_->GetMeasurementLogDataListCache();
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache[0]->common_id_ + "|" + cache[0]->physical_id_ + "|" + cache[0]->branch_no_ + "|" +
                cache[0]->value_id_,
            "X9|0101|01|PAC");
  EXPECT_EQ(cache[1]->common_id_ + "|" + cache[1]->physical_id_ + "|" + cache[1]->branch_no_ + "|" +
                cache[1]->value_id_,
            "010101PQ|0101|0|1PQ");
  EXPECT_EQ(cache[2]->common_id_ + "|" + cache[2]->physical_id_ + "|" + cache[2]->value_id_, "||");
  {
    BusyStore busy(store_);
    EXPECT_FALSE(store_->EndSumm(*Now("2024-01-01 10:01:00"), true));
  }
  EXPECT_EQ(test::LogTestRoot::Read(CsvPath("20240101")), lines);
  store_->InsertDbData();
  ASSERT_TRUE(store_->WriteCacheLogData(*Now("2024-01-01 10:02:00")));
  EXPECT_EQ(SqliteProbe::Column(DbPath("measurement_log_20240101.db"),
                                "SELECT commonId||'|'||physicalId||'|'||branchNo||'|'||valueId "
                                "FROM measurement_log ORDER BY value"),
            (std::vector<std::string>{"X9|0101|01|PAC", "010101PQ|0101|0|1PQ", "|||"}));
}

TEST_F(SummaryWriteTest, MalformedCacheLinesAreSkippedWithOneErrorLine) {
  const std::string path =
      root_.root().WriteFile(RootPath::Strip(CsvPath("20240101")),
                             "010101PAC,2024-01-01 10:00:00,0101,01,PAC,1.000000,2,1,7,0\n"
                             "010101PQ,2024-01-01 10:00:00,0101,01,PQ\n"
                             "010101PV,2024-01-01 10:00:00,0101,01,PV,abc,2,1,7,0\n"
                             "010101PW,2024-01-01 10:00:00,0101,01,PW,1.5,x,1,7,0\n"
                             "010101PX,2024-01-01 10:00:00,0101,01,PX,1.5,2,1,7,1,extra\n");
  ScopedLogCapture capture;
  const auto rows = store_->ReadCacheDataFile(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]->common_id_, "010101PX");
  EXPECT_FALSE(rows[1]->sent_);
  EXPECT_EQ(capture->Count("ReadCacheDataFile skip line. ["), 1u);
  EXPECT_TRUE(capture->ContainsText("count:3"));

  // A row whose texts would break the line format never goes to a cache file.
  const auto t = Now("2024-01-01 10:05:00");
  store_->AddMeasurementLogData(*t, "0101", "01", 1, "P,Q", 2, 1, 7);
  store_->AddMeasurementLogData(*t, "0101", "01", 1, "PR\n", 2, 1, 7);
  EXPECT_TRUE(store_->WriteCacheLogDataToFile("20240101"));
  EXPECT_EQ(store_->GetCacheSize(), 2u);
}

// As specified the cache grew without bound while flushes failed; it keeps the newest rows and
// tells how many were dropped once writing resumes.
TEST_F(SummaryWriteTest, CacheIsCappedWhileFlushesFail) {
  store_->SetMaxCachedRows(3);
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  const auto t = Now("2024-01-01 10:00:00");
  for (int i = 0; i < 5; ++i) Add(*t, "V" + std::to_string(i), i);
  EXPECT_FALSE(store_->EndSumm(*t, true));
  EXPECT_EQ(store_->GetCacheSize(), 3u);
  FileUtil::GetInstance()->SetDbWriteEnable(true);
  ScopedLogCapture capture;
  ASSERT_TRUE(store_->EndSumm(*t, true));
  EXPECT_EQ(capture->Count("WriteCacheLogData cache full. dropped rows:2"), 1u);
  EXPECT_EQ(SqliteProbe::Column(DbPath("measurement_log_20240101.db"),
                                "SELECT valueId FROM measurement_log ORDER BY 1"),
            (std::vector<std::string>{"V2", "V3", "V4"}));
  ASSERT_TRUE(store_->EndSumm(*t, true));
  EXPECT_EQ(capture->Count("dropped rows:"), 1u);
}

}  // namespace
}  // namespace velk
