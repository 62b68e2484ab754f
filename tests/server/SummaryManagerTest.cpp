/*
 * Drives the periodic summary of measured values with a manual clock and a temporary directory
 * tree. Samples given to a SummaryDevice feed both the device and the manager's snapshot of the
 * running period; DoSummary then turns them into database rows, taking from the snapshot what a
 * device lacks. The manager and the database are process-wide singletons, so the fixture resets
 * both around each test, and a test that installs daemon services removes them before the object
 * goes. The clock has to be set before the call under test, because period file names and delays
 * are worked out from it.
 */
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "outputcontrol/OfsSendNodCountManager.h"
#include "outputcontrol/OfsUpdateCombinedPowerHistoryManager.h"
#include "server/SummaryChannel.h"
#include "server/SummaryData.h"
#include "server/SummaryDevice.h"
#include "server/SummaryManager.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

std::shared_ptr<TimeStamp> At(const std::string& text) {
  return TimeStamp::CreateFromDateTimeMsString(text);
}

// Returns an empty string when the file cannot be opened, so a comparison with expected text fails
// with a plain difference instead of an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Members are built in declaration order and destroyed in reverse, after TearDown. Both resets in
// TearDown therefore still run under the manual clock and with the temporary directories in place.
class SummaryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    store_->ResetForTest();
    manager_->ResetForTest();
  }
  void TearDown() override {
    store_->ResetForTest();
    manager_->ResetForTest();
  }
  // Moves the clock without firing a timer: a test that wants a summary, a write or a rotation at
  // the new time has to call it itself.
  void Now(const std::string& text) {
    clock_->SetWallMicros(At(text)->GetTimestamp()->epochMicroseconds());
  }
  std::string Dir() { return FileUtil::GetInstance()->GetSummaryFunctionDir(); }
  // Callers compare the result with an ordered list, so the expectations rely on the listing
  // coming back in name order. The fixed-width timestamp in the names makes that the time order
  // too.
  std::vector<std::string> DataFiles() {
    return FileUtil::ListFilesContaining(Dir(), "measurement_data");
  }
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // following SetMeasurementData reads it. The directory must already exist, because a stream does
  // not create one.
  void WriteData(const std::string& name, const std::string& body) {
    std::ofstream(Dir() + "/" + name) << body;
  }
  // Device 0101 on channel 1, registered for summaries.
  std::shared_ptr<SummaryDevice> AddSummarisedDevice() {
    // The device is attached to the channel before the channel is registered, and is returned so
    // that a test can go on adding samples to it afterwards.
    auto channel = std::make_shared<SummaryChannel>(1);
    auto device = std::make_shared<SummaryDevice>("0101");
    channel->AddDevice(device);
    manager_->AddChannel(channel);
    return device;
  }
  // Device 0101 of channel 1 samples 303202 (9 kWh), then the 13:05 summary runs: the values
  // of the rows it cached, by common id @ time.
  std::map<std::string, double> SummariseDeviceSamplingOneValue() {
    // Callers prepare the snapshot first, from a file or through other devices, and then call
    // this. The device is new and holds a single value, so any further row in the result must have
    // been restored from the snapshot.
    auto device = AddSummarisedDevice();
    device->AddValue(At("2024-08-01 13:04:40.000"), "01", "303202", 9, 0, "kwh", nullptr, 7);
    // Ten milliseconds past the boundary, as a timer would fire, while the summary is given the
    // exact boundary as its time.
    Now("2024-08-01 13:05:00.010");
    manager_->DoSummary(At("2024-08-01 13:05:00.000"), false, true);
    std::map<std::string, double> rows;
    // The rows are read from the cache because this summary leaves them there unflushed. Two rows
    // with the same id and time would collapse into one map entry, the later one winning.
    for (const auto& row : store_->GetMeasurementLogDataListCache()) {
      rows[row->common_id_ + "@" + row->time_] = row->value_;
    }
    return rows;
  }

  // The start lies 29.75 s before the 13:05:00 boundary, so a test that does not move the clock
  // works in the period whose file is named 20240801130500.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(
      At("2024-08-01 13:04:30.250")->GetTimestamp()->epochMicroseconds());
  // Must stay below clock_, which it takes as its argument, and above the members whose setup may
  // read the time.
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  SummaryDatabase* store_ = SummaryDatabase::GetInstance();
  SummaryManager* manager_ = SummaryManager::GetInstance();
};

// From 13:04:30.250 the next five-minute boundary is 29,750 ms away. Exactly on a boundary the
// delay is a full interval of 300,000 ms, not zero, which would fire again at once. Rounding goes
// to the nearest minute in both directions of lateness: 13:09:59.900 becomes 13:10:00, and
// 13:10:31 is past the half minute and becomes 13:11:00.
TEST_F(SummaryManagerTest, DelayAlignsToTheIntervalAndFiringsRoundToTheMinute) {
  EXPECT_EQ(SummaryManager::GetNextSummaryDelayMs(5), 29750);
  Now("2024-08-01 13:05:00.000");
  EXPECT_EQ(SummaryManager::GetNextSummaryDelayMs(5), 300000);
  EXPECT_EQ(SummaryManager::RoundToMinute(*At("2024-08-01 13:09:59.900"))
                ->Format(TimeStamp::kDateTimePattern),
            "2024-08-01 13:10:00");
  EXPECT_EQ(SummaryManager::RoundToMinute(*At("2024-08-01 13:10:31.000"))
                ->Format(TimeStamp::kDateTimePattern),
            "2024-08-01 13:11:00");
}

// An early firing is realigned past the boundary it has just summarised, never to it again.
TEST_F(SummaryManagerTest, EarlyFiringWaitsForTheFollowingBoundary) {
  // One millisecond early, the firing rounds to 22:10:00. The next boundary is counted from that
  // rounded time, giving 22:15:00, and the wait is 300,001 ms. Counting from the clock instead
  // would give 1 ms and summarise 22:10:00 twice.
  Now("2024-08-01 22:09:59.999");
  auto boundary = SummaryManager::RoundToMinute(*TimeStamp::Now());
  EXPECT_EQ(boundary->Format(TimeStamp::kDateTimePattern), "2024-08-01 22:10:00");
  EXPECT_EQ(SummaryManager::GetDelayAfterSummary(*boundary, 5), 300001);
  // A firing 31 s late rounds to 13:11:00, which is no five-minute boundary. The following one is
  // still 13:15:00, so the wait shrinks to 269,000 ms and the schedule falls back into step.
  Now("2024-08-01 13:10:31.000");
  boundary = SummaryManager::RoundToMinute(*TimeStamp::Now());
  EXPECT_EQ(SummaryManager::GetDelayAfterSummary(*boundary, 5), 269000);
  // The usual case of a slightly late timer: the 20 ms are taken off the next wait, so lateness
  // does not add up over the periods.
  Now("2024-08-01 13:15:00.020");
  boundary = SummaryManager::RoundToMinute(*TimeStamp::Now());
  EXPECT_EQ(SummaryManager::GetDelayAfterSummary(*boundary, 5), 299980);
}

// One row of the table below. The name becomes part of the test's name, so it has to be unique
// within the table and made of letters, digits or underscores.
struct WaitCase {
  const char* name;
  const char* groups;
  const char* base;
  const char* groupInterval;
  const char* serial;
  long waitMs;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WaitCase. Without it a failure would print the raw bytes of the struct, which are pointers that
// tell a reader nothing.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because the fixture already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class SendWaitTest : public SummaryManagerTest, public ::testing::WithParamInterface<WaitCase> {};

// Every case sets all three settings, so nothing carries over from the case before it in the
// shared settings object.
TEST_P(SendWaitTest, WaitIsStaggeredByTheSerialsGroup) {
  const WaitCase& c = GetParam();
  auto* settings = LoggerSettingXmlManager::GetInstance();
  settings->SetValue("SummaryGroup", c.groups);
  settings->SetValue("SummaryGroupBaseString", c.base);
  settings->SetValue("SummaryGroupInterval", c.groupInterval);
  EXPECT_EQ(SummaryManager::GetSummarySendWaitMs(c.serial), c.waitMs);
}

// The expected waits follow 120 s + (group of the serial's last character - group of the base
// character) * interval, kept within 0 to 300 s. For LG0007 the 7 is in group 1 and the base 0 in
// group 0, giving 125 s. For LG000B with interval 300 the sum is 120 + 2 * 300 = 720 s, cut to 300
// s. With base E the serial LG0001 gives 120 - 2 * 100 = -80 s, raised to 0. A character found in
// no group leaves the plain 120 s.
INSTANTIATE_TEST_SUITE_P(
    Groups, SendWaitTest,
    ::testing::Values(WaitCase{"SecondGroup", "01234,56789,ABCDE", "0", "5", "LG0007", 125000},
                      WaitCase{"ThirdGroup", "01234,56789,ABCDE", "0", "5", "LG000B", 130000},
                      WaitCase{"NoGroup", "01234,56789,ABCDE", "0", "5", "LG000Z", 120000},
                      WaitCase{"DefaultGroup", "", "0", "5", "LG000Z", 120000},
                      WaitCase{"EmptySerial", "01234,56789,ABCDE", "0", "5", "", 120000},
                      WaitCase{"ClampedHigh", "01234,56789,ABCDE", "0", "300", "LG000B", 300000},
                      WaitCase{"ClampedLow", "01234,56789,ABCDE", "E", "100", "LG0001", 0}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// The second sample has the same device, branch and value id, so it changes nothing: the line
// keeps 12.5 and the time 13:04:30 rather than 99 and 13:04:40.
TEST_F(SummaryManagerTest, SnapshotKeepsTheFirstSampleOfEachValueAndWritesItsFile) {
  auto latest = std::make_shared<MeasurementDevice>("0101");
  latest->AddValue(std::make_shared<MeasurementValue>("0101", "01", "101100", "w"));
  SummaryDevice device("0101");
  device.AddValue(At("2024-08-01 13:04:30.000"), "01", "101100", 12.5, 1, "w", latest, 7);
  device.AddValue(At("2024-08-01 13:04:40.000"), "01", "101100", 99, 1, "w", latest, 7);
  const auto map = manager_->GetCurrentSnapshot();
  ASSERT_EQ(map.size(), 1u);
  // The map key is physical id 0101, value id 101100 and branch 01 joined together. The first
  // field of the line leaves the branch out, so it alone does not tell two branches of a device
  // apart.
  EXPECT_EQ(map.begin()->first, "010110110001");
  EXPECT_EQ(map.begin()->second, "0101101100,0101,01,101100,1,w,12.500000,7,2024-08-01 13:04:30");
  manager_->WriteMeasurementData();
  // The clock still stands at 13:04:30.250, so the file carries the end of the running period,
  // 13:05:00, and not its start.
  const std::string path = FileUtil::GetInstance()->GetMeasurementDataCsvPath("20240801130500");
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, map.begin()->second);
  // Reading the file back rebuilds the same map, keys included, which is what lets a restart
  // continue from the file.
  EXPECT_EQ(manager_->ReadMeasurementDataFile("20240801130500"), map);
}

// The file a first sample goes to is named by the boundary that follows the clock at the add,
// to the millisecond: the last add before a boundary names its period, the first add at it the
// next one.
TEST_F(SummaryManagerTest, SnapshotFileIsNamedByTheBoundaryAfterEachAdd) {
  SummaryDevice device("0101");
  auto latest = std::make_shared<MeasurementDevice>("0101");
  // The device's latest values are filled in beforehand for all four ids, 101100 to 101103, one
  // for each add below.
  for (int value = 0; value < 4; ++value) {
    latest->AddValue(
        std::make_shared<MeasurementValue>("0101", "01", "10110" + std::to_string(value), "w"));
  }
  const std::vector<std::pair<std::string, std::string>> adds = {
      {"2024-08-01 13:04:30.250", "20240801130500"},
      {"2024-08-01 13:04:59.999", "20240801130500"},
      {"2024-08-01 13:05:00.000", "20240801131000"},
      {"2024-08-01 13:09:59.000", "20240801131000"},
  };
  int value = 0;
  for (const auto& [now, file] : adds) {
    SCOPED_TRACE(now);
    Now(now);
    // A value not yet in the snapshot, so each add is a first sample.
    device.AddValue(At(now), "01", "10110" + std::to_string(value++), 1, 0, "w", latest, 7);
    const std::string path = FileUtil::GetInstance()->GetMeasurementDataCsvPath(file);
    // Any file left by the previous step is removed first, so its existence afterwards proves that
    // this write produced it. Steps one and two share a name, as do steps three and four.
    FileUtil::DeleteFile(path, false);
    manager_->WriteMeasurementData();
    EXPECT_TRUE(FileUtil::Exists(path));
  }
}

// Many first samples in no order, each added twice: the file has one line per value, the first
// sample's, in key order.
TEST_F(SummaryManagerTest, SnapshotOfManyValuesHasOneLineEachInKeyOrder) {
  const auto time = At("2024-08-01 13:04:31.000");
  std::vector<std::pair<std::string, std::string>> ids;
  for (const char* device : {"0103", "0101", "0102"}) {
    // Values 99, 96, ... down to 12 make 30 ids for each device and 90 in all, created in
    // descending order so that insertion order cannot pass for key order.
    for (int value = 99; value >= 10; value -= 3)
      ids.emplace_back(device, "1011" + std::to_string(value));
  }
  // Interleaved as the channels' threads add them.
  std::vector<std::pair<std::string, std::string>> order;
  for (std::size_t i = 0; i < ids.size(); i += 2) order.push_back(ids[i]);
  for (std::size_t i = 1; i < ids.size(); i += 2) order.push_back(ids[i]);
  // The pass number is also the sample's value. Each expected line says 1.000000, so a 2.000000 in
  // the file would mean that a repeated sample had replaced the first.
  for (const int pass : {1, 2}) {
    for (const auto& [device, id] : order) {
      manager_->AddMeasurementData(device, "01", id, pass, 0, "w", 7, time);
    }
  }
  std::vector<std::string> expected;
  for (const auto& [device, id] : ids) {
    expected.push_back(device + id + "," + device + ",01," + id + ",0,w,1.000000,7," +
                       "2024-08-01 13:04:31");
  }
  // Sorting whole lines gives the key order here because each line starts with device and value
  // id, and the branch is 01 throughout.
  std::sort(expected.begin(), expected.end());
  manager_->WriteMeasurementData();
  std::ifstream in(FileUtil::GetInstance()->GetMeasurementDataCsvPath("20240801130500"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(manager_->GetCurrentSnapshot().size(), expected.size());
}

// The snapshot file holds one line per value in key order (physical id + value id + branch),
// lines read back from the period's file kept as they were; it is written again only after a
// value was added.
TEST_F(SummaryManagerTest, SnapshotFileKeepsKeyOrderAndIsRewrittenOnlyAfterAnAdd) {
  // This line holds its value as 1.0, whereas lines written from samples have six decimals. That
  // makes it visible below whether a line read back is kept verbatim or formatted anew.
  WriteData("measurement_data_20240801130500.csv",
            "0101114202,0101,01,114202,0,kwh,1.0,7,2024-08-01 13:01:00\n");
  manager_->SetMeasurementData();
  auto first = std::make_shared<MeasurementDevice>("0102");
  auto second = std::make_shared<MeasurementDevice>("0101");
  for (const char* id : {"101100", "303202"}) {
    first->AddValue(std::make_shared<MeasurementValue>("0102", "02", id, "w"));
    second->AddValue(std::make_shared<MeasurementValue>("0101", "01", id, "w"));
  }
  first->AddValue(std::make_shared<MeasurementValue>("0102", "03", "101100", "w"));
  SummaryDevice a("0102");
  SummaryDevice b("0101");
  // The samples are picked for formatting: 1e20 must be written in full without an exponent, the
  // 700 ms are dropped and not rounded up, and negative numbers keep their sign. The order of
  // adding is neither by device nor by value id.
  a.AddValue(At("2024-08-01 13:04:31.700"), "02", "303202", 1e20, -2, "kwh", first, 9);
  b.AddValue(At("2024-08-01 13:04:32.000"), "01", "303202", -0.125, 3, "kwh", second, 7);
  a.AddValue(At("2024-08-01 13:04:33.000"), "02", "101100", 5, 0, "w", first, 9);
  b.AddValue(At("2024-08-01 13:04:34.000"), "01", "101100", 6, 0, "w", second, 7);
  b.AddValue(At("2024-08-01 13:04:35.000"), "01", "101100", 60, 0, "w", second, 7);
  const std::string expected =
      "0101101100,0101,01,101100,0,w,6.000000,7,2024-08-01 13:04:34\n"
      "0101114202,0101,01,114202,0,kwh,1.0,7,2024-08-01 13:01:00\n"
      "0101303202,0101,01,303202,3,kwh,-0.125000,7,2024-08-01 13:04:32\n"
      "0102101100,0102,02,101100,0,w,5.000000,9,2024-08-01 13:04:33\n"
      "0102303202,0102,02,303202,-2,kwh,100000000000000000000.000000,9,2024-08-01 13:04:31\n";
  const std::string path = FileUtil::GetInstance()->GetMeasurementDataCsvPath("20240801130500");
  manager_->WriteMeasurementData();
  EXPECT_EQ(ReadText(path), expected);
  std::string lines;
  for (const auto& [key, line] : manager_->GetCurrentSnapshot()) lines += line + "\n";
  EXPECT_EQ(lines, expected);

  // With the file gone, a write that had something to do would bring it back. Its absence shows
  // that the write was skipped, and the add of 61 below shows the same for a value whose first
  // sample is already held.
  FileUtil::DeleteFile(path, false);
  manager_->WriteMeasurementData();
  EXPECT_FALSE(FileUtil::Exists(path)) << "nothing was added since the last write";
  b.AddValue(At("2024-08-01 13:04:36.000"), "01", "101100", 61, 0, "w", second, 7);
  manager_->WriteMeasurementData();
  EXPECT_FALSE(FileUtil::Exists(path)) << "a value already in the snapshot adds nothing";

  // A value added just before the period ends reaches the period's file at the rotation, even
  // when the write timer has not run.
  a.AddValue(At("2024-08-01 13:04:59.000"), "03", "101100", 1, 0, "w", first, 9);
  // The clock passes the boundary before the rotation, without a write in between. The rotation
  // has to write the waiting line to the file of the ended period before the current snapshot
  // becomes the previous one; otherwise the sample would exist in memory only. The whole file is
  // written, as the deleted one is back with all six lines.
  Now("2024-08-01 13:05:00.100");
  manager_->DeleteOldMeasurementData();
  std::string withLate = expected;
  // Branch 03 of 101100 sorts after branch 02 of the same value and before 303202, since the
  // branch is the last part of the key.
  withLate.insert(withLate.find("0102303202"),
                  "0102101100,0102,03,101100,0,w,1.000000,9,2024-08-01 13:04:59\n");
  EXPECT_EQ(ReadText(path), withLate);
  EXPECT_EQ(manager_->GetPreviousSnapshot().size(), 6u);
  EXPECT_TRUE(manager_->GetCurrentSnapshot().empty());
}

TEST_F(SummaryManagerTest, ParseSkipsShortBadAndExcludedLines) {
  // One line for each outcome: a is accepted, b is on the exclusion list, c ends before the time
  // field, d has a value that is no number and e has a time that cannot be parsed. A rejected line
  // is left out without ending the parse.
  const SummaryManager::SnapshotMap map{
      {"a", "0101101100,0101,01,101100,0,w,1000.000000,7,2024-08-01 13:04:30"},
      {"b", "0101303202,0101,01,303202,0,kwh,5.000000,7,2024-08-01 13:04:30"},
      {"c", "0101101101,0101,01,101101,0,w,1.0,7"},
      {"d", "0101101102,0101,01,101102,0,w,abc,7,2024-08-01 13:04:30"},
      {"e", "0101114202,0101,01,114202,0,kwh,1.0,7,not a time"}};
  // An exclusion is value id and branch joined, here 303202 and 01, and does not name the device.
  const auto list = SummaryManager::MeasurementDataParse(map, {"30320201"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->GetValueId(), "101100");
  EXPECT_EQ(list[0]->GetSampleCount(), 1);
}

TEST_F(SummaryManagerTest, ReloadKeepsCurrentAndPreviousAndRotationDeletesTheRest) {
  const std::string line = "0101101100,0101,01,101100,0,w,1000.000000,7,2024-08-01 13:02:00\n";
  WriteData("measurement_data_20240801130500.csv", line);
  WriteData("measurement_data_20240801130000.csv", line);
  WriteData("measurement_data_20240801125500.csv", line);
  WriteData("measurement_data_garbage.csv", line);
  // At 13:04:30 the current period ends at 13:05:00 and the previous one at 13:00:00. Those two
  // files are loaded and kept; the 12:55:00 file and the one whose name holds no time are deleted.
  manager_->SetMeasurementData();
  EXPECT_EQ(manager_->GetCurrentSnapshot().size(), 1u);
  EXPECT_EQ(manager_->GetPreviousSnapshot().size(), 1u);
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"measurement_data_20240801130000.csv",
                                                   "measurement_data_20240801130500.csv"}));
  Now("2024-08-01 13:05:00.100");
  // A file for the new period already exists when the rotation runs. It is kept on disk but not
  // read, so the current snapshot starts empty, while the 13:00:00 file is now two periods old and
  // is deleted.
  WriteData("measurement_data_20240801131000.csv", line);
  manager_->DeleteOldMeasurementData();
  EXPECT_TRUE(manager_->GetCurrentSnapshot().empty());
  EXPECT_EQ(manager_->GetPreviousSnapshot().size(), 1u);
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"measurement_data_20240801130500.csv",
                                                   "measurement_data_20240801131000.csv"}));
}

// A restart inside a period: what the snapshot holds is summarised with the period unless the
// final summary before the restart already wrote it for this boundary.
TEST_F(SummaryManagerTest, RestartSummarisesThePeriodFromTheSnapshot) {
  WriteData("measurement_data_20240801130500.csv",
            "0101101100,0101,01,101100,0,w,1000.000000,7,2024-08-01 13:02:00\n"
            "0101303202,0101,01,303202,0,kwh,8.000000,7,2024-08-01 13:02:00\n");
  manager_->SetMeasurementData();
  // The device's own 303202 sample of 9 wins over the 8 in the snapshot, and 101100, which it
  // never sampled, is restored as 1000. Row ids are device, branch and value id joined, in a
  // different order from the snapshot keys, and both rows carry the summary's time, not the
  // sample's.
  EXPECT_EQ(SummariseDeviceSamplingOneValue(),
            (std::map<std::string, double>{{"010101101100@2024-08-01 13:05:00", 1000.0},
                                           {"010101303202@2024-08-01 13:05:00", 9.0}}));
  EXPECT_EQ(manager_->GetSendCounter(), 1u);
}

// Values sampled by this run are restored the same way: only a device that lacks a value takes
// it, and a device that is not summarised takes nothing.
TEST_F(SummaryManagerTest, SummaryRestoresOnlyTheSampledValuesADeviceLacks) {
  {
    // A device of the logging run before a restart of logging, and one no longer polled.
    auto latest = std::make_shared<MeasurementDevice>("0101");
    auto latestGone = std::make_shared<MeasurementDevice>("0202");
    for (const char* id : {"101100", "303202", "114202"}) {
      latest->AddValue(std::make_shared<MeasurementValue>("0101", "01", id, "w"));
    }
    latestGone->AddValue(std::make_shared<MeasurementValue>("0202", "02", "101100", "w"));
    SummaryDevice before("0101");
    SummaryDevice gone("0202");
    const auto then = At("2024-08-01 13:02:00.000");
    before.AddValue(then, "01", "101100", 1000, 0, "w", latest, 7);
    before.AddValue(then, "01", "303202", 8, 0, "kwh", latest, 7);
    before.AddValue(then, "01", "114202", 40, 0, "kwh", latest, 7);
    gone.AddValue(then, "02", "101100", 5, 0, "w", latestGone, 8);
  }
  // The 8 taken earlier for 303202 gives way to the 9 of this run, and 0202 leaves no row because
  // no registered channel holds it. A single restored 114202 sample of 40 yields 0.0, unlike the
  // other two ids, whose rows equal the sample.
  EXPECT_EQ(SummariseDeviceSamplingOneValue(),
            (std::map<std::string, double>{{"010101101100@2024-08-01 13:05:00", 1000.0},
                                           {"010101114202@2024-08-01 13:05:00", 0.0},
                                           {"010101303202@2024-08-01 13:05:00", 9.0}}));
}

TEST_F(SummaryManagerTest, StopWithoutChannelsRunsNoFinalSummaryAndFinalNeverCounts) {
  // With no channel registered there is nothing to summarise, and the stop returns without leaving
  // rows in the cache.
  manager_->StopSummary(false);
  EXPECT_EQ(store_->GetCacheSize(), 0u);
  auto device = AddSummarisedDevice();
  device->AddValue(At("2024-08-01 13:04:00.000"), "01", "101100", 1000, 0, "w", nullptr, 7);
  // This stop does run a final summary. It leaves the send counter alone, releases the channels
  // and flushes at once, because no later summary would write the cached rows.
  manager_->StopSummary(false);
  EXPECT_EQ(manager_->GetSendCounter(), 0u);
  EXPECT_TRUE(manager_->GetChannels().empty());
  EXPECT_EQ(store_->GetCacheSize(), 0u) << "the final summary forces the flush";
}

// The function mode the summary reads from the daemon's top.
class ModeServices : public DaemonServices {
 public:
  explicit ModeServices(int mode) : mode_(mode) { DaemonServices::Install(this); }
  ~ModeServices() override { DaemonServices::Install(nullptr); }
  int GetFuncMode() const override { return mode_; }

 private:
  int mode_;
};

TEST_F(SummaryManagerTest, CalendarRequestAtTheFirstSummaryAndAtEachJapanMidnight) {
  ModeServices services(FunctionMode::kSc);
  ScopedLogCapture log;
  // (summary time UTC, calendar requests so far): Japan midnight is 15:00 UTC.
  const std::vector<std::pair<std::string, size_t>> steps = {
      {"2024-08-01 13:05:00.000", 1},  // first summary of the process
      {"2024-08-01 13:10:00.000", 1}, {"2024-08-01 14:55:00.000", 1},
      {"2024-08-01 15:00:00.000", 2},                                  // 00:00 JST on a new day
      {"2024-08-01 15:05:00.000", 2}, {"2024-08-02 16:05:00.000", 2},  // new day, hour not 0
      {"2024-08-03 15:00:00.000", 3},
  };
  // The day and the hour are judged in Japan time, nine hours ahead. 15:00 UTC on 1 August is
  // 00:00 on the 2nd and sends a request. 16:05 UTC on 2 August is 01:05 on the 3rd: the day is
  // new but the hour is not 0, so the count stays at 2. The counts are cumulative over the loop.
  for (const auto& [time, expected] : steps) {
    Now(time);
    manager_->DoSummary(At(time), false, true);
    // Every request logs its call; the queueing itself needs the server link, off here.
    EXPECT_EQ(log->Count("SendCalendarRequest"), expected) << time;
  }
}

TEST_F(SummaryManagerTest, OutageSummaryWritesOnlyTheBackupCopyAndRecoveryBringsItBack) {
  auto device = AddSummarisedDevice();
  device->AddValue(At("2024-08-01 13:04:40.000"), "01", "101100", 1000, 0, "w", nullptr, 7);
  Now("2024-08-01 13:05:00.010");
  // Passing true as the second argument puts the rows into the day file before the call returns,
  // which the count below depends on.
  manager_->DoSummary(At("2024-08-01 13:05:00.000"), true, false);
  const std::string day = "/measurement_log_20240801.db";
  const std::string card = FileUtil::GetInstance()->GetSummaryDbDir() + day;
  const std::string copy = FileUtil::GetInstance()->GetSummaryBackupDbDir() + day;
  const std::string count = "SELECT COUNT(*) FROM measurement_log WHERE time = ";
  ASSERT_EQ(test::SqliteProbe::Int(card, count + "'2024-08-01 13:05:00'"), 1);

  // Power-off work: writes off, the day file copied, then the stop with the outage flag.
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  ASSERT_TRUE(store_->BackupDatabase());
  device->AddValue(At("2024-08-01 13:07:00.000"), "01", "101100", 3000, 0, "w", nullptr, 7);
  Now("2024-08-01 13:08:00.000");
  // The stop comes at 13:08, inside a period, and its row is stamped with the boundary that ends
  // that period, 13:10:00.
  manager_->StopSummary(true);
  EXPECT_EQ(test::SqliteProbe::Int(copy, count + "'2024-08-01 13:10:00'"), 1);
  EXPECT_EQ(test::SqliteProbe::Int(card, count + "'2024-08-01 13:10:00'"), 0);
  EXPECT_TRUE(manager_->GetChannels().empty());

  // Power-on: the copy replaces the card's file.
  FileUtil::GetInstance()->SetDbWriteEnable(true);
  store_->RecoverDatabase();
  EXPECT_EQ(test::SqliteProbe::Int(card, count + "'2024-08-01 13:10:00'"), 1);
  EXPECT_EQ(test::SqliteProbe::Int(card, count + "'2024-08-01 13:05:00'"), 1);
}

// Function mode 8 with the server link on: the two hourly uploads of fluctuation suppression are
// queued by the summary of minute 0 only, combined power first.
class OfsModeServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return 8; }
  // Takes the place of the real queue, so it has to drop the reference a queue would have dropped
  // after use. The type is checked before release, since the request may be destroyed by it.
  // Requests of other types are released without being recorded.
  void EnqueueRequest(Request* request) override {
    if (dynamic_cast<
            OfsUpdateCombinedPowerHistoryManager::SendOfsUpdateCombinedPowerHistoryRequest*>(
            request) != nullptr) {
      kinds.push_back("combined");
    } else if (dynamic_cast<OfsSendNodCountManager::SendOfsSendNodCountRequest*>(request) !=
               nullptr) {
      kinds.push_back("nod");
    }
    request->release();
  }
  std::vector<std::string> kinds;
};

TEST_F(SummaryManagerTest, TheSummaryOfMinuteZeroQueuesTheOfsUploads) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(
      parser,
      "<logger serial=\"S\" loggerId=\"L\" plantId=\"P\"><general><serverUrl>"
      "mqtt://127.0.0.1:1/velk</serverUrl><cloudCooperation>1</cloudCooperation></general>"
      "</logger>");
  // The settings are loaded before the services are installed, so a failed load ends the test with
  // nothing left behind. The later checks are EXPECT and not ASSERT, so that a mismatch still
  // reaches the cleanup at the end.
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
      std::make_unique<XmlNode>(nullptr, document->documentElement())));
  OfsModeServices services;
  DaemonServices::Install(&services);
  ScopedLogCapture capture;
  Now("2024-08-01 13:55:00.010");
  // Minute 55 is an ordinary boundary and queues neither upload; the 14:00 summary that follows
  // uses the same arguments, so the minute makes the difference.
  manager_->DoSummary(At("2024-08-01 13:55:00.000"), false, false);
  EXPECT_TRUE(services.kinds.empty());
  Now("2024-08-01 14:00:00.010");
  manager_->DoSummary(At("2024-08-01 14:00:00.000"), false, false);
  EXPECT_EQ(services.kinds, (std::vector<std::string>{"combined", "nod"}));
  EXPECT_TRUE(capture->ContainsText("Request to send on the hour."));
  // The services object is local, so the global pointer is cleared before it goes. The settings
  // are reset here because the fixture does not do it, and later tests would otherwise run with
  // the server link on.
  DaemonServices::Install(nullptr);
  SystemSettingXmlManager::ResetForTest();
}

}  // namespace
}  // namespace velk
