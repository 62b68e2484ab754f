#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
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
#include "storage/OCHistoryDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "storage/StatusLogDataBase.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

int64_t MicrosOf(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text)->GetTimestamp()->epochMicroseconds();
}

class DatabaseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    summary_->ResetForTest();
    SystemErrorManager::GetInstance()->ResetForTest();
  }
  void TearDown() override {
    FileUtil::GetInstance()->SetDbWriteEnable(true);
    SystemErrorManager::GetInstance()->SetRaiseFunction(nullptr);
    summary_->ResetForTest();
  }

  std::string SummaryPath(const std::string& name) {
    return FileUtil::GetInstance()->GetSummaryDbDir() + "/" + name;
  }
  static void Touch(const std::string& path, const std::string& content = "") {
    fs::create_directories(fs::path(path).parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }

  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(MicrosOf("2024-03-31 12:00:00"));
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  SummaryDatabase* summary_ = SummaryDatabase::GetInstance();
};

TEST_F(DatabaseManagerTest, OneOpenServesTwelveCallsAndAnotherFileReopens) {
  const std::string a = SummaryPath("measurement_log_20240331.db");
  const std::string b = SummaryPath("measurement_log_20240330.db");
  const long before = summary_->OpenCount();
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(summary_->InitDataBaseFile(a));
  // Opened at the first and at the thirteenth call.
  EXPECT_EQ(summary_->OpenCount() - before, 2);

  const long beforeAlternate = summary_->OpenCount();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(summary_->InitDataBaseFile(i % 2 == 0 ? b : a));
  EXPECT_EQ(summary_->OpenCount() - beforeAlternate, 4);

  // The status log keeps its connection for its file however often it is asked for.
  StatusLogDataBase* status = StatusLogDataBase::GetInstance();
  const std::string day = status->GetFilePath(*TimeStamp::Now());
  const long statusBefore = status->OpenCount();
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(status->InitDataBaseFile(day));
  EXPECT_EQ(status->OpenCount() - statusBefore, 1);
}

TEST_F(DatabaseManagerTest, WriteSwitchOffRefusesWithoutTouchingFileOrConnection) {
  const std::string open = SummaryPath("measurement_log_20240331.db");
  ASSERT_TRUE(summary_->InitDataBaseFile(open));
  const long opens = summary_->OpenCount();

  FileUtil::GetInstance()->SetDbWriteEnable(false);
  ScopedLogCapture capture;
  const std::string other = SummaryPath("measurement_log_20240329.db");
  EXPECT_FALSE(summary_->InitDataBaseFile(other));
  EXPECT_FALSE(summary_->InitDataBaseFile(open));
  EXPECT_TRUE(capture->Contains(kLogLevelV, "SummDB", RootPath::Strip(other) + " write disable"));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(summary_->OpenFilePath(), open);
  EXPECT_EQ(summary_->OpenCount(), opens);
}

// A file whose CREATE fails is not kept open: the next call opens it again and runs the CREATE
// again, instead of reusing a connection to a file without its table.
TEST_F(DatabaseManagerTest, FailedCreateDropsTheConnection) {
  const std::string path = SummaryPath("measurement_log_20240331.db");
  Touch(path, std::string(4096, 'x'));
  ScopedLogCapture capture;
  const long before = summary_->OpenCount();
  EXPECT_FALSE(summary_->InitDataBaseFile(path));
  EXPECT_FALSE(summary_->InitDataBaseFile(path));
  EXPECT_EQ(summary_->OpenCount() - before, 2);
  EXPECT_EQ(summary_->OpenFilePath(), "");
  EXPECT_EQ(capture->Count("Init DBFl err. ["), 2u);
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("DBError"));

  // Once the file is sound again the next call creates the table.
  fs::remove(path);
  EXPECT_TRUE(summary_->InitDataBaseFile(path));
  EXPECT_EQ(summary_->OpenFilePath(), path);
}

// The system-error report (which may write the status log) is raised only once the store has
// let go of its lock.
TEST_F(DatabaseManagerTest, DatabaseErrorIsRaisedAfterTheStoreLockIsReleased) {
  std::atomic<int> raised{0};
  std::atomic<bool> lockFree{false};
  SystemErrorManager::GetInstance()->SetRaiseFunction([&](const std::string& kind) {
    if (kind != "DBError") return;
    ++raised;
    std::thread other([&] {
      DatabaseManager::StoreLock lock(*summary_, 0);
      lockFree = lock.owns();
    });
    other.join();
  });
  const std::string path = SummaryPath("measurement_log_20240331.db");
  Touch(path, std::string(4096, 'x'));
  summary_->AddMeasurementLogData(*TimeStamp::Now(), "0101", "01", 1.5, "PAC", 2, 1, 7);
  EXPECT_FALSE(summary_->EndSumm(*TimeStamp::Now(), true));
  EXPECT_EQ(raised.load(), 1);
  EXPECT_TRUE(lockFree.load());
}

struct RetentionCase {
  const char* name;
  bool kept;
};

TEST_F(DatabaseManagerTest, DayRetentionKeepsTheLastNDays) {
  // N = 90 on 2024-03-31: the limit is 2024-01-01 00:00:00.
  const std::vector<RetentionCase> cases = {
      {"measurement_log_20231231.db", false},
      {"measurement_log_20240101.db", false},
      {"measurement_log_20240101_1.db", false},
      {"measurement_log_20240101_9.db", false},
      {"measurement_log_20240102.db", true},
      {"measurement_log_20240102_3.db", true},
      {"measurement_log_20240331.db", true},
      {"measurement_log_20241399.db", false},
      {"notes.txt", true},
  };
  for (const auto& c : cases) Touch(SummaryPath(c.name));
  // A journal a crash left beside an expired file goes with it.
  Touch(SummaryPath("measurement_log_20240101.db-journal"));
  ScopedLogCapture capture;
  summary_->TermElapsedDBDelete();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(SummaryPath(c.name)), c.kept) << c.name;
  EXPECT_FALSE(fs::exists(SummaryPath("measurement_log_20240101.db-journal")));
  EXPECT_TRUE(capture->Contains(kLogLevelV, "SummDB", "SummaryDataRetentionCycle[90]"));
  EXPECT_TRUE(
      capture->Contains(kLogLevelE, "SummDB", "TermElapsedDBDelete format err. name[notes.txt]"));
  EXPECT_TRUE(capture->ContainsText(
      "Del DB [" + RootPath::Strip(SummaryPath("measurement_log_20240101_1.db")) + "]"));
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("TimeConvError"));
}

// Leaves the file as a power cut in the middle of a transaction would: the database as it was
// and its hot rollback journal beside it.
void LeaveHotJournal(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // More than the page cache holds, so the journal is synced and pages of the database file are
  // written before the cut.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA cache_size=1; BEGIN; UPDATE measurement_log SET value=-1; "
                         "INSERT INTO measurement_log (commonId, time, value) "
                         "SELECT hex(randomblob(2000)), time, -1 FROM measurement_log;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(fs::exists(path + "-journal"));
  const std::string copy = path + ".cut";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  fs::copy_file(path + "-journal", copy + "-journal", fs::copy_options::overwrite_existing);
  sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::rename(copy, path);
  fs::rename(copy + "-journal", path + "-journal");
}

// SQLite's side files are not day files: retention leaves them to SQLite while their database
// is there (its next open rolls the journal back), and reports nothing. One that outlived its
// database goes with its day.
TEST_F(DatabaseManagerTest, SqliteSideFilesAreLeftToSqlite) {
  for (int i = 0; i < 50; ++i) {
    summary_->AddMeasurementLogData(*TimeStamp::Now(), "0101", "01", 1.5, "V" + std::to_string(i),
                                    2, 1, 7);
  }
  ASSERT_TRUE(summary_->WriteCacheLogData(*TimeStamp::Now()));
  const std::string today = summary_->GetFilePath(*TimeStamp::Now());
  summary_->ResetForTest();
  LeaveHotJournal(today);
  const std::vector<RetentionCase> cases = {
      {"measurement_log_20240331.db-wal", true},        {"measurement_log_20240331.db-shm", true},
      {"measurement_log_20240330_2.db-journal", true},  {"measurement_log_20240101.db", false},
      {"measurement_log_20240101.db-wal", false},       {"measurement_log_20240101.db-shm", false},
      {"measurement_log_20231231_1.db-journal", false},
  };
  for (const auto& c : cases) Touch(SummaryPath(c.name));
  ScopedLogCapture capture;
  summary_->TermElapsedDBDelete();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(SummaryPath(c.name)), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(today + "-journal"));
  EXPECT_FALSE(capture->ContainsText("format err."));
  EXPECT_FALSE(SystemErrorManager::GetInstance()->IsReported("TimeConvError"));

  // The store's next open of the day file rolls the cut transaction back.
  SummaryDatabase::ElementList rows;
  summary_->GetSummaryDataFromDateAndId(*TimeStamp::Now()->DayStartPlusDays(0), *TimeStamp::Now(),
                                        "", rows);
  EXPECT_EQ(rows.size(), 50u);
  EXPECT_FALSE(fs::exists(today + "-journal"));
  EXPECT_EQ(test::SqliteProbe::Int(today, "SELECT count(*) FROM measurement_log"), 50);
  EXPECT_EQ(test::SqliteProbe::Int(today, "SELECT count(*) FROM measurement_log WHERE value=1.5"),
            50);
}

// Failing writes (a full card) leave a continuation behind at each attempt. Retention removes
// those that stay without rows; the current file of a day stays, so writes go on where they
// would have gone.
TEST_F(DatabaseManagerTest, EmptyContinuationsArePrunedButTheCurrentFileStays) {
  const auto t = TimeStamp::CreateFromDateTimeString("2024-03-30 10:00:00");
  auto write = [&](double value) {
    summary_->AddMeasurementLogData(*t, "0101", "01", value, "PAC", 2, 1, 7);
    ASSERT_TRUE(summary_->WriteCacheLogData(*t));
  };
  write(1);
  const std::string dayFile = SummaryPath("measurement_log_20240330.db");
  ASSERT_TRUE(summary_->CreateDataNumberDatabase(dayFile));  // _1, a table and no row
  Touch(SummaryPath("measurement_log_20240330_2.db"));       // not even a table
  ASSERT_TRUE(summary_->CreateDataNumberDatabase(dayFile));  // _3
  write(3);
  ASSERT_TRUE(summary_->CreateDataNumberDatabase(dayFile));  // _4, current and empty
  ASSERT_TRUE(summary_->CreateDataNumberDatabase(SummaryPath("measurement_log_20240331.db")));
  const std::vector<RetentionCase> cases = {
      {"measurement_log_20240330.db", true},    {"measurement_log_20240330_1.db", false},
      {"measurement_log_20240330_2.db", false}, {"measurement_log_20240330_3.db", true},
      {"measurement_log_20240330_4.db", true},  {"measurement_log_20240331_1.db", true},
  };
  summary_->TermElapsedDBDelete();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(SummaryPath(c.name)), c.kept) << c.name;
  EXPECT_EQ(summary_->GetFilePath(*t), SummaryPath("measurement_log_20240330_4.db"));
  SummaryDatabase::ElementList rows;
  summary_->GetSummaryDataFromDateAndId(*t, *t, "", rows);
  EXPECT_EQ(rows.size(), 1u);
}

TEST_F(DatabaseManagerTest, MonthRetentionKeepsTheLastNMonths) {
  // N = 12 in March 2024: the threshold is April 2023.
  clock_->SetWallMicros(MicrosOf("2024-03-15 08:00:00"));
  const std::string dir = FileUtil::GetInstance()->GetOutputControlHistoryDbDir();
  const std::vector<RetentionCase> cases = {
      {"output_control_history_202212.db", false}, {"output_control_history_202303.db", false},
      {"output_control_history_202304.db", true},  {"output_control_history_202403.db", true},
      {"output_control_history_bad.db", true},
  };
  for (const auto& c : cases) Touch(dir + "/" + c.name);
  OCHistoryDatabase::GetInstance()->TermElapsedDBDelete();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir + "/" + c.name), c.kept) << c.name;

  // The relay history follows the same rule with its own key.
  ASSERT_TRUE(
      LoggerSettingXmlManager::GetInstance()->SetValue("OvgrRprHistoryRetensionCycleMonth", "3"));
  const std::string relayDir = FileUtil::GetInstance()->GetOvgrRprHistoryDbDir();
  Touch(relayDir + "/ovgr_rpr_history_202312.db");
  Touch(relayDir + "/ovgr_rpr_history_202401.db");
  ORHistoryDatabase::GetInstance()->TermElapsedDBDelete();
  EXPECT_FALSE(fs::exists(relayDir + "/ovgr_rpr_history_202312.db"));
  EXPECT_TRUE(fs::exists(relayDir + "/ovgr_rpr_history_202401.db"));
}

}  // namespace
}  // namespace velk
