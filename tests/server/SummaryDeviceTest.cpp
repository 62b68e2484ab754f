#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "server/SummaryChannel.h"
#include "server/SummaryData.h"
#include "server/SummaryDevice.h"
#include "server/SummaryManager.h"

namespace velk {
namespace {

// A sample reaches the value's latest-value entry: its time, its real value and the VRM fields
// (exponent 3 for averages, the scale for last values).
TEST(SummaryDeviceTest, SamplesUpdateTheLatestValueEntry) {
  auto latest = std::make_shared<MeasurementDevice>("PCS-1");
  auto power = std::make_shared<MeasurementValue>("0101", "01", "101100", "w");
  auto energy = std::make_shared<MeasurementValue>("0101", "01", "303202", "kwh");
  latest->AddValue(power);
  latest->AddValue(energy);
  SummaryDevice device("0101");
  const auto time = TimeStamp::CreateFromDateTimeString("2024-08-01 10:00:00");
  device.AddValue(time, "01", "101100", 15000, 1, "w", latest, 7);
  device.AddValue(time, "01", "101100", 25000, 1, "w", latest, 7);
  device.AddValue(time, "01", "303202", 12345, 1, "kwh", latest, 7);
  // A value without an entry and an empty id are summarised alone or ignored.
  device.AddValue(time, "02", "101100", 1, 0, "w", latest, 7);
  device.AddValue(time, "01", "", 1, 0, "w", latest, 7);

  EXPECT_DOUBLE_EQ(power->GetValue(), 2500.0);
  ASSERT_TRUE(power->GetTime());
  EXPECT_EQ(power->GetTime()->ToString(), "2024-08-01 10:00:00");
  const auto vrm = power->GetVrmSnapshot();
  EXPECT_EQ(vrm.device_id, 7);
  EXPECT_EQ(vrm.scale, 3);
  EXPECT_DOUBLE_EQ(vrm.value, 2500000.0);
  EXPECT_FALSE(vrm.written);
  EXPECT_EQ(energy->GetVrmScale(), 1);
  EXPECT_DOUBLE_EQ(energy->GetVrmValue(), 12345.0);

  const auto table = device.GetTable();
  ASSERT_EQ(table.size(), 3u);
  const auto& average = table.at("10110001");
  EXPECT_EQ(average->GetKind(), 1);
  EXPECT_EQ(average->GetSampleCount(), 2);
  EXPECT_DOUBLE_EQ(average->GetAccumulator(), 4000.0);
  EXPECT_EQ(SummaryData::KindOf("114202"), 4);
  EXPECT_EQ(SummaryData::KindOf("10A4"), 0);
  EXPECT_EQ(SummaryData::KindOf("10"), 0);
}

// Each sample lands on its own value whatever order a poll delivers them in, and a value that
// left the table with the period starts again in the next one.
TEST(SummaryDeviceTest, SamplesFindTheirValueInAnyOrderAndAfterAPeriod) {
  SummaryDevice device("0101");
  const auto time = TimeStamp::CreateFromDateTimeString("2024-08-01 10:00:00");
  struct Sample {
    const char* branch;
    const char* id;
    double value;
  };
  const std::vector<std::vector<Sample>> polls = {
      {{"01", "101100", 10}, {"02", "101100", 20}, {"01", "111100", 30}},
      {{"01", "101100", 10}, {"02", "101100", 20}, {"01", "111100", 30}},
      // Out of order, one value missing, one repeated.
      {{"01", "111100", 30}, {"01", "101100", 10}, {"01", "101100", 10}},
      {{"02", "101100", 20}, {"01", "101100", 10}, {"01", "111100", 30}},
  };
  for (const auto& poll : polls) {
    for (const Sample& s : poll) device.AddValue(time, s.branch, s.id, s.value, 0, "w", nullptr, 7);
  }
  auto check = [&](const SummaryDevice::Table& table, const char* key, int count, double sum) {
    SCOPED_TRACE(key);
    ASSERT_EQ(table.count(key), 1u);
    EXPECT_EQ(table.at(key)->GetSampleCount(), count);
    EXPECT_DOUBLE_EQ(table.at(key)->GetAccumulator(), sum);
  };
  const auto first = device.TakeSummaryTable();
  ASSERT_EQ(first.size(), 3u);
  check(first, "10110001", 5, 50.0);
  check(first, "10110002", 3, 60.0);
  check(first, "11110001", 4, 120.0);
  EXPECT_EQ(device.GetValueCount(), 0u);

  for (const Sample& s : polls[0])
    device.AddValue(time, s.branch, s.id, s.value, 0, "w", nullptr, 7);
  const auto second = device.GetTable();
  ASSERT_EQ(second.size(), 3u);
  check(second, "10110001", 1, 10.0);
  check(second, "10110002", 1, 20.0);
  check(second, "11110001", 1, 30.0);
}

// Every sample of an id without a kind updates its latest value, scaled by the scale it comes
// with, in any order among summarised values and after the period ended; it never gets a row.
TEST(SummaryDeviceTest, IdWithoutKindKeepsItsLatestValueButNoSummary) {
  auto latest = std::make_shared<MeasurementDevice>("PCS-1");
  auto status = std::make_shared<MeasurementValue>("0101", "01", "STX", "");
  latest->AddValue(status);
  SummaryDevice device("0101");
  struct Poll {
    std::vector<std::string> ids;
    double raw;
    int32_t scale;
    bool endsPeriod;
    double expected;
  };
  const std::vector<Poll> polls = {
      {{"101100", "STX"}, 42, 1, false, 4.2},
      {{"101100", "STX"}, 50, 1, false, 5.0},
      {{"STX", "101100"}, 7, 0, true, 7.0},
      {{"101100", "STX"}, 9, 2, false, 0.09},
  };
  int second = 0;
  for (const Poll& poll : polls) {
    SCOPED_TRACE(second);
    const auto time =
        TimeStamp::CreateFromDateTimeString("2024-08-01 10:00:0" + std::to_string(second++));
    for (const std::string& id : poll.ids) {
      device.AddValue(time, "01", id, poll.raw, poll.scale, "", latest, 7);
    }
    EXPECT_DOUBLE_EQ(status->GetValue(), poll.expected);
    ASSERT_TRUE(status->GetTime());
    EXPECT_EQ(*status->GetTime(), *time);
    const auto table = poll.endsPeriod ? device.TakeSummaryTable() : device.GetTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.count("10110001"), 1u);
  }
}

TEST(SummaryDeviceTest, ChannelsCollectDevicesAndRegister) {
  auto channel = std::make_shared<SummaryChannel>(1);
  channel->AddDevice(std::make_shared<SummaryDevice>("0101"));
  channel->AddDevice(nullptr);
  EXPECT_EQ(channel->GetDevices().size(), 1u);
  const size_t before = SummaryManager::GetInstance()->GetChannels().size();
  SummaryManager::GetInstance()->AddChannel(channel);
  SummaryManager::GetInstance()->AddChannel(nullptr);
  EXPECT_EQ(SummaryManager::GetInstance()->GetChannels().size(), before + 1);
}

}  // namespace
}  // namespace velk
