#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "messages/SummaryRecordElement.h"
#include "storage/SummaryBackupDatabase.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WallClock.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

using test::At;

std::string Attribute(const SummaryRecordElement& element, const std::string& name) {
  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  return element.ToXml(document.get())->getAttribute(name);
}

class SummaryQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    store_->ResetForTest();
    backup_->ResetForTest();
  }
  void TearDown() override { FileUtil::GetInstance()->SetDbWriteEnable(true); }

  void Now(const std::string& text) { clock_.Set(text); }
  // Rows of `ids` value ids (V0, V1, ...) at `time`, flushed.
  void Write(const std::string& time, int ids, const std::string& prefix = "V") {
    for (int i = 0; i < ids; ++i) {
      store_->AddMeasurementLogData(*At(time), "0101", "01", 10.7 + i, prefix + std::to_string(i),
                                    2, 1, 7);
    }
    ASSERT_TRUE(store_->WriteCacheLogData(*At(time)));
  }
  std::string Day(const std::string& day) {
    return summaryDir_ + "/measurement_log_" + day + ".db";
  }

  test::WallClock clock_{"2024-01-01 12:00:00"};
  test::LogTestRoot root_;
  SummaryDatabase* store_ = SummaryDatabase::GetInstance();
  SummaryBackupDatabase* backup_ = SummaryBackupDatabase::GetInstance();
  std::string summaryDir_ = FileUtil::GetInstance()->GetSummaryDbDir();
};

TEST_F(SummaryQueryTest, NothingUnsentGivesNoneAndAnEmptyBatch) {
  Write("2024-01-01 10:00:00", 2);
  SqliteProbe::Column(Day("20240101"), "UPDATE measurement_log SET sent=1");
  SummaryDatabase::ElementList out;
  EXPECT_EQ(
      store_->GetSummDatFromDateAndNotSent(*At("2024-01-01 10:00:00"), *At("2024-01-01 12:00:00"),
                                           *At("2024-01-01 00:00:00"), 100, out),
      nullptr);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(store_->GetBatch().empty());
}

TEST_F(SummaryQueryTest, ResultIsTheEarliestLatestTimeAndIndexesRestartPerId) {
  store_->AddMeasurementLogData(*At("2024-01-01 10:00:00"), "0101", "01", 1.9, "A", 2, 1, 7);
  store_->AddMeasurementLogData(*At("2024-01-01 10:00:00"), "0101", "01", -2.9, "B", 3, 1, 7);
  store_->AddMeasurementLogData(*At("2024-01-01 10:05:00"), "0101", "01", 3, "A", 2, 1, 7);
  ASSERT_TRUE(store_->WriteCacheLogData(*At("2024-01-01 10:05:00")));
  SummaryDatabase::ElementList out;
  const auto result = store_->GetSummDatFromDateAndNotSent(
      *At("2024-01-01 10:00:00"), *At("2024-01-01 10:05:00"), *At("2024-01-01 10:00:00"), 100, out);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ToString(), "2024-01-01 10:00:00");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(Attribute(*out[0], "commonid"), "010101A");
  EXPECT_EQ(Attribute(*out[0], "x"), "1");
  EXPECT_EQ(Attribute(*out[2], "commonid"), "010101A");
  EXPECT_EQ(Attribute(*out[2], "x"), "1");
  EXPECT_EQ(Attribute(*out[2], "t"), "20240101100500");
  EXPECT_EQ(Attribute(*out[1], "sc"), "03");
  EXPECT_EQ(out[1]->GetText(), "-2");
}

TEST_F(SummaryQueryTest, OlderWindowStopsAtTheCountLimitAndMarkingLeavesTheGapUnsent) {
  Write("2024-01-01 09:00:00", 60);
  Write("2024-01-01 09:05:00", 60);
  Write("2024-01-01 09:10:00", 60);
  Write("2024-01-01 10:00:00", 60);
  SummaryDatabase::ElementList out;
  ASSERT_TRUE(store_->GetSummDatFromDateAndNotSent(*At("2024-01-01 10:00:00"),
                                                   *At("2024-01-01 10:00:00"),
                                                   *At("2024-01-01 08:00:00"), 100, out));
  // 60 after the first older time, 120 after the second: the third is not read.
  EXPECT_EQ(out.size(), 180u);
  EXPECT_EQ(store_->GetBatch().size(), 180u);
  ASSERT_TRUE(store_->UdSummDatInSent(*At("2024-01-01 08:00:00"), *At("2024-01-01 10:00:00")));
  EXPECT_EQ(SqliteProbe::Int(Day("20240101"), "SELECT count(*) FROM measurement_log WHERE sent=1"),
            180);
  // As specified each id was marked from its first to its last time, and the rows of 09:10,
  // never read, were marked too and never uploaded.
  EXPECT_EQ(
      SqliteProbe::Int(Day("20240101"),
                       "SELECT count(*) FROM measurement_log WHERE sent=0 AND time='2024-01-01 "
                       "09:10:00'"),
      60);
}

TEST_F(SummaryQueryTest, ReadStopsAtFiveThousandRows) {
  Write("2024-01-01 10:00:00", 5000);
  Write("2024-01-02 10:00:00", 10);
  ScopedLogCapture capture;
  SummaryDatabase::ElementList out;
  store_->GetSummDatFromDateAndNotSent(*At("2024-01-01 00:00:00"), *At("2024-01-02 23:00:00"),
                                       *At("2024-01-01 00:00:00"), 100, out);
  EXPECT_EQ(out.size(), 5000u);
  EXPECT_TRUE(capture->Contains(kLogLevelD, "SummDB", "data insert stop max data. loop break."));
}

TEST_F(SummaryQueryTest, MarkingChunksEightHundredIds) {
  Write("2024-01-01 10:00:00", 801);
  SummaryDatabase::ElementList out;
  store_->GetSummDatFromDateAndNotSent(*At("2024-01-01 10:00:00"), *At("2024-01-01 10:00:00"),
                                       *At("2024-01-01 10:00:00"), 100, out);
  ScopedLogCapture capture;
  ASSERT_TRUE(store_->UdSummDatInSent(*At("2024-01-01 10:00:00"), *At("2024-01-01 10:00:00")));
  EXPECT_EQ(capture->Count("UdSummDatInSent. Over 800 CommonId"), 1u);
  EXPECT_EQ(capture->Count("UdSummDatInSent. [UPDATE measurement_log SET sent = 1 ...]"), 2u);
  EXPECT_EQ(SqliteProbe::Int(Day("20240101"), "SELECT count(*) FROM measurement_log WHERE sent=1"),
            801);
}

// A flush that fails (as on a full card) moves the day to its continuation; the rows the day
// file took before stay unsent there until an upload reads every file of the day and marks each
// row in its own file. A row in two files of its day goes once and is marked in both.
TEST_F(SummaryQueryTest, EveryFileOfTheDayIsReadAndEachRowMarkedInItsFile) {
  Write("2024-01-01 10:00:00", 3);
  // The day file takes no more rows.
  ASSERT_TRUE(SqliteProbe::Exec(Day("20240101"),
                                "CREATE TRIGGER full BEFORE INSERT ON measurement_log BEGIN "
                                "SELECT RAISE(FAIL, 'database or disk is full'); END;"));
  store_->AddMeasurementLogData(*At("2024-01-01 10:05:00"), "0101", "01", 1, "V0", 2, 1, 7);
  EXPECT_FALSE(store_->WriteCacheLogData(*At("2024-01-01 10:05:00")));
  const std::string continuation = summaryDir_ + "/measurement_log_20240101_1.db";
  ASSERT_EQ(store_->GetFilePath(*At("2024-01-01 10:05:00")), continuation);
  ASSERT_TRUE(store_->WriteCacheLogData(*At("2024-01-01 10:05:00")));
  Write("2024-01-01 10:00:00", 1);

  SummaryDatabase::ElementList out;
  ASSERT_TRUE(store_->GetSummDatFromDateAndNotSent(*At("2024-01-01 10:00:00"),
                                                   *At("2024-01-01 12:00:00"),
                                                   *At("2024-01-01 10:00:00"), 100, out));
  std::vector<std::string> read;
  for (const auto& element : out) {
    read.push_back(Attribute(*element, "commonid") + "@" + Attribute(*element, "t"));
  }
  EXPECT_EQ(read, (std::vector<std::string>{"010101V0@20240101100000", "010101V1@20240101100000",
                                            "010101V2@20240101100000", "010101V0@20240101100500"}));
  ASSERT_TRUE(store_->UdSummDatInSent(*At("2024-01-01 10:00:00"), *At("2024-01-01 12:00:00")));
  for (const std::string& file : {Day("20240101"), continuation}) {
    EXPECT_EQ(SqliteProbe::Int(file, "SELECT count(*) FROM measurement_log WHERE sent=0"), 0)
        << file;
  }
  EXPECT_EQ(SqliteProbe::Int(continuation, "SELECT count(*) FROM measurement_log"), 2);
  out.clear();
  EXPECT_EQ(
      store_->GetSummDatFromDateAndNotSent(*At("2024-01-01 10:00:00"), *At("2024-01-01 12:00:00"),
                                           *At("2024-01-01 10:00:00"), 100, out),
      nullptr);

  // A resend reads every file of the day too, each row once.
  store_->GetSummaryDataFromDateAndId(*At("2024-01-01 00:00:00"), *At("2024-01-01 23:59:59"), "",
                                      out);
  EXPECT_EQ(out.size(), 4u);
}

// An earlier file of the day that cannot be read is logged and skipped; it takes no writes, so
// its failure does not move the day to a further continuation.
TEST_F(SummaryQueryTest, UnreadableEarlierFileOfTheDayOpensNoContinuation) {
  Write("2024-01-01 10:00:00", 1);
  ASSERT_TRUE(store_->CreateDataNumberDatabase(Day("20240101")));
  Write("2024-01-01 10:05:00", 1);
  // A table the queries cannot read.
  store_->ResetForTest();
  fs::remove(Day("20240101"));
  ASSERT_TRUE(SqliteProbe::Exec(Day("20240101"), "CREATE TABLE measurement_log (commonId, time);"));
  ScopedLogCapture capture;
  SummaryDatabase::ElementList out;
  store_->GetSummDatFromDateAndNotSent(*At("2024-01-01 10:00:00"), *At("2024-01-01 12:00:00"),
                                       *At("2024-01-01 10:00:00"), 100, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(capture->ContainsText("GetSummDatFmDateAndNotSent DB err. ["));
  EXPECT_EQ(FileUtil::GetFileName(store_->GetFilePath(*At("2024-01-01 10:05:00"))),
            "measurement_log_20240101_1.db");
}

// A range has database files when a day file or a continuation of one of its UTC days exists;
// days before, after or between the stored ones do not count, nor do other files of the folder.
TEST_F(SummaryQueryTest, ARangeHasDatabaseFilesOnlyWhenOneOfItsDaysHasAFile) {
  ASSERT_TRUE(FileUtil::CreateDirectories(summaryDir_, true));
  for (const char* name :
       {"measurement_log_20240101.db", "measurement_log_20240105_2.db",
        "measurement_log_20240110.db", "measurement_log_20240103.db-journal",
        "measurement_log_20240104.txt", "measurement_log_20240107_x.db", "other_20240108.db"}) {
    std::ofstream(summaryDir_ + "/" + name) << "";
  }
  struct Case {
    const char* from;
    const char* to;
    bool files;
  };
  const Case cases[] = {
      {"2024-01-01 00:00:00", "2024-01-01 00:00:00", true},
      {"2023-12-31 12:00:00", "2024-01-01 00:00:00", true},
      {"2024-01-02 00:00:00", "2024-01-04 23:59:59", false},  // a gap between stored days
      {"2024-01-05 23:59:59", "2024-01-05 23:59:59", true},   // a continuation only
      {"2024-01-06 00:00:00", "2024-01-09 23:59:59", false},
      {"2024-01-02 00:00:00", "2024-01-10 00:00:00", true},
      {"2024-01-11 00:00:00", "2124-01-01 00:00:00", false},
      {"1970-01-01 00:00:00", "2023-12-31 23:59:59", false},
      {"2024-01-10 00:00:00", "2024-01-01 00:00:00", false},  // ends before it starts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_->HasDatabaseFiles(*At(c.from), *At(c.to)), c.files)
        << c.from << " .. " << c.to;
  }
}

TEST_F(SummaryQueryTest, PresenceChecksAndKeys) {
  EXPECT_FALSE(store_->HasDatabaseFiles(*At("2024-01-02 00:00:00"), *At("2024-01-01 23:59:00")));
  EXPECT_FALSE(store_->HasDatabaseFiles(*At("2024-01-01 00:00:00"), *At("2024-01-01 00:00:00")));
  EXPECT_FALSE(fs::exists(Day("20240101")));

  store_->AddMeasurementLogData(*At("2024-01-01 10:00:00"), "0101", "01", 1, "PAC", 2, 1, 7);
  EXPECT_TRUE(store_->IsSummaryDataFromTime(*At("2024-01-01 10:00:00")));
  EXPECT_FALSE(store_->IsSummaryDataFromTime(*At("2024-01-01 10:05:00")));
  ASSERT_TRUE(store_->WriteCacheLogData(*At("2024-01-01 10:00:00")));
  EXPECT_TRUE(store_->IsSummaryDataFromTime(*At("2024-01-01 10:00:00")));
  std::vector<std::string> keys;
  ASSERT_TRUE(store_->GetSummaryDataMapKeyFromDate(*At("2024-01-01 10:00:00"), keys));
  EXPECT_EQ(keys, (std::vector<std::string>{"PAC01"}));

  // Rows of one id, sent or not, with a bound id taken as it is.
  SummaryDatabase::ElementList out;
  store_->GetSummaryDataFromDateAndId(*At("2024-01-01 00:00:00"), *At("2024-01-01 23:59:59"),
                                      "010101PAC", out);
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  store_->GetSummaryDataFromDateAndId(*At("2024-01-01 00:00:00"), *At("2024-01-01 23:59:59"),
                                      "x' OR '1'='1", out);
  EXPECT_TRUE(out.empty());
  // A missing day file is not created by a read.
  store_->GetSummaryDataFromDateAndId(*At("2024-01-03 00:00:00"), *At("2024-01-03 23:59:59"), "",
                                      out);
  EXPECT_FALSE(fs::exists(Day("20240103")));
}

TEST_F(SummaryQueryTest, OutageBackupWritesTheLastSummaryIntoTheCopy) {
  Now("2024-01-01 10:00:00");
  Write("2024-01-01 10:00:00", 3);
  // Not yet flushed at the outage: handed over to the backup store.
  store_->AddMeasurementLogData(*At("2024-01-01 10:01:00"), "0101", "01", 5, "W", 2, 1, 7);
  // The backup store only keeps what the card does not hold.
  EXPECT_EQ(backup_->GetCacheSize(), 1u);

  Now("2024-01-01 10:02:00");
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  ASSERT_TRUE(store_->BackupDatabase());
  const std::string backupDir = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  EXPECT_TRUE(fs::exists(backupDir + "/success"));
  EXPECT_TRUE(fs::exists(backupDir + "/measurement_log_20240101.db"));

  // The outage summary at 10:05, written while the switch is off.
  Now("2024-01-01 10:05:00");
  backup_->BeginSummary(*At("2024-01-01 10:05:00"));
  store_->AddMeasurementLogData(*At("2024-01-01 10:05:00"), "0101", "01", 6, "W", 2, 1, 7);
  ASSERT_TRUE(backup_->EndSumm(*At("2024-01-01 10:05:00"), true));
  EXPECT_EQ(SqliteProbe::Int(backupDir + "/measurement_log_20240101.db",
                             "SELECT count(*) FROM measurement_log"),
            5);

  FileUtil::GetInstance()->SetDbWriteEnable(true);
  store_->RecoverDatabase();
  EXPECT_EQ(SqliteProbe::Int(Day("20240101"), "SELECT count(*) FROM measurement_log"), 5);
  EXPECT_FALSE(fs::exists(backupDir + "/success"));
}

// The copy shares the card's rows, and after the hand-over at power-off holds copies of them: a
// flush of the card drops both from it by (common id, time), and nothing else.
TEST_F(SummaryQueryTest, CardFlushDropsSharedAndHandedOverRowsFromTheCopy) {
  Now("2024-01-01 10:00:00");
  Write("2024-01-01 10:00:00", 1);
  store_->AddMeasurementLogData(*At("2024-01-01 10:01:00"), "0101", "01", 5, "W", 2, 1, 7);
  store_->AddMeasurementLogData(*At("2024-01-01 10:01:00"), "0101", "02", 6, "W", 2, 1, 7);
  ASSERT_EQ(backup_->GetCacheSize(), 2u);
  Now("2024-01-01 10:02:00");
  ASSERT_TRUE(store_->BackupDatabase());
  ASSERT_EQ(backup_->GetCacheSize(), 2u);
  store_->AddMeasurementLogData(*At("2024-01-01 10:02:00"), "0101", "01", 7, "W", 2, 1, 7);
  // Only the copy holds this one: the card never writes it.
  backup_->AddMeasurementLogData(*At("2024-01-01 10:02:00"), "0101", "03", 8, "W", 2, 1, 7);
  ASSERT_EQ(backup_->GetCacheSize(), 4u);
  ASSERT_TRUE(store_->WriteCacheLogData(*At("2024-01-01 10:02:00")));
  EXPECT_EQ(SqliteProbe::Int(Day("20240101"), "SELECT count(*) FROM measurement_log"), 4);
  EXPECT_EQ(backup_->GetCacheSize(), 1u);
}

TEST_F(SummaryQueryTest, OutageJustAfterMidnightWritesEachDayIntoItsCopy) {
  Now("2024-01-01 23:55:00");
  Write("2024-01-01 23:55:00", 2);
  store_->AddMeasurementLogData(*At("2024-01-01 23:59:00"), "0101", "01", 5, "W", 2, 1, 7);
  Now("2024-01-02 00:02:00");
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  // No file yet for the new day: its copy fails, the previous day's succeeds.
  ASSERT_TRUE(store_->BackupDatabase());
  const std::string backupDir = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  EXPECT_TRUE(fs::exists(backupDir + "/success"));

  Now("2024-01-02 00:05:00");
  backup_->BeginSummary(*At("2024-01-02 00:05:00"));
  store_->AddMeasurementLogData(*At("2024-01-02 00:05:00"), "0101", "01", 6, "W", 2, 1, 7);
  ASSERT_TRUE(backup_->EndSumm(*At("2024-01-02 00:05:00"), true));
  EXPECT_EQ(SqliteProbe::Int(backupDir + "/measurement_log_20240101.db",
                             "SELECT count(*) FROM measurement_log"),
            3);
  EXPECT_EQ(SqliteProbe::Int(backupDir + "/measurement_log_20240102.db",
                             "SELECT count(*) FROM measurement_log"),
            1);
}

TEST_F(SummaryQueryTest, BackupDirectoryWithOnlyAJournalRecoversNothing) {
  const std::string backupDir = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  root_.root().WriteFile(RootPath::Strip(backupDir) + "/success", "");
  root_.root().WriteFile(RootPath::Strip(backupDir) + "/measurement_log_20240101.db-journal", "x");
  ScopedLogCapture capture;
  store_->RecoverDatabase();
  EXPECT_TRUE(capture->Contains(kLogLevelI, "SummDB", "summary backup no database file."));
  EXPECT_TRUE(fs::exists(backupDir + "/success"));
}

}  // namespace
}  // namespace velk
