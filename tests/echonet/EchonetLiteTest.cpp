// Discovery and property access against the echonet-lite node, and the reading of answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/LoggerLog.h"
#include "echonet/EchonetLite.h"
#include "echonet/ElHostSteps.h"
#include "echonet/FrameBytes.h"
#include "echonet/HostPeerTest.h"

namespace velk {
namespace {

using test::InBuffer;
using DeviceInfo = EchonetLite::EchonetDeviceInfo;
using PropertyInfo = EchonetLite::EchonetPropertyInfo;

class EchonetLitePeerTest : public test::HostPeerTest {
 protected:
  // Only the three fields given are set. Whatever else a test finds in the info or in the
  // properties afterwards, such as a serial number or a class code, was filled in by the call
  // under test.
  static std::shared_ptr<DeviceInfo> Device(uint32_t eoj, const std::string& type,
                                            const std::string& maker) {
    auto info = std::make_shared<DeviceInfo>();
    info->eoj_ = eoj;
    info->device_type_ = type;
    info->manufacturer_code_ = maker;
    return info;
  }

  EchonetLite el_;
};

TEST_F(EchonetLitePeerTest, DiscoveryDescribesTheDevicesOfTheNode) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  EchonetLite::DeviceInfoList devices;
  // What talks to the node runs inside AsHost, while the asserts stay outside, where a failure
  // ends the test itself.
  AsHost([&] { devices = el_.DiscoverENDev(); });
  ASSERT_TRUE(devices) << node_.Output();
  // The node profile's own answer describes none.
  ASSERT_EQ(devices->size(), 3u);
  const DeviceInfo& pv = *(*devices)[0];
  const DeviceInfo& battery = *(*devices)[1];
  const DeviceInfo& meter = *(*devices)[2];
  EXPECT_EQ(pv.device_type_, "HouseHoldSolarPowerGeneration");
  EXPECT_EQ(pv.model_, "PV-MODEL-1");
  EXPECT_EQ(pv.serial_, "PV0000000001");
  EXPECT_EQ(pv.version_, "J");
  // In the device info the maker code is written with 0x; the property infos further down carry
  // the same code without it.
  EXPECT_EQ(pv.manufacturer_code_, "0x000C2B");
  // The object code joins three bytes: class group 0x02, class 0x79 and instance 0x01. The two
  // class fields below have to agree with it.
  EXPECT_EQ(pv.eoj_, 0x027901u);
  EXPECT_EQ(pv.class_group_code_, 0x02);
  EXPECT_EQ(pv.class_code_, 0x79);
  // -1 is the value that discovery leaves in the revision.
  EXPECT_EQ(pv.revision_, -1);
  EXPECT_EQ(battery.device_type_, "StorageBattery");
  EXPECT_EQ(battery.eoj_, 0x027D01u);
  EXPECT_EQ(battery.identification_number_, "");  // 12 bytes
  EXPECT_EQ(meter.device_type_, "SmartMeter");
  EXPECT_EQ(meter.serial_, "SMSERIAL0003");
  EXPECT_EQ(meter.manufacturer_code_, "0x000016");
  // All 17 bytes of the number, first byte first, in capital hex digits.
  EXPECT_EQ(meter.identification_number_, "0xFE000C2B0102030405060708090A0B0C0D");
  EXPECT_TRUE(log_->Contains(kLogLevelV, "ENL", "DiscoverENDev : start"));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENL",
                             "DiscoverENDev : Success. DevType = [StorageBattery] Model = "
                             "[BT-MODEL-2] SrllNumber_ = [BTSERIAL0002] IdentificationNo = []"));
}

TEST_F(EchonetLitePeerTest, NoAnswerGivesNothing) {
  // Shortens the wait for an answer, since each of the three calls below runs into it in full.
  el_host_state().wait_ms = 500;
  ASSERT_TRUE(StartNode({"--objects=plant", "--silent"})) << node_.Output();
  AsHost([&] {
    // Silence gives a null pointer and not an empty list, for discovery and for reads alike. A
    // write reports it as 0.
    EXPECT_FALSE(el_.DiscoverENDev());
    EXPECT_FALSE(el_.el_host_read_rt(Device(0x027901, "", ""), {0xE0}));
    EXPECT_EQ(el_.WriteProperty(Device(0x027901, "", ""), 0xE5, "50"), 0);
  });
}

TEST_F(EchonetLitePeerTest, ValuesOfTheSolarUnit) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  // The device is described by hand, so the read does not depend on an earlier discovery.
  const auto pv = Device(0x027901, "HouseHoldSolarPowerGeneration", "0x000C2B");
  EchonetLite::PropertyInfoList power;
  EchonetLite::PropertyInfoList energy;
  EchonetLite::PropertyInfoList missing;
  AsHost([&] {
    power = el_.el_host_read_rt(pv, {0xE0});
    energy = el_.el_host_read_rt(pv, {0xE1});
    // Asks for two properties that have no value, for different reasons, to see which of them
    // still gets an entry.
    missing = el_.el_host_read_rt(pv, {0xB0, 0xE3});
  });
  ASSERT_TRUE(power);
  ASSERT_EQ(power->size(), 1u);
  const PropertyInfo& e0 = *(*power)[0];
  EXPECT_EQ(e0.type_, "uint16");
  EXPECT_EQ(e0.size_, 2);
  EXPECT_EQ(e0.unit_, "W");
  EXPECT_EQ(e0.scale_, 0);
  // The value is 258. The frame carries the high byte first, the stack hands it over with the low
  // byte first, and the text shows the bytes in that order.
  EXPECT_EQ(e0.value_text_, "0201");  // 0x0102 in host order
  ASSERT_TRUE(e0.value_);
  EXPECT_TRUE(e0.value_->Equals(reinterpret_cast<const uint8_t*>("\x02\x01"), 2));
  EXPECT_EQ(e0.eoj_text_, "027901");
  EXPECT_EQ(e0.manufacturer_code_, "000C2B");
  // The test asked for 0xE0 only and gave no serial number, so the read itself also fetches what
  // identifies the device.
  EXPECT_EQ(e0.serial_, "PV0000000001");
  EXPECT_EQ(e0.class_code_, 0x79);
  EXPECT_EQ(e0.epc_, 0xE0);
  EXPECT_EQ(e0.name_, "measured_instantaneous_amount_of_electricity_generated");
  // The read writes into the info it was given: Device() left the class code unset.
  EXPECT_EQ(pv->class_code_, 0x79);

  ASSERT_TRUE(energy);
  ASSERT_EQ(energy->size(), 1u);
  EXPECT_EQ((*energy)[0]->type_, "uint32");
  EXPECT_EQ((*energy)[0]->unit_, "kWh");
  // The scale counts decimal places: with 3, a raw value of 1500 stands for 1.500 kWh.
  EXPECT_EQ((*energy)[0]->scale_, 3);

  // 0xB0 has no descriptor; 0xE3 is described but the unit does not have it.
  ASSERT_TRUE(missing);
  // The two cases differ: a property without a descriptor is dropped and logged, while a described
  // one the unit lacks keeps its entry, with unit and name but without type, size or value.
  // Callers must check value_ before using it.
  ASSERT_EQ(missing->size(), 1u);
  const PropertyInfo& e3 = *(*missing)[0];
  EXPECT_EQ(e3.epc_, 0xE3);
  EXPECT_EQ(e3.type_, "");
  EXPECT_EQ(e3.size_, 0);
  EXPECT_FALSE(e3.value_);
  EXPECT_EQ(e3.unit_, "kWh");
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENL",
                             "<el_host_read_rt>:epc vl chk err  eoj[0x27901]rEpc = [0xb0]"));
}

TEST_F(EchonetLitePeerTest, MeterValuesNeedTheUnitOfTheAnswer) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  const auto meter = Device(0x028801, "SmartMeter", "0x000016");
  EchonetLite::PropertyInfoList alone;
  EchonetLite::PropertyInfoList withUnit;
  AsHost([&] {
    // The scale of a meter reading is known only from 0xE1. Asked for alone, 0xE0 cannot be
    // scaled, and the whole read gives null rather than a value of unknown size.
    alone = el_.el_host_read_rt(meter, {0xE0});
    withUnit = el_.el_host_read_rt(meter, {0xE0, 0xE1});
  });
  EXPECT_FALSE(alone);
  ASSERT_TRUE(withUnit);
  ASSERT_EQ(withUnit->size(), 2u);
  EXPECT_EQ((*withUnit)[0]->type_, "uint32");
  EXPECT_EQ((*withUnit)[0]->scale_, 2);
  EXPECT_EQ((*withUnit)[1]->type_, "char");
  // The unit property is returned as an entry too, and it carries the scale it defines: 2, the
  // same as the reading's.
  EXPECT_EQ((*withUnit)[1]->scale_, 2);
  EXPECT_EQ((*withUnit)[1]->unit_, "kWh");
}

TEST_F(EchonetLitePeerTest, ReadAnsweredTwiceGivesOneList) {
  ASSERT_TRUE(StartNode({"--objects=plant", "--twice"})) << node_.Output();
  EchonetLite::PropertyInfoList values;
  AsHost([&] { values = el_.el_host_read_rt(Device(0x027901, "", ""), {0xE0}); });
  ASSERT_TRUE(values);
  // The second answer must neither add a second entry nor replace the list by an empty one.
  EXPECT_EQ(values->size(), 1u);
}

TEST_F(EchonetLitePeerTest, WritesNeedADevice) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  AsHost([&] {
    EXPECT_EQ(el_.WriteProperty(nullptr, 0xDA, "0x44"), 0);
    // A frame sent by mistake would need a moment to reach the node, so looking at its requests at
    // once would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(RequestsTo("").empty());
    // The same property and value go through once a device is given; 1 is the success that 0 above
    // is told apart from.
    EXPECT_EQ(el_.WriteProperty(Device(0x027D01, "StorageBattery", "0x000C2B"), 0xDA, "0x44"), 1);
  });
  // Both calls stand outside AsHost: without a device or without any property they have to return
  // null before anything is sent.
  EXPECT_FALSE(el_.el_host_read_rt(nullptr, {0xE0}));
  EXPECT_FALSE(el_.el_host_read_rt(Device(0x027901, "", ""), {}));
}

TEST(EchonetLiteFrameTest, DeviceInfoOfAnAnswer) {
  // Two properties: 0x83 with 9 bytes, taken over whole as hex text, and 0x8C with 12 bytes, of
  // which only 41 42 are text. Properties the answer lacks leave their fields empty.
  const auto nine = EchonetLite::DeviceInfoOf(
      InBuffer("1081 0001 027d01 0ef001 72 02 8309 010203040506070809 8c0c 41420000000000000000"
               "0000")
          .data());
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->identification_number_, "0x010203040506070809");
  EXPECT_EQ(nine->model_, "AB");  // ends at the first zero byte
  EXPECT_EQ(nine->manufacturer_code_, "");
  EXPECT_EQ(nine->version_, "");
  // The sender is the node profile, 0ef001. It answers with a list of instances and is no device
  // itself, so it gives no info.
  EXPECT_FALSE(
      EchonetLite::DeviceInfoOf(InBuffer("1081 0001 0ef001 0ef001 72 01 d604 01027901").data()));
  EXPECT_FALSE(EchonetLite::DeviceInfoOf(InBuffer("1081 0001 013001 0ef001 72 01 8000").data()));
  EXPECT_FALSE(EchonetLite::DeviceInfoOf(nullptr));
}

// One answer frame, the properties asked for, and the unit and scale expected for each entry in
// order. Empty units mean that no list at all is expected.
struct ScaleCase {
  std::string name;
  std::string frame;
  std::vector<uint8_t> epcs;
  std::vector<std::string> units;
  std::vector<int> scales;
};

TEST(EchonetLiteFrameTest, UnitsAndScales) {
  // A scale s means raw value times 10 to the power of -s. The battery's 0xE0 is 0x0A with scale
  // 1, so 1.0 Ah; the meter's is 0x64 with scale -1, so 1000 kWh. A unit code the reader does not
  // know gives scale 0. In MeterWithoutUnitStops the frame has no 0xE1, and even 0xD7, which
  // stands before the reading, is lost with it.
  const ScaleCase kCases[] = {
      {"BatteryTenthAmpereHours",
       "1081 0001 027d01 0ef001 72 02 e0040000000a e1020003",
       {0xE0, 0xE1},
       {"Wh", "Ah"},
       {0, 1}},
      {"MeterTenTimes", "1081 0001 028801 0ef001 72 02 e00400000064 e1010a", {0xE0}, {"kWh"}, {-1}},
      {"MeterTenThousandTimes",
       "1081 0001 028801 0ef001 72 02 e00400000064 e1010d",
       {0xE0},
       {"kWh"},
       {-4}},
      {"MeterOtherUnitCode",
       "1081 0001 028801 0ef001 72 02 e00400000064 e10105",
       {0xE0},
       {"kWh"},
       {0}},
      // A meter's scale comes from 0xE1, whatever the unit text says.
      {"MeterPower", "1081 0001 028801 0ef001 72 02 e7040000000a e10101", {0xE7}, {"W"}, {1}},
      {"MeterWithoutUnitStops",
       "1081 0001 028801 0ef001 72 02 d70106 e00400000064",
       {0xD7, 0xE0},
       {},
       {}},
      // Types without a type text are left out.
      {"DateTimeValueLeftOut",
       "1081 0001 028801 0ef001 72 02 ea0b07e8050607080900000064 e10101",
       {0xEA},
       {},
       {}},
  };
  for (const ScaleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The frame is a temporary that lasts to the end of this statement only, so what is checked
    // below has to live in the list itself.
    const auto list = EchonetLite::PropertiesOf(InBuffer(c.frame).data(), nullptr, c.epcs);
    if (c.units.empty()) {
      EXPECT_FALSE(list);
      continue;
    }
    ASSERT_TRUE(list);
    // Has to stop the case on a mismatch, because the loop below indexes the list by the expected
    // count.
    ASSERT_EQ(list->size(), c.units.size());
    for (size_t i = 0; i < c.units.size(); ++i) {
      EXPECT_EQ((*list)[i]->unit_, c.units[i]);
      EXPECT_EQ((*list)[i]->scale_, c.scales[i]);
    }
  }
}

TEST(EchonetLiteFrameTest, AnswersOfUnknownClassesAreLeftOut) {
  ScopedLogCapture log;
  // The frame is well formed, but its sender's class is not in the table that gives properties
  // their type. The entry is left out and logged, and with nothing left the result is null.
  EXPECT_FALSE(EchonetLite::PropertiesOf(InBuffer("1081 0001 013001 0ef001 72 01 e00101").data(),
                                         nullptr, {0xE0}));
  EXPECT_TRUE(log->Contains(kLogLevelD, "ENL",
                            "<el_host_read_rt>:find anlz tbl err  eoj[0x13001]rEpc = [0xe0]"));
  // A super-class property with a type outside the type texts.
  EXPECT_FALSE(EchonetLite::PropertiesOf(
      InBuffer("1081 0001 027901 0ef001 72 01 9a05 4100000001").data(), nullptr, {0x9A}));
}

}  // namespace
}  // namespace velk
