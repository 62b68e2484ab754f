// The channel and device communication records built from the settings records of
// SystemSetting.xml, and the codes of the definition-default texts.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "settings/GeneralTestSupport.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "settings/XmlDataDeviceList.h"
#include "support/CloseLogs.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// Builds a settings record with every field that the tests read back set to a known value. The
// caller gets a shared pointer and can change single fields before building a channel. Only no_,
// the name and the enabled flag vary; the Modbus address stays 5 whatever the number is.
std::shared_ptr<XmlDataChannelAddress> Address(int no, int comEnabled = 1) {
  auto address = std::make_shared<XmlDataChannelAddress>();
  address->no_ = no;
  address->device_id_ = "12";
  address->device_name_ = "PCS-" + std::to_string(no);
  address->com_enabled_ = comEnabled;
  address->error_waiting_time_ = 30;
  address->type_ = "PCS";
  address->self_consumption_control_enabled_ = 0;
  address->device_setting_file_ = "pcsA";
  address->databit_ = 3;
  address->stopbit_ = 2;
  address->parity_ = 1;
  address->com_interval_ = 10;
  address->com_interval_unit_ = 1;
  address->modbus_address_ = 5;
  address->ip_address_host_address_ = 30;
  address->unit_id_ = 7;
  address->enable_measurement_time_ = 1;
  address->ignore_measurement_list_ = {105, 101};
  address->apply_power_ratio_list_ = {201};
  return address;
}

// Builds a channel record. baudRate is the raw setting: either a rate such as 9600 or one of the
// codes 254 and 255, which make it a TCP channel. The subnet text ends in a dot so that the host
// number can be appended directly.
XmlDataChannel Channel(int no, int baudRate,
                       std::vector<std::shared_ptr<XmlDataChannelAddress>> list) {
  XmlDataChannel channel;
  channel.no_ = no;
  channel.baud_rate_ = baudRate;
  channel.reception_interval_ = 10;
  channel.ip_address_subnet_address_ = "192.168.1.";
  for (auto& address : list) channel.address_list_.push_back(address);
  return channel;
}

// Builds the channel the way logging does: one device per polled address.
std::unique_ptr<LoggingInfoChannel> Build(const XmlDataChannel& channel) {
  LoggingInfoChannel::DeviceList devices;
  for (const auto& address : channel.GetAddressList()) {
    // The devices are made from the settings records alone, so the tests using this helper need no
    // definition file. The one-argument CreateFromXmlChannel loads the definitions itself.
    devices.push_back(LoggingInfoDevice::CreateFromSettings(channel, *address));
  }
  return LoggingInfoChannel::CreateFromXmlChannel(channel, devices);
}

// Fixture that puts a device list with a single entry into the shared SystemSettingXmlManager.
// Devices at other addresses therefore show what happens without communication settings.
class LoggingInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Communication settings for the device at channel 1, address 5 only.
    const std::string xml =
        "<deviceList><pcsList><pcs pcsName=\"PCS-5\"><pcsGeneral>"
        "<rs485Interface>1</rs485Interface><communicationAddress>5</communicationAddress>"
        "<timeout>1500</timeout><delimiterType>1</delimiterType>"
        "<delimiterBytes>2</delimiterBytes></pcsGeneral></pcs></pcsList></deviceList>";
    std::shared_ptr<const XmlDataDeviceList> list =
        XmlDataDeviceList::Parse(*test::XmlTreeFromText(xml));
    ASSERT_TRUE(list);
    SystemSettingXmlManager::GetInstance()->SetDeviceList(list);
  }
  void TearDown() override {
    // The manager outlives the test, so the list is removed to keep its time-out and delimiters
    // out of later tests.
    SystemSettingXmlManager::GetInstance()->SetDeviceList(nullptr);
    test::CloseAllLogs();
  }
  test::TempRoot root_;
};

TEST_F(LoggingInfoTest, SerialChannelFromSettings) {
  ScopedLogCapture log;
  const auto channel = Build(Channel(1, 9600, {Address(5), Address(6, 0), Address(9)}));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetChannelNumber(), 1);
  EXPECT_EQ(channel->GetBaudRateIndex(), 3);
  EXPECT_EQ(channel->GetCommunicationType(), 1);
  // The setting of 10 is multiplied by 1000.
  EXPECT_EQ(channel->GetReceptionInterval(), 10000);
  // Address 6 is not polled.
  ASSERT_EQ(channel->GetDeviceInfoList().size(), 2u);

  const LoggingInfoDevice& device = *channel->GetDeviceInfoList()[0];
  // The key is the channel number followed by the address, two digits each: channel 1 and address
  // 5 give "0105".
  EXPECT_EQ(device.GetDeviceKey(), "0105");
  EXPECT_EQ(device.GetAddress(), 5);
  EXPECT_EQ(device.GetModbusAddress(), 5);
  EXPECT_EQ(device.GetDeviceId(), 12);
  // The record holds 30 seconds and the device holds milliseconds.
  EXPECT_EQ(device.GetErrorWaitingTime(), 30000);
  EXPECT_EQ(device.GetDataBits(), 3);
  EXPECT_EQ(device.GetStopBits(), 2);
  EXPECT_EQ(device.GetParity(), 1);
  EXPECT_EQ(device.GetComInterval(), 10);
  EXPECT_EQ(device.GetComIntervalUnit(), 1);
  EXPECT_EQ(device.GetUnitId(), 7);
  EXPECT_EQ(device.GetDefaultUnitId(), 7);
  // The record has a host address, but on a serial channel the port stays 0 and the address text
  // stays empty.
  EXPECT_EQ(device.GetTcpPort(), 0);
  EXPECT_EQ(device.GetIpAddress(), "");
  EXPECT_TRUE(device.IsComEnabled());
  EXPECT_FALSE(device.IsSelfConsumptionPcs());
  EXPECT_TRUE(device.IsMeasurementTimeEnabled());
  EXPECT_FALSE(device.IsErrorTimeEnabled());
  EXPECT_TRUE(device.IsIgnoredMeasurement(101));
  // 201 is only in the power ratio list. The two lists are kept apart, so it does not count as
  // ignored.
  EXPECT_FALSE(device.IsIgnoredMeasurement(201));
  EXPECT_TRUE(device.IsPowerRatioApplied(201));
  // From the device list: time-out and delimiters (8 bits each).
  EXPECT_EQ(device.GetTimeout(), 1500);
  EXPECT_EQ(device.GetDelimiterType(), 1);
  EXPECT_EQ(device.GetDelimiterBytes(), 2);
  EXPECT_TRUE(log->Contains(kLogLevelV, "LgInfDev", "selfConsumptionControlEnabled pcs:0"));
  EXPECT_TRUE(log->Contains(kLogLevelV, "LgInfDev", "Load [0105] [pcsA] [PCS-5]"));

  // Without communication settings the defaults stay.
  const LoggingInfoDevice& plain = *channel->GetDeviceInfoList()[1];
  EXPECT_EQ(plain.GetTimeout(), 0);
  EXPECT_EQ(plain.GetDelimiterType(), 0);
  EXPECT_EQ(plain.GetDelimiterBytes(), 0);
  EXPECT_EQ(plain.GetVt1(), 110);
  EXPECT_EQ(plain.GetVt2(), 110);
  EXPECT_EQ(plain.GetCt1(), 5);
  EXPECT_EQ(plain.GetCt2(), 5);
}

// 255 selects port 502, the standard Modbus TCP port, and 254 selects 16001. Both have
// communication type 2, and the code itself is kept as the baud rate index instead of being mapped
// to 0..5.
TEST_F(LoggingInfoTest, TcpChannelsGetPortAndAddress) {
  for (int baudRate : {255, 254}) {
    const auto channel = Build(Channel(2, baudRate, {Address(7)}));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetCommunicationType(), 2);
    EXPECT_EQ(channel->GetBaudRateIndex(), baudRate);
    const LoggingInfoDevice& device = *channel->GetDeviceInfoList()[0];
    EXPECT_EQ(device.GetTcpPort(), baudRate == 255 ? 502 : 16001);
    // Subnet "192.168.1." and host number 30 are joined into one text.
    EXPECT_EQ(device.GetIpAddress(), "192.168.1.30");
  }
}

TEST_F(LoggingInfoTest, ChannelsWithNothingToPoll) {
  // The ECHONET Lite channel, a channel whose devices are all disabled, an empty channel.
  EXPECT_FALSE(Build(Channel(4, 9600, {Address(5)})));
  EXPECT_FALSE(Build(Channel(1, 9600, {Address(5, 0), Address(6, 0)})));
  EXPECT_FALSE(Build(Channel(1, 9600, {})));
  // A record with an address outside 1..31 never becomes a device.
  XmlDataChannel channel = Channel(1, 9600, {});
  // 32 and 0 are the nearest values on either side of the valid range. The result is a null
  // pointer, which callers have to expect.
  EXPECT_FALSE(LoggingInfoDevice::CreateFromSettings(channel, *Address(32)));
  EXPECT_FALSE(LoggingInfoDevice::CreateFromSettings(channel, *Address(0)));
}

// Both records have the flag set to 1, so the type text alone decides. For the meter the flag is
// forced to 0, and the log says so with its own "not pcs" message.
TEST_F(LoggingInfoTest, SelfConsumptionFlagOnlyForPcs) {
  ScopedLogCapture log;
  const XmlDataChannel channel = Channel(1, 9600, {});
  auto pcs = Address(3);
  pcs->self_consumption_control_enabled_ = 1;
  EXPECT_TRUE(LoggingInfoDevice::CreateFromSettings(channel, *pcs)->IsSelfConsumptionPcs());
  auto meter = Address(3);
  meter->type_ = "ElectricityMeter";
  meter->self_consumption_control_enabled_ = 1;
  EXPECT_FALSE(LoggingInfoDevice::CreateFromSettings(channel, *meter)->IsSelfConsumptionPcs());
  EXPECT_TRUE(log->Contains(kLogLevelV, "LgInfDev", "selfConsumptionControlEnabled pcs:1"));
  EXPECT_TRUE(log->Contains(kLogLevelV, "LgInfDev", "selfConsumptionControlEnabled not pcs:0"));
}

TEST_F(LoggingInfoTest, HugeErrorWaitingTimeDoesNotWrap) {
  auto address = Address(3);
  address->error_waiting_time_ = 2147483;  // seconds; x1000 stays in range
  const XmlDataChannel channel = Channel(1, 9600, {});
  EXPECT_EQ(LoggingInfoDevice::CreateFromSettings(channel, *address)->GetErrorWaitingTime(),
            2147483000);
  // 2147484 x 1000 = 2147484000 is 353 above the largest 32-bit int. The result is held at
  // 2147483647 instead of wrapping to a negative time.
  address->error_waiting_time_ = 2147484;
  EXPECT_EQ(LoggingInfoDevice::CreateFromSettings(channel, *address)->GetErrorWaitingTime(),
            2147483647);
}

// Definitions in the DeviceXML directory of the temporary root.
class LoggingInfoDefinitionTest : public LoggingInfoTest {
 protected:
  // The base SetUp runs first to install the device list. The fixture definition is then stored as
  // pcsA.xml, the file that Address() names without its extension.
  void SetUp() override {
    LoggingInfoTest::SetUp();
    std::ifstream in(std::string(VELK_FIXTURE_DIR) + "/devicexml/pcs_rtu.xml");
    std::stringstream text;
    text << in.rdbuf();
    pcs_xml_ = text.str();
    InstallDefinition("pcsA.xml", pcs_xml_);
  }
  // WriteFile takes a path relative to the temporary root, so the root's own path is cut off the
  // front of the directory. This relies on the DeviceXML directory lying under root_; substr
  // throws if the directory text is shorter than the root path.
  void InstallDefinition(const std::string& name, const std::string& text) {
    const std::string dir = FileUtil::GetInstance()->GetDeviceXmlDir();
    root_.WriteFile(dir.substr(root_.path().size()) + "/" + name, text);
  }
  // The name is given without ".xml". The operation is always loaded under the key "0103",
  // whatever device the test then builds from it.
  std::shared_ptr<DeviceOperation> Load(const std::string& name) {
    return DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName("0103", name, true);
  }
  // Kept as text so that a test can derive a changed definition from it.
  std::string pcs_xml_;
};

// Of the four addresses only 5 remains: 6 names a file that does not exist, 7 names a path leading
// out of the definition directory, and 8 is disabled. One unusable definition drops its own device
// and leaves the rest of the channel intact.
TEST_F(LoggingInfoDefinitionTest, LoggingChannelLoadsEachDefinition) {
  auto missing = Address(6);
  missing->device_setting_file_ = "absent";
  auto escaping = Address(7);
  escaping->device_setting_file_ = "../pcsA";
  const XmlDataChannel settings = Channel(1, 9600, {Address(5), missing, escaping, Address(8, 0)});
  const auto channel = LoggingInfoChannel::CreateFromXmlChannel(settings);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetBaudRateIndex(), 3);
  ASSERT_EQ(channel->GetDeviceInfoList().size(), 1u);
  const LoggingInfoDevice& device = *channel->GetDeviceInfoList()[0];
  EXPECT_EQ(device.GetDeviceKey(), "0105");
  ASSERT_TRUE(device.GetDeviceOperation());
  // The definition carries the key of the device it was loaded for, so it must match the device
  // key.
  EXPECT_EQ(device.GetDeviceOperation()->GetDeviceKey(), "0105");
  EXPECT_EQ(device.GetDeviceOperation()->GetRS485Mode(), "ModbusRTU");
  // The time-out from the device list also reaches devices built on this path.
  EXPECT_EQ(device.GetTimeout(), 1500);

  // Definitions all missing, the ECHONET Lite channel, nothing enabled: no channel.
  EXPECT_FALSE(LoggingInfoChannel::CreateFromXmlChannel(Channel(1, 9600, {missing, escaping})));
  EXPECT_FALSE(LoggingInfoChannel::CreateFromXmlChannel(Channel(4, 9600, {Address(5)})));
  EXPECT_FALSE(LoggingInfoChannel::CreateFromXmlChannel(Channel(2, 9600, {Address(5, 0)})));

  const auto tcp = LoggingInfoChannel::CreateFromXmlChannel(Channel(3, 255, {Address(9)}));
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->GetCommunicationType(), 2);
  EXPECT_EQ(tcp->GetDeviceInfoList()[0]->GetTcpPort(), 502);
  EXPECT_EQ(tcp->GetDeviceInfoList()[0]->GetIpAddress(), "192.168.1.30");
}

TEST_F(LoggingInfoDefinitionTest, OneDeviceChannelFromDefinitionDefaults) {
  // The fixture's defaults: 9600, 8 data bits, 1 stop bit, Even, delimiter "Time", interval 50
  // with the grain "ms", emergency stop "1" (not a known mode).
  const auto definition = Load("pcsA");
  ASSERT_TRUE(definition);
  // The numbers arrive as text and may be hexadecimal or decimal: "0x0B" is address 11 and "17" is
  // Modbus address 17.
  const LoggingInfoChannel::KeyTable keys{
      {"ChannelNumber", "2"}, {"485Address", "0x0B"}, {"ModbusAddress", "17"}};
  const auto channel = LoggingInfoChannel::CreateForAddress(keys, definition);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetChannelNumber(), 2);
  EXPECT_EQ(channel->GetBaudRateIndex(), 3);
  EXPECT_EQ(channel->GetReceptionInterval(), 1000);
  // The key table has no subnet and no device name, so both stay empty.
  EXPECT_EQ(channel->GetSubnetAddress(), "");
  ASSERT_EQ(channel->GetDeviceInfoList().size(), 1u);
  const LoggingInfoDevice& device = *channel->GetDeviceInfoList()[0];
  // The address part is written in decimal and comes from the 485 address, not the Modbus address:
  // 0x0B is 11, so channel 2 gives "0211".
  EXPECT_EQ(device.GetDeviceKey(), "0211");
  EXPECT_EQ(device.GetChannelNumber(), 2);
  EXPECT_EQ(device.GetAddress(), 11);
  EXPECT_EQ(device.GetModbusAddress(), 17);
  EXPECT_EQ(device.GetErrorWaitingTime(), 1000000);
  EXPECT_EQ(device.GetDeviceName(), "");
  EXPECT_EQ(device.GetTimeout(), 500);
  EXPECT_EQ(device.GetDataBits(), 3);
  // 0 is a real code here and does not mean unset: "1" stop bit and "Even" parity both map to 0.
  EXPECT_EQ(device.GetStopBits(), 0);
  EXPECT_EQ(device.GetParity(), 0);
  // "Time" is not a number and reads as 0.
  EXPECT_EQ(device.GetDelimiterType(), 0);
  EXPECT_EQ(device.GetDelimiterBytes(), 0);
  EXPECT_EQ(device.GetComInterval(), 50);
  EXPECT_EQ(device.GetComIntervalUnit(), 0);
  // The text "1" is not a mode name, so it falls back to 0 and is not taken as code 1.
  EXPECT_EQ(device.GetEmergencyStopMode(), 0);
  EXPECT_TRUE(device.IsSelfConsumptionPcs());
  EXPECT_FALSE(device.IsComEnabled());
  EXPECT_EQ(device.GetVt1(), 110);
  // Comparing shared pointers compares addresses, so the device must hold the very object passed
  // in, not a copy.
  EXPECT_EQ(device.GetDeviceOperation(), definition);

  // Other defaults: a rate outside the list, an unknown parity, numeric delimiters and grain.
  std::string other = pcs_xml_;
  // Replaces the first match only. The search texts include the closing "<" so that a whole value
  // is matched. If a text is missing, the assertion leaves the lambda before replace could be
  // called with npos.
  auto swap = [&other](const std::string& from, const std::string& to) {
    const size_t at = other.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    other.replace(at, from.size(), to);
  };
  swap("<lggrdev:BaudRate>9600<", "<lggrdev:BaudRate>19200<");
  swap("<lggrdev:Parity>Even<", "<lggrdev:Parity>Mark<");
  swap("<lggrdev:DataBits>8<", "<lggrdev:DataBits>7<");
  swap("<lggrdev:StopBits>1<", "<lggrdev:StopBits>1.5<");
  // Only the low 8 bits are kept: 0x102 is 258, and the device ends up with type 2.
  swap("<lggrdev:DelimiterType>Time<", "<lggrdev:DelimiterType>0x102<");
  swap("<lggrdev:ByteAfterDelimiter>0<", "<lggrdev:ByteAfterDelimiter>3<");
  swap("Grain=\"ms\"", "Grain=\"1\"");
  swap("<lggrdev:EmergencyStopMode>1<", "<lggrdev:EmergencyStopMode>contact<");
  // Stored under a second name, so pcsA stays as it was. The file has to exist before
  // Load("other") below.
  InstallDefinition("other.xml", other);
  const auto device2 = LoggingInfoDevice::CreateFromDefaultParams("1", "3", "", Load("other"));
  ASSERT_TRUE(device2);
  // "Mark" is not a known parity and becomes 255, the same code as for "None".
  EXPECT_EQ(device2->GetParity(), 255);
  EXPECT_EQ(device2->GetDataBits(), 2);
  EXPECT_EQ(device2->GetStopBits(), 1);
  EXPECT_EQ(device2->GetDelimiterType(), 2);
  EXPECT_EQ(device2->GetDelimiterBytes(), 3);
  EXPECT_EQ(device2->GetComIntervalUnit(), 1);
  EXPECT_EQ(device2->GetEmergencyStopMode(), 2);
  // The baud rate belongs to the channel, not to the device, so it is checked through a channel:
  // 19200 has index 4.
  EXPECT_EQ(LoggingInfoChannel::CreateForAddress(keys, Load("other"))->GetBaudRateIndex(), 4);

  // No definition, or one without defaults: nothing.
  EXPECT_FALSE(LoggingInfoDevice::CreateFromDefaultParams("1", "3", "", nullptr));
  EXPECT_FALSE(LoggingInfoChannel::CreateForAddress(keys, nullptr));
  // A default-constructed operation is not null but has no default parameters, and it is refused
  // in the same way as a null one.
  const auto bare = std::make_shared<DeviceOperation>();
  EXPECT_FALSE(LoggingInfoChannel::CreateForAddress(keys, bare));
}

// Known rates become an index from 0 to 5, and the TCP codes 254 and 255 pass through unchanged.
// Values that already look like an index, such as 0 and 5, are kept too. Anything else, from 6
// just past the last index to -1, falls back to 3 (9600) with a warning.
TEST(LoggingInfoCodesTest, BaudRateSettingToIndex) {
  struct Case {
    int value;
    int index;
    bool warned;
  };
  for (const Case& c :
       {Case{1200, 0, false}, Case{2400, 1, false}, Case{4800, 2, false}, Case{9600, 3, false},
        Case{19200, 4, false}, Case{38400, 5, false}, Case{255, 255, false}, Case{254, 254, false},
        Case{0, 0, false}, Case{5, 5, false}, Case{57600, 3, true}, Case{6, 3, true},
        Case{-1, 3, true}}) {
    // A new capture for each case keeps a warning from one value out of the check for the next.
    ScopedLogCapture log;
    EXPECT_EQ(LoggingInfoChannel::BaudRateSettingToIndex(c.value), c.index) << c.value;
    EXPECT_EQ(log->Contains(kLogLevelW, "LgInfCh", "baud_rate_ value is out of range."), c.warned)
        << c.value;
  }
  // These tests use no fixture, so there is no TearDown to close the logs.
  test::CloseAllLogs();
}

// The texts of a definition never fail to convert: an unknown one gets a fallback code. For the
// baud rate that is 3, so "57600" and an empty text both read as 9600.
TEST(LoggingInfoCodesTest, DefinitionTextsToCodes) {
  struct BaudCase {
    const char* text;
    int index;
  };
  for (const BaudCase& c :
       {BaudCase{"1200", 0}, BaudCase{"2400", 1}, BaudCase{"4800", 2}, BaudCase{"9600", 3},
        BaudCase{"19200", 4}, BaudCase{"38400", 5}, BaudCase{"57600", 3}, BaudCase{"", 3}}) {
    EXPECT_EQ(LoggingInfoChannel::BaudRateToIndex(c.text), c.index) << c.text;
  }
  EXPECT_EQ(LoggingInfoDevice::DataBitsToCode("8"), 3);
  EXPECT_EQ(LoggingInfoDevice::DataBitsToCode("7"), 2);
  // "0", a word and an empty text all end as 0, so the code does not show which of them was given.
  EXPECT_EQ(LoggingInfoDevice::DataBitsToCode("0"), 0);
  EXPECT_EQ(LoggingInfoDevice::DataBitsToCode("eight"), 0);
  EXPECT_EQ(LoggingInfoDevice::DataBitsToCode(""), 0);
  EXPECT_EQ(LoggingInfoDevice::StopBitsToCode("1"), 0);
  EXPECT_EQ(LoggingInfoDevice::StopBitsToCode("1.5"), 1);
  EXPECT_EQ(LoggingInfoDevice::StopBitsToCode("2"), 2);
  // An unknown count falls back to the code of one stop bit.
  EXPECT_EQ(LoggingInfoDevice::StopBitsToCode("3"), 0);
  EXPECT_EQ(LoggingInfoDevice::ParityToCode("Even"), 0);
  EXPECT_EQ(LoggingInfoDevice::ParityToCode("Odd"), 1);
  // 255 stands for no parity and also for an unknown text, so the two cannot be told apart
  // afterwards.
  EXPECT_EQ(LoggingInfoDevice::ParityToCode("None"), 255);
  EXPECT_EQ(LoggingInfoDevice::ParityToCode("Mark"), 255);
  EXPECT_EQ(LoggingInfoDevice::EmergencyStopModeToCode(""), 0);
  EXPECT_EQ(LoggingInfoDevice::EmergencyStopModeToCode("cpu"), 1);
  EXPECT_EQ(LoggingInfoDevice::EmergencyStopModeToCode("contact"), 2);
  // An unknown mode gives the same code as an empty text.
  EXPECT_EQ(LoggingInfoDevice::EmergencyStopModeToCode("other"), 0);
}

}  // namespace
}  // namespace velk
