// The device list: list parsing, the device key, and the device-info map with its tie-breaks.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataDeviceList.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using test::XmlTreeFromText;

// Checks how the text of a deviceList block turns into per-kind lists of records and into one map
// of RS-485 devices. Most tests build XML from small pieces, parse it, and then read the lists or
// look a device up by its four-digit key. The lists keep what the document holds, while the map
// takes only devices with a channel and an address and keeps one record per key. Two parameterised
// suites cover the points where that map differs from the lists: shared keys, and time-outs too
// large for 16 bits.
std::unique_ptr<const XmlDataDeviceList> ParseDevices(const std::string& body) {
  // The tree is a temporary that dies at the end of this statement, so callers read the returned
  // record after its tree is gone.
  return XmlDataDeviceList::Parse(*XmlTreeFromText("<deviceList>" + body + "</deviceList>"));
}

// Builds the two elements that the device key is made from: Comm(2, 3) places a device at key
// 0203.
std::string Comm(int channel, int address, const std::string& extra = "") {
  return "<rs485Interface>" + std::to_string(channel) + "</rs485Interface><communicationAddress>" +
         std::to_string(address) + "</communicationAddress>" + extra;
}

TEST(DeviceKeyTest, TwoDigitsZeroPadded) {
  struct Case {
    int channel;
    int address;
    std::string key;
  };
  // Two digits is a minimum width, not a cut: channel 100 keeps its three digits and gives 10005,
  // while 1 and 5 are padded to 0105. Zero is an ordinary value and gives 0000.
  for (const Case& c :
       {Case{1, 5, "0105"}, Case{12, 31, "1231"}, Case{100, 5, "10005"}, Case{0, 0, "0000"}}) {
    EXPECT_EQ(XmlDataDeviceList::MakeDeviceKey(c.channel, c.address), c.key);
  }
}

TEST(DeviceListTest, EmptyBlockGivesNullListsAndEmptyMap) {
  auto devices = ParseDevices("");
  ASSERT_TRUE(devices);
  // An absent list element leaves its pointer null, not pointing to an empty list, so code must
  // test the pointer before it touches entries_.
  EXPECT_FALSE(devices->pcs_list_);
  EXPECT_FALSE(devices->subdevice_list_);
  EXPECT_FALSE(devices->string_sensor_list_);
  EXPECT_FALSE(devices->weather_sensor_list_);
  EXPECT_FALSE(devices->electricity_meter_list_);
  EXPECT_FALSE(devices->pulse_electricity_meter_list_);
  EXPECT_FALSE(devices->eco_cute_device_list_);
  EXPECT_FALSE(devices->storage_battery_device_list_);
  EXPECT_FALSE(devices->smart_meter_device_list_);
  EXPECT_FALSE(devices->house_hold_solar_power_generation_device_list_);
  EXPECT_TRUE(devices->device_info_map_.empty());
}

TEST(DeviceListTest, NameMustMatchExactly) {
  // The names differ by case, by one extra letter or entirely. A null result for a foreign name is
  // what lets a caller offer the same block to several parsers in turn.
  for (const char* name : {"DeviceList", "devicelist", "deviceLists", "channelList"}) {
    EXPECT_FALSE(XmlDataDeviceList::Parse(*XmlTreeFromText(std::string("<") + name + "/>")))
        << name;
  }
}

TEST(DeviceListTest, PcsWithoutGeneralStaysInListWithoutRecord) {
  // The channel and address of a PCS sit in its pcsGeneral element. Without it there is nothing to
  // build a key from, so the PCS is listed but not mapped; the unknown sibling is skipped.
  auto devices = ParseDevices("<pcsList><pcs pcsName=\"a\"/><other/></pcsList>");
  ASSERT_TRUE(devices->pcs_list_);
  ASSERT_EQ(devices->pcs_list_->entries_.size(), 1u);
  EXPECT_TRUE(devices->device_info_map_.empty());
}

TEST(DeviceListTest, SecondListElementReplacesTheFirst) {
  auto devices = ParseDevices(
      "<pcsList><pcs pcsName=\"a\"/><pcs pcsName=\"b\"/></pcsList>"
      "<pcsList><pcs pcsName=\"c\"/></pcsList>");
  // One entry, not three: a repeated list element replaces the earlier list and is not merged with
  // it.
  ASSERT_EQ(devices->pcs_list_->entries_.size(), 1u);
  EXPECT_EQ(devices->pcs_list_->entries_[0]->pcs_name_, "c");
}

TEST(DeviceListTest, MeterWithoutAlternateSettingsGivesNoRecord) {
  // A meter takes its channel and address from alternatePcsSettings, so this one has no key.
  auto devices = ParseDevices(
      "<electricityMeterList><electricityMeter meterName=\"m\"/><junk/></electricityMeterList>");
  ASSERT_EQ(devices->electricity_meter_list_->entries_.size(), 1u);
  EXPECT_TRUE(devices->device_info_map_.empty());
}

// Tie-breaks: the kinds are visited PCS, string, weather, meter, pulse meter; within a kind in
// document order; the last visited device wins a shared key.
struct TieCase {
  // Becomes part of the generated test name, so it must be unique in the suite and hold only
  // letters, digits or underscores.
  std::string name;
  // The devices in it must sit at channel 2, address 3, because the test looks up 0203 and expects
  // a single record.
  std::string body;
  // Tells which device won, so the devices of one case need different time-outs.
  int32_t expectedTimeout;
};

class DeviceInfoTieTest : public ::testing::TestWithParam<TieCase> {};

TEST_P(DeviceInfoTieTest, LaterDeviceWins) {
  auto devices = ParseDevices(GetParam().body);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->device_info_map_.size(), 1u);
  auto info = devices->FindDeviceInfo("0203");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->timeout_, GetParam().expectedTimeout);
}

// In StringSensorThenMeter the meter stands first in the document, yet its 30 wins over 40 because
// meters are visited after string sensors. TwoWeatherSensors and TwoPcs stay within one kind, so
// the later element wins with 20 and 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceInfoTieTest,
    ::testing::Values(
        TieCase{"PcsThenPulseMeter",
                // The pulse list stands first in the document but is visited last.
                "<pulseElectricityMeterList><pulseElectricityMeter>" + Comm(2, 3) +
                    "<timeout>2</timeout></pulseElectricityMeter></pulseElectricityMeterList>"
                    "<pcsList><pcs><pcsGeneral>" +
                    Comm(2, 3) + "<timeout>1</timeout></pcsGeneral></pcs></pcsList>",
                2},
        TieCase{"TwoWeatherSensors",
                "<weatherSensorList><weatherSensor>" + Comm(2, 3) +
                    "<timeout>10</timeout></weatherSensor><weatherSensor>" + Comm(2, 3) +
                    "<timeout>20</timeout></weatherSensor></weatherSensorList>",
                20},
        TieCase{"StringSensorThenMeter",
                "<electricityMeterList><electricityMeter><alternatePcsSettings>" + Comm(2, 3) +
                    "<timeout>30</timeout></alternatePcsSettings></electricityMeter>"
                    "</electricityMeterList><stringSensorList><stringSensor>" +
                    Comm(2, 3) + "<timeout>40</timeout></stringSensor></stringSensorList>",
                30},
        TieCase{"TwoPcs",
                "<pcsList><pcs><pcsGeneral>" + Comm(2, 3) +
                    "<timeout>5</timeout></pcsGeneral></pcs><pcs><pcsGeneral>" + Comm(2, 3) +
                    "<timeout>6</timeout></pcsGeneral></pcs></pcsList>",
                6}),
    [](const ::testing::TestParamInfo<TieCase>& info) { return info.param.name; });

TEST(DeviceListTest, BothSensorsStayInTheirListOnASharedKey) {
  auto devices = ParseDevices("<weatherSensorList><weatherSensor sensorName=\"a\">" + Comm(2, 3) +
                              "</weatherSensor><weatherSensor sensorName=\"b\">" + Comm(2, 3) +
                              "</weatherSensor></weatherSensorList>");
  // A shared key costs the earlier sensor its map record only; both remain as list entries.
  EXPECT_EQ(devices->weather_sensor_list_->entries_.size(), 2u);
  EXPECT_EQ(devices->device_info_map_.size(), 1u);
}

TEST(DeviceListTest, MeterRecordCarriesTransformersPcsRecordDefaults) {
  auto devices =
      ParseDevices("<electricityMeterList><electricityMeter><alternatePcsSettings>" + Comm(1, 1) +
                   "<deviceVt1>6600</deviceVt1><deviceCt2>200</deviceCt2></alternatePcsSettings>"
                   "</electricityMeter></electricityMeterList>"
                   "<pcsList><pcs><pcsGeneral>" +
                   Comm(1, 2) + "</pcsGeneral></pcs></pcsList>");
  auto meter = devices->FindDeviceInfo("0101");
  ASSERT_TRUE(meter);
  // Only Vt1 and Ct2 are given, so Vt2 shows the fallback of 110 beside a value read from the
  // file.
  EXPECT_EQ(meter->device_vt1_, 6600);
  EXPECT_EQ(meter->device_vt2_, 110);
  EXPECT_EQ(meter->device_ct2_, 200);
  auto pcs = devices->FindDeviceInfo("0102");
  ASSERT_TRUE(pcs);
  // A PCS block names no transformers here, so its record carries the defaults: 110 for both
  // voltages and 5 for both currents.
  EXPECT_EQ(pcs->device_vt1_, 110);
  EXPECT_EQ(pcs->device_vt2_, 110);
  EXPECT_EQ(pcs->device_ct1_, 5);
  EXPECT_EQ(pcs->device_ct2_, 5);
}

TEST(DeviceListTest, FindNeverInserts) {
  auto devices =
      ParseDevices("<pcsList><pcs><pcsGeneral>" + Comm(1, 1) + "</pcsGeneral></pcs></pcsList>");
  // A lookup through the map's operator[] would add an empty record for an unknown key; the size
  // check below would then see more than one.
  EXPECT_FALSE(devices->FindDeviceInfo("0999"));
  EXPECT_FALSE(devices->FindDeviceInfo(""));
  EXPECT_EQ(devices->device_info_map_.size(), 1u);
}

TEST(DeviceListTest, DevicesWithoutRs485GiveNoRecord) {
  auto devices = ParseDevices(
      "<subDeviceList><subDevice no=\"1\"/></subDeviceList>"
      "<ecoCuteDeviceList><ecoCuteDevice><communicationAddress>1</communicationAddress>"
      "</ecoCuteDevice><smartMeterDevice/></ecoCuteDeviceList>"
      "<houseHoldSolarPowerGenerationDeviceList><houseHoldSolarPowerGenerationDevice/>"
      "</houseHoldSolarPowerGenerationDeviceList>");
  EXPECT_EQ(devices->subdevice_list_->entries_.size(), 1u);
  // The eco cute entry has an address but no RS-485 interface, which is not enough for a map
  // record. The smartMeterDevice inside this list is not counted.
  EXPECT_EQ(devices->eco_cute_device_list_->entries_.size(), 1u);
  EXPECT_EQ(devices->house_hold_solar_power_generation_device_list_->entries_.size(), 1u);
  EXPECT_TRUE(devices->device_info_map_.empty());
}

TEST(DeviceListTest, EchonetListTakesOnlyItsOwnEntryName) {
  // The second argument is the list name to accept. It also decides which child name counts as an
  // entry, so the ecoCuteDevice here is passed over.
  auto battery = XmlDataEchonetDeviceList::Parse(
      *XmlTreeFromText("<storageBatteryDeviceList><storageBatteryDevice/><ecoCuteDevice/>"
                       "</storageBatteryDeviceList>"),
      "storageBatteryDeviceList");
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->entries_.size(), 1u);
  EXPECT_FALSE(XmlDataEchonetDeviceList::Parse(*XmlTreeFromText("<storageBatteryDeviceList/>"),
                                               "smartMeterDeviceList"));
}

// The polling subsystem keeps the reply time-out in 16 bits: a larger time-out, which the entry
// accepts up to 99999, is clamped in the record it takes over instead of wrapping there.
struct PollingTimeoutCase {
  // Kept as text because the same characters go into the XML and into the expected log line.
  std::string timeout;
  int32_t expected;
  bool logged;
};

class PollingTimeoutTest : public ::testing::TestWithParam<PollingTimeoutCase> {};

TEST_P(PollingTimeoutTest, ClampedTo16Bits) {
  const auto& c = GetParam();
  // Must be opened before the parse to catch what is logged during it.
  ScopedLogCapture log;
  auto devices = ParseDevices("<pcsList><pcs><pcsGeneral>" + Comm(3, 4) + "<timeout>" + c.timeout +
                              "</timeout></pcsGeneral></pcs></pcsList>");
  // The entry keeps what the file says.
  EXPECT_EQ(devices->pcs_list_->entries_[0]->pcs_general_->timeout_,
            static_cast<uint32_t>(std::stoul(c.timeout)));
  auto info = devices->FindDeviceInfo("0304");
  ASSERT_TRUE(info);
  // Cut to 16 bits, 65536 would turn into 0 and 99999 into 34463; both must come out as 65535.
  EXPECT_EQ(info->timeout_, c.expected);
  // Compares with the flag instead of expecting true, so the cases within the limit also prove
  // that no warning is written.
  EXPECT_EQ(log->Contains(kLogLevelW, "XmlDatDevList",
                          "timeout_ value is over 65535. set 65535 key:0304 timeout:" + c.timeout),
            c.logged);
}

// 65535 and 65536 stand on either side of the limit: the first passes unchanged and unlogged, the
// second is clamped and logged.
INSTANTIATE_TEST_SUITE_P(Cases, PollingTimeoutTest,
                         ::testing::Values(PollingTimeoutCase{"65535", 65535, false},
                                           PollingTimeoutCase{"65536", 65535, true},
                                           PollingTimeoutCase{"99999", 65535, true},
                                           PollingTimeoutCase{"1000", 1000, false}),
                         [](const ::testing::TestParamInfo<PollingTimeoutTest::ParamType>& info) {
                           const auto& p = info.param;
                           return test::CaseName(info.index, {std::string(p.timeout)});
                         });

}  // namespace
}  // namespace velk
