// The latest values of one device: lookups by branch number and value id, the lists handed out
// and the texts the values share.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicedef/MeasurementDevice.h"

namespace velk {
namespace {

std::shared_ptr<MeasurementValue> Value(const std::string& branch, const std::string& id,
                                        const std::string& unit = "W") {
  return std::make_shared<MeasurementValue>("0101", branch, id, unit);
}

TEST(MeasurementDeviceTest, LookupsFollowTheOrderValuesWereAdded) {
  MeasurementDevice device("0101");
  const auto first = Value("01", "111202");
  const auto second = Value("02", "111202");
  const auto again = Value("01", "111202");
  const auto other = Value("01", "101100");
  device.AddValue(nullptr);
  for (const auto& value : {first, second, again, other}) device.AddValue(value);

  // The last value added under a key is the one found; all of them are listed, oldest first.
  EXPECT_EQ(device.GetValue("01", "111202"), again);
  EXPECT_EQ(device.GetValue("02", "111202"), second);
  EXPECT_EQ(device.GetValue("03", "111202"), nullptr);
  EXPECT_EQ(device.GetValue("01", "11120"), nullptr);
  const auto listed = device.GetValues("01", "111202");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(*listed, (MeasurementDevice::ValueList{first, again}));
  EXPECT_EQ(device.GetValues("02", "101100"), nullptr);

  // By value id: every branch, renamed to the name asked for.
  const auto byId = device.GetValuesByValueId("111202", "Output power");
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(*byId, (MeasurementDevice::ValueList{first, second, again}));
  for (const auto& value : *byId) EXPECT_EQ(value->GetDisplayName(), "Output power");
  EXPECT_EQ(other->GetDisplayName(), "");
  EXPECT_EQ(device.GetValuesByValueId("999999", "none"), nullptr);

  const auto map = device.GetValueIdMap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.at("111202"), (MeasurementDevice::ValueList{first, second, again}));
  EXPECT_EQ(*map.at("101100"), MeasurementDevice::ValueList{other});
}

TEST(MeasurementDeviceTest, ValuesKeepTheirTextsApart) {
  // Texts are kept once for all values; each value still answers its own.
  const auto a = std::make_shared<MeasurementValue>("0101", "00", "101100", "V");
  const auto b = std::make_shared<MeasurementValue>("0102", "03", "101100", "kWh");
  EXPECT_EQ(a->GetPhysicalId(), "0101");
  EXPECT_EQ(a->GetBranchNo(), "01");
  EXPECT_EQ(a->GetValueId(), "101100");
  EXPECT_EQ(a->GetUnit(), "V");
  EXPECT_EQ(b->GetPhysicalId(), "0102");
  EXPECT_EQ(b->GetBranchNo(), "03");
  EXPECT_EQ(b->GetUnit(), "kWh");
  EXPECT_EQ(&a->GetValueId(), &b->GetValueId());
}

}  // namespace
}  // namespace velk
