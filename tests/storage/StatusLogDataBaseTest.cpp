/*
 * Checks the status log store, which keeps one database file per day and picks the file by the
 * time of the row. The tests insert rows, read them back over ranges that span several days, mark
 * them as sent and delete old files. Alongside the store's own answers they look at the files:
 * which ones exist, how the table is laid out and what the flags are. Reading must not create a
 * day file, whereas marking a range does. Each test that inserts rows uses days of its own, and
 * the fixture resets the error manager and the write switch, which all tests share.
 */
#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "messages/ErrorRecordElement.h"
#include "storage/InputContactResult.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WallClock.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

using test::At;

class StatusLogDataBaseTest : public ::testing::Test {
 protected:
  // The test with the broken file expects DBError from its own calls, so reports of earlier tests
  // must be gone.
  void SetUp() override { SystemErrorManager::GetInstance()->ResetForTest(); }
  void TearDown() override { FileUtil::GetInstance()->SetDbWriteEnable(true); }

  std::string Path(const std::string& time) { return store_->GetFilePath(*At(time)); }
  // Reads the day file directly, not through the store, so a test can see NULLs and flags as they
  // are stored. The condition goes into the SQL unchanged.
  long long Count(const std::string& time, const std::string& where) {
    return SqliteProbe::Int(Path(time), "SELECT count(*) FROM status_log WHERE " + where);
  }

  StatusLogDataBase* store_ = StatusLogDataBase::GetInstance();
  test::LogTestRoot root_;
};

TEST_F(StatusLogDataBaseTest, PowerEventsRoundTripAndTheLatestIsFound) {
  // The state true gives ON-DOWN, which is kept in off, and false gives OFF-DOWN. The pair is easy
  // to swap, so both texts are pinned before they are used.
  const std::string off = InputContactResult::GetStateText(true);
  const std::string on = InputContactResult::GetStateText(false);
  ASSERT_EQ(off, "ON-DOWN");
  ASSERT_EQ(on, "OFF-DOWN");
  // After the time come the level, physical id, error code, detail, device name and device number.
  // Power events are the rows with level 3 and id 0.
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 10:00:00"), "3", "0", "", off, "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 12:00:00"), "3", "0", "", on, "", ""));
  // Neither an ordinary contact change nor a device error is a power event.
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 13:00:00"), "3", "2", "1", "ON", "", ""));
  // This row carries the same text as a power event, but with another level and id, so the text
  // alone does not make one.
  ASSERT_TRUE(store_->Insert(*At("2024-05-01 14:00:00"), "1", "0101", "E1", off, "pcs1", "7"));

  // Despite its name this returns every power event of the range, oldest first;
  // GetPowerOffLatestDate returns just the last one.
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

  // The range starts two days early, on days without a file, and the search must pass over them.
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
  // The switch is tested before the day file is opened, as opening it for a write would create it.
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
  // The first row lacks the level, the second the physical id and the third has the epoch as its
  // time. All are refused before a day file is created. Empty codes and details, in contrast, are
  // accepted elsewhere in these tests.
  EXPECT_FALSE(store_->Insert(*time, "", "0", "c", "d", "", ""));
  EXPECT_FALSE(store_->Insert(*time, "3", "", "c", "d", "", ""));
  EXPECT_FALSE(
      store_->Insert(TimeStamp(static_cast<std::time_t>(0)), "3", "0", "", "ON-DOWN", "", ""));
  EXPECT_FALSE(fs::exists(store_->GetFilePath(*time)));
}

TEST_F(StatusLogDataBaseTest, RetentionKeepsTheLastDaysAndDropsUnreadableDates) {
  // The spelling of the key is part of the setting's name and shows up again in the log text
  // checked below, so it must be kept.
  LoggerSettingXmlManager::GetInstance()->SetValue("SutatusLogRetentionCycle", "90");
  const std::string dir = FileUtil::GetInstance()->GetStatusLogDbDir();
  // The files contain no database, so the decision can rest only on their names. The fourth name
  // has the form of a day file, but month 13 and day 99 are no date.
  for (const char* name : {"status_log_20240101.db", "status_log_20240102.db",
                           "status_log_20240331.db", "status_log_20241399.db", "notes.txt"}) {
    // WriteFile works from the test root, so the root has to be taken off the path first.
    root_.root().WriteFile(RootPath::Strip(dir) + "/" + name, "x");
  }
  ScopedLogCapture capture;
  {
    // The clock takes microseconds, hence the factor of 1000000, given as int64_t so that the
    // product is computed in 64 bits.
    ScopedClock clock(std::make_shared<ManualClock>(At("2024-03-31 12:00:00")->EpochSeconds() *
                                                    int64_t{1000000}));
    store_->TermElapsedDBDelete();
  }
  // With 90 days counted back from 2024-03-31, the limit is 2024-01-01. A file of that day is
  // deleted, and the one of 2024-01-02, which is 89 days old, is the oldest kept.
  EXPECT_FALSE(fs::exists(dir + "/status_log_20240101.db"));
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240102.db"));
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240331.db"));
  EXPECT_FALSE(fs::exists(dir + "/status_log_20241399.db"));
  // A name that is no day file is reported and left alone.
  EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
  EXPECT_TRUE(capture->ContainsText("TermElapsedDBDelete format err. name[notes.txt]"));
  EXPECT_TRUE(capture->ContainsText("SutatusLogRetentionCycle[90]"));
}

TEST_F(StatusLogDataBaseTest, TableHasTheEightColumnsInOrderAndNoKey) {
  ASSERT_TRUE(store_->Insert(*At("2024-07-01 10:00:00"), "1", "0101", "E1", "d", "pcs", "1"));
  // The text is compared exactly, spaces included. The sent column stands before the two device
  // columns, so the table order is not the argument order of Insert.
  EXPECT_EQ(SqliteProbe::Schema(Path("2024-07-01 10:00:00"), "status_log"),
            "CREATE TABLE status_log (time VARCHAR(19),errorLevel VARCHAR(1),physicalId "
            "VARCHAR(4),errorCode VARCHAR(8),errorDetail VARCHAR(255),sent BOOLEAN DEFAULT "
            "0,deviceName VARCHAR(64),deviceNumber VARCHAR(64))");
  EXPECT_EQ(SqliteProbe::Int(Path("2024-07-01 10:00:00"),
                             "SELECT count(*) FROM pragma_table_info('status_log') WHERE pk <> 0"),
            0);
}

TEST_F(StatusLogDataBaseTest, EmptyCodeAndDetailAreNullAndTheRowIsMarkedByTimeLevelAndId) {
  const auto time = At("2024-07-02 10:00:00");
  ASSERT_TRUE(store_->Insert(*time, "2", "0101", "", "", "", ""));
  // The conditions need IS NULL, because in SQL a comparison with an empty text is not true for
  // NULL.
  EXPECT_EQ(Count("2024-07-02 10:00:00",
                  "errorCode IS NULL AND errorDetail IS NULL AND deviceName IS NULL AND "
                  "deviceNumber IS NULL AND sent = 0"),
            1);
  // Another id, level or time marks nothing.
  EXPECT_FALSE(store_->UdErrRecordInSent(*time, "2", "0102", ""));
  EXPECT_FALSE(store_->UdErrRecordInSent(*time, "1", "0101", ""));
  EXPECT_FALSE(store_->UdErrRecordInSent(*At("2024-07-02 10:00:01"), "2", "0101", ""));
  // An empty code still finds the row, although its code is stored as NULL.
  EXPECT_TRUE(store_->UdErrRecordInSent(*time, "2", "0101", ""));
  EXPECT_EQ(Count("2024-07-02 10:00:00", "sent = 1"), 1);
}

TEST_F(StatusLogDataBaseTest, IdenticalRowsAreBothMarkedAndTheCodeNarrowsTheMark) {
  const auto time = At("2024-07-03 10:00:00");
  ASSERT_TRUE(store_->Insert(*time, "1", "0101", "E1", "d", "pcs", "1"));
  ASSERT_TRUE(store_->Insert(*time, "1", "0101", "E1", "d", "pcs", "1"));
  ASSERT_TRUE(store_->Insert(*time, "1", "0101", "E2", "d", "pcs", "1"));
  // The code is compared when one is given: E3 matches no row, and E1 marks both equal rows but
  // not the one with E2.
  EXPECT_FALSE(store_->UdErrRecordInSent(*time, "1", "0101", "E3"));
  EXPECT_TRUE(store_->UdErrRecordInSent(*time, "1", "0101", "E1"));
  EXPECT_EQ(Count("2024-07-03 10:00:00", "sent = 1 AND errorCode = 'E1'"), 2);
  EXPECT_EQ(Count("2024-07-03 10:00:00", "sent = 0"), 1);
}

TEST_F(StatusLogDataBaseTest, RangeMarkCreatesAMissingDayAndSeparatesContactRows) {
  ASSERT_TRUE(store_->Insert(*At("2024-07-04 23:00:00"), "3", "1", "", "ON", "", ""));
  // This row has the same time as the contact row before it, so only the level can separate them
  // when the range is marked.
  ASSERT_TRUE(store_->Insert(*At("2024-07-04 23:00:00"), "1", "0101", "E1", "", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-07-06 01:00:00"), "3", "2", "", "OFF", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-07-06 02:00:00"), "3", "2", "", "ON", "", ""));
  const std::string middle = Path("2024-07-05 00:00:00");
  // If the file were already there, the check after the call would prove nothing.
  ASSERT_FALSE(fs::exists(middle));
  ScopedLogCapture capture;
  // The last argument picks the kind of row: true marks contact rows, which have level 3, and
  // false marks the others. The range runs from midday on 4 July to exactly the time of the first
  // row on 6 July.
  store_->UdErrRecordInSentFromDate(*At("2024-07-04 12:00:00"), *At("2024-07-06 01:00:00"), true);
  // The missing day now exists with its empty table, and found nothing to mark.
  EXPECT_TRUE(fs::exists(middle));
  EXPECT_NE(SqliteProbe::Schema(middle, "status_log"), "");
  // A day with nothing to mark is logged as a failed update but does not end the walk, as the row
  // on 6 July is marked after it.
  EXPECT_TRUE(capture->ContainsText("update fail:" + RootPath::Strip(middle)));
  // Together the two counts show that the contact row is marked and the device error at the same
  // time is not.
  EXPECT_EQ(Count("2024-07-04 23:00:00", "sent = 1"), 1);
  EXPECT_EQ(Count("2024-07-04 23:00:00", "sent = 1 AND errorLevel = '3'"), 1);
  // The bound is inclusive; the row after it stays unsent.
  EXPECT_EQ(Count("2024-07-06 01:00:00", "sent = 1"), 1);
  EXPECT_EQ(Count("2024-07-06 02:00:00", "sent = 0"), 1);

  // Marking the other kind adds to the earlier marks and does not undo them, so no unsent row is
  // left on that day.
  store_->UdErrRecordInSentFromDate(*At("2024-07-04 00:00:00"), *At("2024-07-04 23:59:59"), false);
  EXPECT_EQ(Count("2024-07-04 23:00:00", "sent = 0"), 0);
}

TEST_F(StatusLogDataBaseTest, ReadersSkipMissingDaysAndCreateNothing) {
  ASSERT_TRUE(store_->Insert(*At("2024-07-07 10:00:00"), "1", "0101", "E1", "", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-07-07 11:00:00"), "2", "0101", "E2", "", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-07-09 08:00:00"), "S", "0102", "A", "", "PCS-2", "1"));
  // This row is now sent: the unsent reader must leave it out, while the level reader further down
  // still returns it.
  ASSERT_TRUE(store_->UdErrRecordInSent(*At("2024-07-07 11:00:00"), "2", "0101", "E2"));
  const std::string middle = Path("2024-07-08 00:00:00");

  ScopedLogCapture capture;
  StatusLogDataBase::RowList rows;
  store_->GetUnsentDataFromDateList(*At("2024-07-07 00:00:00"), *At("2024-07-09 23:59:59"), rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->time_, "2024-07-07 10:00:00");
  // Empty fields are printed as nothing after the equals sign, and the flag as 0 or 1.
  EXPECT_EQ(rows[1]->toString(),
            "StatusLogData [time=2024-07-09 08:00:00, errorLevel=S, physicalId=0102, "
            "errorCode=A, errorDetail=, deviceName=PCS-2, deviceNumber=1, sent=0]");
  EXPECT_TRUE(capture->ContainsText("GetUnsentDataFromDateList select:SELECT"));
  // Appended after what the caller holds.
  store_->GetUnsentDataFromDateList(*At("2024-07-09 00:00:00"), *At("2024-07-09 23:59:59"), rows);
  EXPECT_EQ(rows.size(), 3u);

  // The levels are a set of texts to match, and the rows come back in time order across the day
  // files.
  const auto levels = store_->GetDatFromDateAndLogLevel(*At("2024-07-07 00:00:00"),
                                                        *At("2024-07-09 23:59:59"), {"2", "S"});
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_TRUE(levels[0]->sent_);
  EXPECT_EQ(levels[1]->error_level_, "S");
  EXPECT_FALSE(fs::exists(middle));
}

TEST_F(StatusLogDataBaseTest, LevelQueryKeepsToItsBounds) {
  // The rows at 08:00 and 11:00 have a wanted level but lie outside the range. In SQL, AND binds
  // tighter than OR, so level conditions joined by OR without brackets would let such rows
  // through.
  ASSERT_TRUE(store_->Insert(*At("2024-07-10 08:00:00"), "R10", "0001", "c", "", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-07-10 09:00:00"), "10", "0001", "c", "", "", ""));
  // This row is within the range, but its level 1 is only a part of 10. Levels are compared whole,
  // so it is not returned.
  ASSERT_TRUE(store_->Insert(*At("2024-07-10 09:30:00"), "1", "0001", "c", "", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-07-10 10:00:00"), "R10", "0001", "c", "", "", ""));
  ASSERT_TRUE(store_->Insert(*At("2024-07-10 11:00:00"), "10", "0001", "c", "", "", ""));
  const auto rows = store_->GetDatFromDateAndLogLevel(*At("2024-07-10 09:00:00"),
                                                      *At("2024-07-10 10:00:00"), {"10", "R10"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->time_, "2024-07-10 09:00:00");
  EXPECT_EQ(rows[1]->time_, "2024-07-10 10:00:00");
  EXPECT_EQ(rows[1]->error_level_, "R10");
}

TEST_F(StatusLogDataBaseTest, LongIdAndCodeReadBackWholeAndBecomeAnErrorRecord) {
  // The id has 16 characters and the code below 18, while the columns are declared as VARCHAR(4)
  // and VARCHAR(8). SQLite does not enforce these lengths, so both values must come back uncut.
  const std::string id = "SAMPLE-LOGGER-01";
  ASSERT_TRUE(
      store_->Insert(*At("2024-07-11 10:00:00"), "8", id, "FileOperationError", "", "", ""));
  const auto rows = store_->GetDatFromDateAndLogLevel(*At("2024-07-11 00:00:00"),
                                                      *At("2024-07-11 23:59:59"), {"8"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->physical_id_, id);
  EXPECT_EQ(rows[0]->error_code_, "FileOperationError");

  // AutoPtr takes over the reference from new, so the document is released at the end of the test.
  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  for (int x : {0, 1}) {
    // The record takes its level, id and time from the row and its text from the error code. The
    // time loses its separators, and x is the number passed in.
    const auto element = rows[0]->CreateErrorRecordElement(x)->ToXml(document);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->getAttribute("physicalid"), id);
    EXPECT_EQ(element->getAttribute("level"), "8");
    EXPECT_EQ(element->getAttribute("t"), "20240711100000");
    EXPECT_EQ(element->getAttribute("x"), std::to_string(x));
    EXPECT_EQ(element->innerText(), "FileOperationError");
  }
}

TEST_F(StatusLogDataBaseTest, AFileThatIsNoDatabaseIsReportedOnce) {
  const std::string path = Path("2024-07-12 10:00:00");
  // The 4096 bytes of x lack the header of an SQLite file, so the file is there but cannot be
  // opened as a database.
  root_.root().WriteFile(RootPath::Strip(path), std::string(4096, 'x'));
  ScopedLogCapture capture;
  EXPECT_FALSE(store_->Insert(*At("2024-07-12 10:00:00"), "1", "0101", "E1", "", "", ""));
  EXPECT_FALSE(store_->UdErrRecordInSent(*At("2024-07-12 10:00:00"), "1", "0101", "E1"));
  EXPECT_TRUE(
      store_
          ->GetDatFromDateAndLogLevel(*At("2024-07-12 00:00:00"), *At("2024-07-12 23:59:59"), {"1"})
          .empty());
  EXPECT_TRUE(capture->ContainsText("Init DBFl err. ["));
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("DBError"));
  // Insert, mark and read have each met the broken file by now, yet the error is detected and
  // logged once, not three times.
  EXPECT_EQ(capture->Count("Detect DB err."), 1u);
  // The other days still work.
  EXPECT_TRUE(store_->Insert(*At("2024-07-13 10:00:00"), "1", "0101", "E1", "", "", ""));
}

}  // namespace
}  // namespace velk
