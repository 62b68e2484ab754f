// Channels and addresses: address number range, device id and interval checks, id sets,
// device-definition file names and the virtual PCS lookup.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDeviceInfo.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using test::XmlTreeFromText;

// Checks how address and channel elements are parsed, and how an address is found through a
// household device's serial number. Cases build a small XML text, parse it and compare the
// resulting fields, often together with the log lines captured meanwhile. Bad values meet
// different fates: a bad address number drops the whole address, a bad interval falls back to 0,
// and a bad device id is logged but kept. ParseAddress glues the attributes straight onto the tag
// name, so they must start with a space. A log capture has to be created before the parse it
// observes.
std::unique_ptr<const XmlDataChannelAddress> ParseAddress(const std::string& attributes,
                                                          const std::string& body = "") {
  return XmlDataChannelAddress::Parse(
      *XmlTreeFromText("<address" + attributes + ">" + body + "</address>"));
}

// With kept false, Parse has to return null instead of an address holding a default number.
struct NoCase {
  std::string attributes;
  bool kept;
};

class AddressNoTest : public ::testing::TestWithParam<NoCase> {};

TEST_P(AddressNoTest, OneToThirtyOne) {
  ScopedLogCapture log;
  auto address = ParseAddress(GetParam().attributes);
  EXPECT_EQ(static_cast<bool>(address), GetParam().kept);
  // The log line is expected exactly when the address is dropped, so a missing or empty number
  // must be reported just like 0 or 32.
  EXPECT_EQ(log->Contains(kLogLevelD, "XmlDatChAddr", "no_ value is out of range."),
            !GetParam().kept);
}

// The limits 1 and 31 are tested from both sides. Hexadecimal is accepted, so 0x1F reads as 31 and
// passes, while 99999999999 does not fit in 32 bits and must still end in a rejection.
INSTANTIATE_TEST_SUITE_P(Cases, AddressNoTest,
                         ::testing::Values(NoCase{" no=\"0\"", false}, NoCase{" no=\"32\"", false},
                                           NoCase{" no=\"31\"", true}, NoCase{" no=\"1\"", true},
                                           NoCase{"", false}, NoCase{" no=\"\"", false},
                                           NoCase{" no=\"-1\"", false},
                                           NoCase{" no=\"abc\"", false},
                                           NoCase{" no=\"0x1F\"", true},
                                           NoCase{" no=\"99999999999\"", false}),
                         [](const ::testing::TestParamInfo<AddressNoTest::ParamType>& info) {
                           const auto& p = info.param;
                           // GoogleTest requires unique parameter names without spaces or
                           // punctuation, so the raw attribute text goes through CaseName together
                           // with the case index.
                           return test::CaseName(info.index, {std::string(p.attributes)});
                         });

TEST(ChannelTest, OutOfRangeAddressIsDroppedRestOfChannelStays) {
  ScopedLogCapture log;
  // Both addressList elements feed one vector. Of the four candidates, 32 fails the range check
  // and the capital-A element is skipped, which leaves the 4 of the first list and the 4 of the
  // second.
  auto channel = XmlDataChannel::Parse(*XmlTreeFromText(
      "<channel no=\"3\"><addressList><address no=\"32\"/><address no=\"4\"/>"
      "<Address no=\"5\"/></addressList><addressList><address no=\"4\"/></addressList>"
      "</channel>"));
  ASSERT_TRUE(channel);
  // Two addresses with the same number both stay; the capital-A element is no address.
  ASSERT_EQ(channel->GetAddressList().size(), 2u);
  EXPECT_EQ(channel->GetAddressList()[0]->no_, 4);
  EXPECT_EQ(channel->GetAddressList()[1]->no_, 4);
  // The single line comes from number 32; the element with the wrong name is passed over without a
  // message.
  EXPECT_EQ(log->Count("no_ value is out of range."), 1u);
}

struct DeviceIdCase {
  std::string text;
  bool logged;
};

class DeviceIdTest : public ::testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceIdTest, TextStaysCheckLogs) {
  ScopedLogCapture log;
  auto address = ParseAddress(" no=\"1\"", "<deviceId>" + GetParam().text + "</deviceId>");
  ASSERT_TRUE(address);
  // The text is compared unchanged even for the logged cases: this check reports a bad id but
  // neither clears it nor drops the address.
  EXPECT_EQ(address->device_id_, GetParam().text);
  EXPECT_EQ(log->Contains(kLogLevelD, "XmlDatChAddr", "dev_id value is out of range."),
            GetParam().logged);
}

// The check works on a numeric reading of the text: 0.5 is too small, 1.9 passes, and 256 is just
// past the limit. An empty id is not checked at all. The rows 1e300 and nan must be logged too;
// converting such a double to an integer type is undefined in C++, so the range has to be tested
// before any cast.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceIdTest,
                         ::testing::Values(DeviceIdCase{"256", true}, DeviceIdCase{"255", false},
                                           DeviceIdCase{"1.9", false}, DeviceIdCase{"0.5", true},
                                           DeviceIdCase{"", false}, DeviceIdCase{"abc", true},
                                           DeviceIdCase{"1e300", true}, DeviceIdCase{"nan", true}),
                         [](const ::testing::TestParamInfo<DeviceIdTest::ParamType>& info) {
                           const auto& p = info.param;
                           return test::CaseName(info.index, {std::string(p.text)});
                         });

struct ComIntervalCase {
  std::string body;
  // The field is unsigned, so -1 must end as 0 and not wrap to 4294967295.
  uint32_t expected;
  bool logged;
};

class ComIntervalTest : public ::testing::TestWithParam<ComIntervalCase> {};

TEST_P(ComIntervalTest, ZeroToThirtyOne) {
  ScopedLogCapture log;
  auto address = ParseAddress(" no=\"1\"", GetParam().body);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->com_interval_, GetParam().expected);
  EXPECT_EQ(log->Contains(kLogLevelD, "XmlDatChAddr", "com_interval_ value is out of range."),
            GetParam().logged);
}

// A rejected interval and an absent one both give 0, so the log line is what tells them apart: 32
// logs, an empty element does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComIntervalTest,
    ::testing::Values(ComIntervalCase{"<comInterval>31</comInterval>", 31u, false},
                      ComIntervalCase{"<comInterval>32</comInterval>", 0u, true},
                      ComIntervalCase{"<comInterval>-1</comInterval>", 0u, true},
                      ComIntervalCase{"<comInterval></comInterval>", 0u, false},
                      ComIntervalCase{"", 0u, false}),
    [](const ::testing::TestParamInfo<ComIntervalTest::ParamType>& info) {
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.body)});
    });

TEST(AddressTest, DefaultsAndIfSetRules) {
  // The empty elements must leave the defaults alone, which matters for the self-consumption flag
  // because its default is 1 and reading an empty text as a number would turn it to 0. The x in
  // modbusAddress is not empty, so it is read and gives 0.
  auto address =
      ParseAddress(" no=\"2\"",
                   "<selfConsumptionControlEnabled></selfConsumptionControlEnabled>"
                   "<comEnabled></comEnabled><deviceName></deviceName>"
                   "<modbusAddress>x</modbusAddress><deviceSettingFile></deviceSettingFile>");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->self_consumption_control_enabled_, 1);
  EXPECT_EQ(address->com_enabled_, 0);
  EXPECT_EQ(address->modbus_address_, 0);
  // An empty element must give an empty name, not a bare ".xml".
  EXPECT_EQ(address->device_setting_file_, "");
  EXPECT_TRUE(address->ignore_measurement_list_.empty());
}

TEST(AddressTest, IdSetsAreSortedAndUnique) {
  ScopedLogCapture log;
  // Child names inside the id lists do not matter, so the x element counts as id 3. The empty id
  // adds nothing, not even a 0, and the repeated 5 collapses in the set. A second
  // applyPowerRatioList adds to the first instead of replacing it.
  auto address = ParseAddress(
      " no=\"2\"",
      "<ignoreMeasurementList><id>5</id><x>3</x><id>5</id><id></id></ignoreMeasurementList>"
      "<applyPowerRatioList><id>9</id><id>4</id></applyPowerRatioList>"
      "<applyPowerRatioList><id>1</id></applyPowerRatioList>");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->ignore_measurement_list_, (std::set<uint32_t>{3, 5}));
  EXPECT_EQ(address->apply_power_ratio_list_, (std::set<uint32_t>{1, 4, 9}));
  // Each applyPowerRatioList element logs the whole set held at that point.
  std::vector<std::string> lines;
  for (const auto& line : log->Lines()) {
    if (line.tag == "XmlDatChAddr") lines.push_back(line.message);
  }
  // The first list holds 9 and 4 and logs two lines in sorted order; the second adds 1 and logs
  // three, five in all. The ignore list writes no line under this tag.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "applyPowerRatioList address:4", "applyPowerRatioList address:9",
                       "applyPowerRatioList address:1", "applyPowerRatioList address:4",
                       "applyPowerRatioList address:9"}));
}

TEST(ChannelListTest, EmptyListAndMaxDeviceId) {
  auto empty = XmlDataChannelList::Parse(*XmlTreeFromText("<channelList maxDeviceId=\"\"/>"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->GetChannels().empty());
  EXPECT_EQ(empty->GetMaxDeviceId(), 0);
  // HasDevices depends on addresses, not on channels: further down, a list with one channel but no
  // address also gives false.
  EXPECT_FALSE(empty->HasDevices());
  EXPECT_TRUE(empty->GetDeviceSettingFiles().empty());

  auto list = XmlDataChannelList::Parse(*XmlTreeFromText(
      "<channelList maxDeviceId=\"12\"><channel no=\"1\"/><Channel/></channelList>"));
  EXPECT_EQ(list->GetMaxDeviceId(), 12);
  EXPECT_EQ(list->GetChannels().size(), 1u);
  EXPECT_FALSE(list->HasDevices());
}

TEST(ChannelListTest, DeviceSettingFilesAcrossChannels) {
  auto list = XmlDataChannelList::Parse(
      *XmlTreeFromText("<channelList>"
                       "<channel no=\"1\"><addressList><address no=\"1\"><deviceSettingFile>pcsA"
                       "</deviceSettingFile></address><address no=\"2\"/></addressList></channel>"
                       "<channel no=\"2\"><addressList><address no=\"1\"><deviceSettingFile>pcsA"
                       "</deviceSettingFile></address></addressList></channel></channelList>"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->HasDevices());
  // The two addresses naming pcsA share one entry, the address without a file adds none, and the
  // names come back with .xml appended.
  EXPECT_EQ(list->GetDeviceSettingFiles(), (std::set<std::string>{"pcsA.xml"}));
}

TEST(ChannelTest, IfSetNumbersKeepDefaults) {
  // The empty attribute and the empty elements must leave the numbers at 0 without making the
  // parse fail.
  auto channel = XmlDataChannel::Parse(*XmlTreeFromText(
      "<channel no=\"\"><baudRate></baudRate><receptionInterval>08</receptionInterval>"
      "<ipAddressSubnetAddress></ipAddressSubnetAddress></channel>"));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->no_, 0);
  EXPECT_EQ(channel->baud_rate_, 0);
  // Base-0 reading: "08" reads as 0.
  EXPECT_EQ(channel->reception_interval_, 0);
  EXPECT_FALSE(channel->HasAddresses());
  // Element names are case-sensitive, so the capital C gives null.
  EXPECT_FALSE(XmlDataChannel::Parse(*XmlTreeFromText("<Channel/>")));
}

// ---- virtual PCS address ----

class VirtualPcsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto channel = XmlDataChannel::Parse(
        *XmlTreeFromText("<channel no=\"4\"><addressList><address no=\"3\"/><address no=\"7\"/>"
                         "</addressList></channel>"));
    // The channel is local to SetUp, so the fixture keeps its own copy of the address list for the
    // test bodies.
    addresses_ = channel->GetAddressList();
  }
  // The lookup starts from the logger root, so the device entries need this exact nesting to be
  // found.
  static std::unique_ptr<XmlNode> Settings(const std::string& devices) {
    return XmlTreeFromText("<logger><deviceList><houseHoldSolarPowerGenerationDeviceList>" +
                           devices +
                           "</houseHoldSolarPowerGenerationDeviceList></deviceList></logger>");
  }
  // The address is passed as text because the tests need forms such as 07 and the empty string,
  // which a number could not carry.
  static std::string Device(const std::string& serial, const std::string& address) {
    return "<houseHoldSolarPowerGenerationDevice><serialNumber>" + serial +
           "</serialNumber><virtualPcsCommunicationAddress>" + address +
           "</virtualPcsCommunicationAddress></houseHoldSolarPowerGenerationDevice>";
  }
  XmlDataChannel::AddressVector addresses_;
};

TEST_F(VirtualPcsTest, LaterDeviceWithTheSerialWins) {
  // S1 appears twice, first with 3 and then with 7, and the later entry decides. S2 also points to
  // 3, so two serials may share one address.
  auto tree = Settings(Device("S1", "3") + Device("S2", "3") + Device("S1", "7"));
  auto found = XmlDataChannelAddress::FindVirtualPcsAddress("S1", &addresses_, tree.get());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->no_, 7);
  found = XmlDataChannelAddress::FindVirtualPcsAddress("S2", &addresses_, tree.get());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->no_, 3);
}

TEST_F(VirtualPcsTest, TextComparisonAndMisses) {
  // The configured address is compared as text: 07 does not match address 7 although the numbers
  // are equal. An empty text and 9, which is not in the list, also give null.
  for (const auto& c :
       {std::make_pair(std::string("07"), false), std::make_pair(std::string(""), false),
        std::make_pair(std::string("9"), false), std::make_pair(std::string("7"), true)}) {
    auto tree = Settings(Device("S1", c.first));
    EXPECT_EQ(static_cast<bool>(
                  XmlDataChannelAddress::FindVirtualPcsAddress("S1", &addresses_, tree.get())),
              c.second)
        << c.first;
  }
  // Settings without the household device list must give a null result, just like an unknown
  // address.
  auto noList = XmlTreeFromText("<logger><deviceList/></logger>");
  EXPECT_FALSE(XmlDataChannelAddress::FindVirtualPcsAddress("S1", &addresses_, noList.get()));
}

TEST(XmlDeviceInfoTest, BuiltFromItsFirstFourValues) {
  auto info = std::make_shared<XmlDeviceInfo>("PCS-A", 1, 5, "PCS");
  EXPECT_EQ(info->device_name_, "PCS-A");
  EXPECT_EQ(info->channel_no_, 1);
  EXPECT_EQ(info->address_no_, 5);
  EXPECT_EQ(info->type_, "PCS");
  // The communication state is no constructor argument and has to start at 0.
  EXPECT_EQ(info->communication_state_, 0);
}

}  // namespace
}  // namespace velk
