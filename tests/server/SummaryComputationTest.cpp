/*
 * Checks how samples fed to a SummaryDevice become rows in the measurement-log cache. A test adds
 * samples with AddValue, closes a period with SummarizeAt and reads the outcome through Rows. The
 * third character of a value id picks the kind of summary, such as an average, a last value or a
 * counter. A counter differs from the others: its row is written with a zero first and filled in
 * when a later sample shows how fast the counter moved. The database and the manager are
 * singletons, so the fixture resets both around every test.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "server/SummaryChannel.h"
#include "server/SummaryData.h"
#include "server/SummaryDevice.h"
#include "server/SummaryManager.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

// A common id joins the device's "0101", the branch "01" and the value id "114202". The device's
// own table puts the value id first, so the same counter is "11420201" there.
const std::string kCounter = "010101114202";

std::shared_ptr<TimeStamp> At(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text);
}

class SummaryComputationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    store_->ResetForTest();
    SummaryManager::GetInstance()->ResetForTest();
  }
  void TearDown() override {
    store_->ResetForTest();
    SummaryManager::GetInstance()->ResetForTest();
  }
  // The cached rows by "commonId@time".
  std::map<std::string, std::shared_ptr<MeasurementLogDataInfo>> Rows() {
    // Rows with the same id and time fall into one entry, so the size checks below count distinct
    // keys. The map is a snapshot: call this again after anything that may add or rewrite rows.
    std::map<std::string, std::shared_ptr<MeasurementLogDataInfo>> rows;
    for (const auto& row : store_->GetMeasurementLogDataListCache()) {
      rows[row->common_id_ + "@" + row->time_] = row;
    }
    return rows;
  }

  // Must be declared before scoped_clock_, which is built from it: members are initialised in
  // declaration order. The samples and summaries below carry explicit times later than this start.
  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(At("2024-08-01 10:00:00")->GetTimestamp()->epochMicroseconds());
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  // Not owned. TearDown runs before the members are destroyed, so the store is reset while the
  // test's clock and root still exist.
  SummaryDatabase* store_ = SummaryDatabase::GetInstance();
};

// One input and its expected row. The samples are raw numbers with `scale` decimals, so 15 at
// scale 1 means 1.5; `value` and `fs` are what the row must hold.
struct KindCase {
  const char* name;
  const char* valueId;
  const char* unit;
  int scale;
  std::vector<double> samples;
  double value;
  int fs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KindCase. It makes a failure show the case name instead of the raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SummaryKindTest : public SummaryComputationTest,
                        public ::testing::WithParamInterface<KindCase> {};

// One row per value at the summary time, in stored form: value / 10^fs is the real value.
TEST_P(SummaryKindTest, RowHoldsTheSummaryInStoredForm) {
  const KindCase& c = GetParam();
  SummaryDevice device("0101");
  // The samples share one instant, so the expected average is the plain mean of the samples and
  // not weighted by time: 1000, 2000 and 3000 give 2000.
  for (double sample : c.samples) {
    device.AddValue(At("2024-08-01 10:01:00"), "01", c.valueId, sample, c.scale, c.unit, nullptr,
                    7);
  }
  device.SummarizeAt(At("2024-08-01 10:05:00"));
  auto rows = Rows();
  // Has to be fatal, because begin() of an empty map must not be dereferenced below.
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows.begin()->second;
  EXPECT_EQ(row->common_id_, std::string("010101") + c.valueId);
  EXPECT_NEAR(row->value_, c.value, 1e-6);
  EXPECT_EQ(row->fs_, c.fs);
  EXPECT_EQ(row->device_id_, 7);
}

// Averages are stored in kW with three decimals: 2000 W is 2 kW and is stored as 2000 with fs 3,
// and 1.5 and 2.5 kW give the same row. Last values keep their own scale, so 12345 with fs 1 is
// 1234.5, while 2 MW becomes 2000 kW with fs 0. The case names become test names and must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SummaryKindTest,
    ::testing::Values(KindCase{"AverageOfWatts", "101100", "w", 0, {1000, 2000, 3000}, 2000, 3},
                      KindCase{"AverageOfKw", "111202", "kw", 1, {15, 25}, 2000, 3},
                      KindCase{"LastValueUnconverted", "303202", "kwh", 1, {100, 12345}, 12345, 1},
                      KindCase{"LastValueKind5Mw", "505202", "mw", 0, {2}, 2000, 0},
                      KindCase{"Kind2WritesZero", "102100", "w", 0, {5}, 0, 0},
                      KindCase{"DigitWithoutKindWritesZero", "109100", "w", 0, {5}, 0, 0}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The counter's amount is interpolated between the samples around each boundary: one full
// period at most per pending time, the rest carried to the following summary.
TEST_F(SummaryComputationTest, CounterResolvesPendingTimesAndCarriesTheRest) {
  SummaryDevice device("0101");
  device.AddValue(At("2024-08-01 10:03:00"), "01", "114202", 1000, 0, "kwh", nullptr, 7);
  device.SummarizeAt(At("2024-08-01 10:05:00"));
  // No second sample has come yet, so both summary times are now pending and hold placeholder
  // rows.
  device.SummarizeAt(At("2024-08-01 10:10:00"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(kCounter + "@2024-08-01 10:05:00")->value_, 0.0);
  EXPECT_EQ(rows.at(kCounter + "@2024-08-01 10:05:00")->fs_, 0);

  // The counter rose by 160 in the 8 minutes since 10:03, which is 20 a minute. The 2 minutes to
  // 10:05 get 40 and the 5 minutes to 10:10 get 100, stored times 1000 with fs 3. The last
  // minute's 20 belongs to neither.
  device.AddValue(At("2024-08-01 10:11:00"), "01", "114202", 1160, 0, "kwh", nullptr, 7);
  rows = Rows();
  EXPECT_DOUBLE_EQ(rows.at(kCounter + "@2024-08-01 10:05:00")->value_, 40000.0);
  EXPECT_EQ(rows.at(kCounter + "@2024-08-01 10:05:00")->fs_, 3);
  EXPECT_DOUBLE_EQ(rows.at(kCounter + "@2024-08-01 10:10:00")->value_, 100000.0);

  // The 20 carried from 10:10 to 10:11 joins the next period's amount.
  device.SummarizeAt(At("2024-08-01 10:15:00"));
  // The reading has not moved since 10:11, so the 20000 can come only from the carried 20.
  device.AddValue(At("2024-08-01 10:15:00"), "01", "114202", 1160, 0, "kwh", nullptr, 7);
  rows = Rows();
  EXPECT_DOUBLE_EQ(rows.at(kCounter + "@2024-08-01 10:15:00")->value_, 20000.0);
}

TEST_F(SummaryComputationTest, FallingCounterWritesANegativeAmount) {
  SummaryDevice device("0101");
  device.AddValue(At("2024-08-01 10:04:00"), "01", "114202", 5000, 0, "kwh", nullptr, 7);
  device.SummarizeAt(At("2024-08-01 10:05:00"));
  // The fall of 4900 over 2 minutes is 2450 a minute, and one of those minutes lies before 10:05.
  // The amount is neither clamped to zero nor taken as a counter restart.
  device.AddValue(At("2024-08-01 10:06:00"), "01", "114202", 100, 0, "kwh", nullptr, 7);
  const auto rows = Rows();
  EXPECT_LT(rows.at(kCounter + "@2024-08-01 10:05:00")->value_, 0.0);
  EXPECT_DOUBLE_EQ(rows.at(kCounter + "@2024-08-01 10:05:00")->value_, -2450000.0);
}

// A second sample at the same instant cannot give a rate: the pending time waits for a sample
// after time has passed instead of keeping its placeholder for good.
TEST_F(SummaryComputationTest, CounterWithoutElapsedTimeKeepsItsPendingTimes) {
  SummaryDevice device("0101");
  device.AddValue(At("2024-08-01 10:04:00"), "01", "114202", 1000, 0, "kwh", nullptr, 7);
  device.SummarizeAt(At("2024-08-01 10:05:00"));
  device.AddValue(At("2024-08-01 10:04:00"), "01", "114202", 1000, 0, "kwh", nullptr, 7);
  // The returned map is used again after the next sample, so this test relies on its entries being
  // the device's own objects and not copies.
  auto table = device.GetTable();
  ASSERT_EQ(table.count("11420201"), 1u);
  EXPECT_EQ(table.at("11420201")->GetPendingCount(), 1u);
  // 200 over the 2 minutes since 10:04 puts 100 before 10:05, stored as 100000.
  device.AddValue(At("2024-08-01 10:06:00"), "01", "114202", 1200, 0, "kwh", nullptr, 7);
  EXPECT_EQ(table.at("11420201")->GetPendingCount(), 0u);
  EXPECT_DOUBLE_EQ(Rows().at(kCounter + "@2024-08-01 10:05:00")->value_, 100000.0);
}

// Values of one period start afresh after its summary; counters stay for the device's life.
TEST_F(SummaryComputationTest, SummaryTakesPeriodValuesAndKeepsCounters) {
  SummaryDevice device("0101");
  device.AddValue(At("2024-08-01 10:01:00"), "01", "101100", 1000, 0, "w", nullptr, 7);
  device.AddValue(At("2024-08-01 10:01:00"), "01", "114202", 1000, 0, "kwh", nullptr, 7);
  // Ids without a kind digit are not summarised.
  device.AddValue(At("2024-08-01 10:01:00"), "01", "10", 1, 0, "w", nullptr, 7);
  device.AddValue(At("2024-08-01 10:01:00"), "01", "10A100", 1, 0, "w", nullptr, 7);
  // Of the four ids only the average and the counter enter the table. "10" is too short to have a
  // third character, and "10A100" has a letter there.
  EXPECT_EQ(device.GetTable().size(), 2u);
  device.SummarizeAt(At("2024-08-01 10:05:00"));
  const auto left = device.GetTable();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, "11420201");
  // One row is the average, the other the counter's placeholder for 10:05.
  EXPECT_EQ(Rows().size(), 2u);
}

// A value sampled again after its summary starts from nothing and takes the new sample's scale
// and device; one left unsampled for a period writes no row for it and starts afresh later.
TEST_F(SummaryComputationTest, ValueSampledAfterItsSummaryStartsAFreshPeriod) {
  SummaryDevice device("0101");
  device.AddValue(At("2024-08-01 10:01:00"), "01", "101100", 1000, 0, "w", nullptr, 7);
  device.AddValue(At("2024-08-01 10:02:00"), "01", "101100", 3000, 0, "w", nullptr, 7);
  device.AddValue(At("2024-08-01 10:02:00"), "01", "303202", 100, 0, "kwh", nullptr, 7);
  device.SummarizeAt(At("2024-08-01 10:05:00"));
  // 50 at scale 1 is 5 W, or 0.005 kW, which is stored as 5. A leftover of the first period's 1000
  // and 3000 would show in this average.
  device.AddValue(At("2024-08-01 10:06:00"), "01", "101100", 50, 1, "w", nullptr, 8);
  device.SummarizeAt(At("2024-08-01 10:10:00"));
  device.SummarizeAt(At("2024-08-01 10:15:00"));
  device.AddValue(At("2024-08-01 10:16:00"), "01", "303202", 7, 0, "kwh", nullptr, 9);
  device.SummarizeAt(At("2024-08-01 10:20:00"));

  const auto rows = Rows();
  // Two rows for each id: the average at 10:05 and 10:10, the last value at 10:05 and 10:20. The
  // summary at 10:15 finds nothing to write.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_DOUBLE_EQ(rows.at("010101101100@2024-08-01 10:05:00")->value_, 2000.0);
  const auto& second = rows.at("010101101100@2024-08-01 10:10:00");
  EXPECT_DOUBLE_EQ(second->value_, 5.0);
  EXPECT_EQ(second->device_id_, 8);
  EXPECT_DOUBLE_EQ(rows.at("010101303202@2024-08-01 10:05:00")->value_, 100.0);
  const auto& later = rows.at("010101303202@2024-08-01 10:20:00");
  EXPECT_DOUBLE_EQ(later->value_, 7.0);
  EXPECT_EQ(later->device_id_, 9);
  EXPECT_EQ(device.GetTable().size(), 0u);
}

// Restored values fill only what the device has not sampled itself.
TEST_F(SummaryComputationTest, BackupTakesOnlyMissingValuesOfTheDevice) {
  auto device = std::make_shared<SummaryDevice>("0101");
  device->AddValue(At("2024-08-01 10:01:00"), "01", "101100", 4000, 0, "w", nullptr, 7);
  std::vector<std::shared_ptr<SummaryData>> restored;
  // The first entry clashes with the value the device already sampled, the second is missing from
  // the device, and the third belongs to a device that is not in the channel.
  for (const auto& [pid, id, raw] : std::vector<std::tuple<std::string, std::string, double>>{
           {"0101", "101100", 1000}, {"0101", "303202", 55}, {"0202", "303202", 66}}) {
    auto data = std::make_shared<SummaryData>(pid, "01", id, 0, "kwh", nullptr, 7);
    data->AddSample(At("2024-08-01 10:00:30"), raw);
    restored.push_back(data);
  }
  SummaryChannel channel(1);
  channel.AddDevice(device);
  // Has to come after the device's own sample and before the summary. The device's 4000 wins over
  // the restored 1000, and the restored 55 is summarised as if it had been sampled.
  channel.BackupSummaryData(restored);
  channel.SummarizeAt(At("2024-08-01 10:05:00"));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows.at("010101101100@2024-08-01 10:05:00")->value_, 4000.0);
  EXPECT_DOUBLE_EQ(rows.at("010101303202@2024-08-01 10:05:00")->value_, 55.0);
}

}  // namespace
}  // namespace velk
