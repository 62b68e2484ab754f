// The settings of one ECHONET device as its controller takes them from channel 4, and the value
// conversions of the stack's host-order bytes.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "core/XmlNode.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "echonet/EchonetVariableUtility.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"

namespace velk {
namespace {

// Builds the entry from text as the settings file would hold it, always with number 6. The parsed
// document ends with this function, so the returned entry has to carry its own values.
std::shared_ptr<const XmlDataChannelAddress> Address(const std::string& children) {
  Poco::XML::DOMParser parser;
  const auto document =
      XmlNode::ParseString(parser, "<address no=\"6\">" + children + "</address>");
  const XmlNode node(nullptr, document->documentElement());
  return XmlDataChannelAddress::Parse(node);
}

// The bytes are stored in the order given, so callers write them as the stack delivers them, low
// byte first.
std::shared_ptr<ByteDataHolder> Bytes(const std::vector<uint8_t>& bytes) {
  auto holder = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) holder->data_[i] = bytes[i];
  return holder;
}

TEST(EchonetLoggingInfoDeviceTest, FieldsOfTheAddressEntry) {
  auto channel = std::make_shared<XmlDataChannel>();
  // The channel number is half of the device key, so it has to be set before the info is created.
  channel->no_ = 4;
  const auto address = Address(
      "<deviceId>12</deviceId><deviceName>BT-A</deviceName><enable_error_time>1"
      "</enable_error_time><errorWaitingTime>300</errorWaitingTime><unitId>2</unitId>"
      "<type>StorageBattery</type><manufacturer>0x000C2B</manufacturer><model>BT-MODEL-2"
      "</model><deviceSettingFile>bt</deviceSettingFile><ignoreMeasurementList><id>224</id>"
      "</ignoreMeasurementList><identificationNumber>0xFE01</identificationNumber>");
  ASSERT_TRUE(address);
  const auto info = EchonetLoggingInfoDevice::CreateFromXmlDatAddr(channel, address);
  ASSERT_TRUE(info);
  // Channel and address number, two digits each: 4 and 6 give 0406.
  EXPECT_EQ(info->device_key_, "0406");
  EXPECT_EQ(info->address_number_, 6);
  EXPECT_EQ(info->device_id_, 12);
  EXPECT_EQ(info->device_name_, "BT-A");
  EXPECT_TRUE(info->error_time_enabled_);
  // The file holds seconds and the info milliseconds, so 300 becomes 300000.
  EXPECT_EQ(info->error_waiting_time_ms_, 300000);
  EXPECT_EQ(info->unit_id_, 2);
  EXPECT_EQ(info->type_, "StorageBattery");
  EXPECT_EQ(info->manufacturer_, "0x000C2B");
  EXPECT_EQ(info->model_, "BT-MODEL-2");
  EXPECT_EQ(info->device_setting_file_, "bt");
  // The ids are property codes in decimal; 224 is 0xE0.
  EXPECT_EQ(info->ignore_list_, std::set<uint32_t>{224});
  EXPECT_EQ(info->identification_number_, "0xFE01");

  // No device id: 0; a waiting time past what milliseconds hold: the longest.
  auto bare = std::make_shared<XmlDataChannelAddress>();
  bare->no_ = 2;
  // Multiplying this by 1000 would overflow an int. The last value that still fits is 2147483
  // seconds, which is 2147483000 milliseconds; anything above has to be held at the maximum
  // instead of wrapping round to a negative wait.
  bare->error_waiting_time_ = std::numeric_limits<int32_t>::max();
  const auto longest = EchonetLoggingInfoDevice::CreateFromXmlDatAddr(channel, bare);
  EXPECT_EQ(longest->device_id_, 0);
  EXPECT_FALSE(longest->error_time_enabled_);
  EXPECT_EQ(longest->error_waiting_time_ms_, std::numeric_limits<int>::max());
}

TEST(EchonetVariableUtilityTest, HostOrderBytesGiveTheValue) {
  ScopedLogCapture log;
  // The second byte is the high one: 00 80 is 0x8000, which as a signed 16-bit number is -32768.
  // In the same way 88 13 00 00 is 0x1388, or 5000.
  EXPECT_EQ(EchonetVariableUtility::ConvertToShort(Bytes({0x00, 0x80})), -32768);
  EXPECT_EQ(EchonetVariableUtility::ConvertToUshort(Bytes({0xFF, 0xFF})), 65535);
  EXPECT_EQ(EchonetVariableUtility::ConvertToLong(Bytes({0x00, 0x00, 0x00, 0x80})),
            std::numeric_limits<int32_t>::min());
  EXPECT_EQ(EchonetVariableUtility::ConvertToUlong(Bytes({0x88, 0x13, 0x00, 0x00})), 5000u);
  // A single byte counts as unsigned: FF is 255 and not -1.
  EXPECT_EQ(EchonetVariableUtility::ConvertTochar(Bytes({0xFF})), 255);
  // Has to stand before the wrong sizes below, which write exactly this message.
  EXPECT_FALSE(log->ContainsText("Incorrect size"));
  // The size must fit exactly, and a holder too short or too long gives 0. That looks the same as
  // a real value of zero, so only the log line, which names the conversion, tells the two apart.
  EXPECT_EQ(EchonetVariableUtility::ConvertToLong(Bytes({1, 2})), 0);
  EXPECT_TRUE(log->Contains(kLogLevelD, "ENVarUtl", "ConvertToLong : Incorrect size"));
  EXPECT_EQ(EchonetVariableUtility::ConvertToUshort(Bytes({1, 2, 3})), 0);
  EXPECT_TRUE(log->Contains(kLogLevelD, "ENVarUtl", "ConvertToUshort : Incorrect size"));
  // Removes the messages of the wrong sizes, so that the check for an empty log sees the null case
  // alone.
  log->Clear();
  // No holder means no value, which also gives 0 but, unlike a wrong size, is not reported.
  EXPECT_EQ(EchonetVariableUtility::ConvertToUlong(nullptr), 0u);
  EXPECT_TRUE(log->Lines().empty());
}

}  // namespace
}  // namespace velk
