/*
 * Checks the small single-file stores: contact inputs, the last values of devices, calendar
 * thresholds and combined power samples. The tests call a store and then look into its file with
 * SqliteProbe, so that the table layout and the stored types are checked as well as the return
 * values. Some tests also plant files or rows that way before the store is called. The stores are
 * singletons that live as long as the process, which makes the order of the tests matter for the
 * contact store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "storage/CalendarThresholdDatabase.h"
#include "storage/CombinedPowerHistoryDatabase.h"
#include "storage/ContactInputStatusDatabase.h"
#include "storage/EchonetDeviceLogDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

// The date is only a text key here; the tests also pass names such as D0.
std::shared_ptr<CalendarThreshold> Day(const std::string& date, double threshold, int unit) {
  auto day = std::make_shared<CalendarThreshold>();
  day->date_ = date;
  day->threshold_ = threshold;
  day->unit_ = unit;
  return day;
}

class SmallStoresTest : public ::testing::Test {
 protected:
  void SetUp() override { SystemErrorManager::GetInstance()->ResetForTest(); }
  // The device log test ends with writes switched off, and the switch is shared by the whole
  // process.
  void TearDown() override { FileUtil::GetInstance()->SetDbWriteEnable(true); }

  test::LogTestRoot root_;
};

// First in this program: the store's first open of the process checks the layout.
TEST_F(SmallStoresTest, ContactFileOfTheOldLayoutIsCreatedAnewWithNineRows) {
  const std::string path =
      FileUtil::GetInstance()->GetContactInputStatusDbDir() + "/contact_input_status.db";
  // The planted table has a single date column where the expected one has on_time and off_time. It
  // must be on disk before the first call to the store.
  ASSERT_TRUE(SqliteProbe::Exec(path,
                                "CREATE TABLE contact_input_status (no INTEGER, date VARCHAR(19));"
                                "INSERT INTO contact_input_status VALUES (1, '20200101000000');"));
  ContactInputStatusDatabase* store = ContactInputStatusDatabase::GetInstance();
  const auto rows = store->GetStatusData();
  ASSERT_EQ(rows.size(), 9u);
  // The numbers are returned as text, although the column is an INTEGER.
  EXPECT_EQ(rows[0]->no_, "1");
  EXPECT_EQ(rows[8]->no_, "9");
  // Times of earlier runs (compact) and of this one read alike.
  EXPECT_EQ(ContactInputStatusDatabase::ParseStoredTime("20240501100000"),
            ContactInputStatusDatabase::ParseStoredTime("2024-05-01 10:00:00"));
  // An empty text is a contact without a stored time and gives 0.
  EXPECT_EQ(ContactInputStatusDatabase::ParseStoredTime(""), 0);
  EXPECT_EQ(SqliteProbe::Schema(path, "contact_input_status"),
            "CREATE TABLE contact_input_status (no INTEGER,on_time VARCHAR(19),off_time "
            "VARCHAR(19),PRIMARY KEY(no))");
}

TEST_F(SmallStoresTest, EchonetLogKeepsTheLastValuePerDeviceAndProperty) {
  EchonetDeviceLogDatabase* store = EchonetDeviceLogDatabase::GetInstance();
  EchonetDeviceLogData row{"0279", "000005", "SN1", "E0", "100", "20240501100000"};
  ASSERT_TRUE(store->InsertDat(row));
  row.value_ = "120";
  row.time_ = "20240501100100";
  // Power-off work does not stop this store.
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  // The four key columns are unchanged, so this overwrites the row with value 120 and the later
  // time. The next insert differs in the serial number, which is part of the key, and so adds a
  // second row.
  ASSERT_TRUE(store->InsertDat(row));
  row.serial_number_ = "SN2";
  ASSERT_TRUE(store->InsertDat(row));
  const std::string path = store->GetFilePath();
  // Each row is joined into one text so that whole rows can be compared, and ORDER BY 1 sorts by
  // that text.
  EXPECT_EQ(SqliteProbe::Column(path,
                                "SELECT serialNumber||','||value||','||time FROM "
                                "read_echonet_device_log ORDER BY 1"),
            (std::vector<std::string>{"SN1,120,20240501100100", "SN2,120,20240501100100"}));
  EXPECT_EQ(SqliteProbe::Schema(path, "read_echonet_device_log"),
            "CREATE TABLE read_echonet_device_log (classCode VARCHAR(4),manufactureCode "
            "VARCHAR(8),serialNumber VARCHAR(26),epc VARCHAR(4),value VARCHAR(452),time "
            "VARCHAR(19),PRIMARY KEY(classCode,manufactureCode,serialNumber,epc))");
}

TEST_F(SmallStoresTest, CalendarIsReplacedWholeAndReadPerDay) {
  CalendarThresholdDatabase* store = CalendarThresholdDatabase::GetInstance();
  const std::string path = store->GetFilePath();
  CalendarThreshold record;
  // A marker value: a lookup that finds nothing must leave the caller's record as it was.
  record.date_ = "untouched";
  // Nothing stored yet: reads, deletes and compactions create no file.
  EXPECT_FALSE(store->GetData("20240501", record));
  // Without a file there is nothing to delete or compact, and that counts as success, while a
  // lookup returns false.
  EXPECT_TRUE(store->DeleteCalendarThresholdData());
  EXPECT_TRUE(store->VacuumCalendarThresholdData());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(record.date_, "untouched");

  // The same day may appear twice in one list. The next call then overwrites that day, and the
  // count of 2 shows that no day is doubled. An insert does not remove days that are missing from
  // its list, so replacing the whole calendar takes a delete first.
  ASSERT_TRUE(store->InsertCalendarThresholdBulkData(
      {Day("20240501", 10.5, 1), Day("20240502", 20.0, 2), Day("20240502", 25.0, 2)}));
  ASSERT_TRUE(store->InsertCalendarThresholdBulkData({Day("20240502", 30.0, 3)}));
  ASSERT_TRUE(store->GetData("20240502", record));
  EXPECT_EQ(record.threshold_, 30.0);
  EXPECT_EQ(record.unit_, 3);
  EXPECT_EQ(SqliteProbe::Int(path, "SELECT count(*) FROM calendar_threshold"), 2);
  EXPECT_FALSE(store->GetData("20240503", record));
  // The failed lookup for 20240503 leaves the result of the earlier one in place.
  EXPECT_EQ(record.date_, "20240502");

  // A calendar longer than one statement takes is stored whole, in order.
  CalendarThresholdDatabase::List year;
  for (int i = 0; i < 400; ++i) year.push_back(Day("D" + std::to_string(i), i, 1));
  // The list now has 401 entries for 400 days. D0 comes first with 0 and last with 999, so reading
  // 999 back shows that the entries were written in the order of the list, even across statements.
  year.push_back(Day("D0", 999, 1));
  ASSERT_TRUE(store->DeleteCalendarThresholdData());
  ASSERT_TRUE(store->VacuumCalendarThresholdData());
  ASSERT_TRUE(store->InsertCalendarThresholdBulkData(year));
  EXPECT_EQ(SqliteProbe::Int(path, "SELECT count(*) FROM calendar_threshold"), 400);
  ASSERT_TRUE(store->GetData("D0", record));
  EXPECT_EQ(record.threshold_, 999);
  // An empty list is refused, unlike a delete that finds nothing.
  EXPECT_FALSE(store->InsertCalendarThresholdBulkData({}));
}

TEST_F(SmallStoresTest, CombinedPowerSamplesKeepAYearAndGoUpOldestFirst) {
  auto clock = std::make_shared<ManualClock>();
  // The cleanup further down depends on the current time, so the test sets the clock itself.
  ScopedClock scoped(clock);
  auto at = [](const std::string& text) { return TimeStamp::CreateFromDateTimeString(text); };
  CombinedPowerHistoryDatabase* store = CombinedPowerHistoryDatabase::GetInstance();
  const std::string path = store->GetFilePath();
  ASSERT_TRUE(store->InsertHistory(*at("2023-05-01 12:00:00"), "12.5"));
  {
    ScopedLogCapture capture;
    // A second sample for the same time is refused and does not overwrite the first; the value
    // 12.5 is still there below.
    EXPECT_FALSE(store->InsertHistory(*at("2023-05-01 12:00:00"), "13"));
    EXPECT_TRUE(capture->ContainsText("InsertHistory write DB err. ["));
  }
  ASSERT_TRUE(store->InsertHistory(*at("2023-05-01 12:00:01"), ""));
  EXPECT_EQ(SqliteProbe::Schema(path, "combined_power_history"),
            "CREATE TABLE combined_power_history (time VARCHAR(20), value DOUBLE, sent BOOLEAN "
            "DEFAULT 0, PRIMARY KEY( time))");
  EXPECT_EQ(SqliteProbe::Int(path,
                             "SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                             "name='combined_power_history_sent_time'"),
            1);
  // SQLite turns numeric text into a number in a DOUBLE column but leaves other text alone. So
  // "12.5" is stored as a real, and the empty value stays an empty text.
  EXPECT_EQ(SqliteProbe::Column(path,
                                "SELECT typeof(value)||':'||value FROM "
                                "combined_power_history ORDER BY time"),
            (std::vector<std::string>{"real:12.5", "text:"}));

  // The limit is 365 days, and 2024 is a leap year, so samples of 2023-05-01 reach it on
  // 2024-04-30. At 11:59:59 both samples are still within it.
  clock->SetWallMicros(at("2024-04-30 11:59:59")->GetTimestamp()->epochMicroseconds());
  store->DeleteOldCombinedPowerHistoryRecord();
  EXPECT_EQ(SqliteProbe::Int(path, "SELECT count(*) FROM combined_power_history"), 2);
  // The limit is now 2023-05-01 12:00:01. The sample at 12:00:00 is older and goes; the one
  // exactly on the limit stays.
  clock->SetWallMicros(at("2024-04-30 12:00:01")->GetTimestamp()->epochMicroseconds());
  store->DeleteOldCombinedPowerHistoryRecord();
  EXPECT_EQ(SqliteProbe::Int(path, "SELECT count(*) FROM combined_power_history"), 1);

  // Many samples at once, written behind the store's back.
  ASSERT_TRUE(SqliteProbe::Exec(
      path,
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
      "INSERT INTO combined_power_history SELECT datetime('2024-04-30 12:00:00', '+' || i || "
      "' minutes'), 1, 0 FROM n"));
  CombinedPowerHistoryDatabase::RowList rows;
  store->SelectOutputControlHistorySentFlagFalse(rows);
  // One call returns at most 1000 rows, oldest first: the sample of 2023 and then 999 of the new
  // ones.
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows[0]->time_, "2023-05-01 12:00:01");
  EXPECT_EQ(rows[0]->value_, "");
  EXPECT_EQ(rows[1]->time_, "2024-04-30 12:00:00");
  // The rows are in time order, so the first and last times enclose exactly the rows that were
  // read. Marking them leaves 1501 - 1000 = 501.
  ASSERT_TRUE(store->UpdateSentFlag(*at(rows.front()->time_), *at(rows.back()->time_), true));
  EXPECT_EQ(SqliteProbe::Int(path, "SELECT count(*) FROM combined_power_history WHERE sent=0"),
            501);
}

}  // namespace
}  // namespace velk
