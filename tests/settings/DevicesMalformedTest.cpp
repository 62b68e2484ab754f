// Malformed plant descriptions: bad texts, missing elements and broken files are rejected or
// read with their fallbacks, and never crash a parser.

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataAlert.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDataContactList.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataLoggerAttribute.h"

namespace velk {
namespace {

using test::ForEachNode;
using test::ReadFixture;
using test::RemoveNthNode;
using test::XmlTreeFromText;

// Hands every block of a `logger` tree to its parser, as the settings manager does.
void ParseAllBlocks(const XmlNode& root) {
  XmlDataLoggerAttribute::Parse(root);
  for (const auto& child : root.children) {
    auto devices = XmlDataDeviceList::Parse(*child);
    if (devices) devices->FindDeviceInfo("0101");
    XmlDataContactList::Parse(*child);
    XmlDataAlert::Parse(*child);
    auto channels = XmlDataChannelList::Parse(*child);
    if (channels) {
      channels->HasDevices();
      channels->GetDeviceSettingFiles();
      for (const auto& channel : channels->GetChannels()) {
        XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", &channel->GetAddressList(), &root);
      }
    }
  }
}

// Unreadable numbers read as 0 (rated output keeps its text), out-of-range counts and timeouts
// fall back to their defaults with a log line, and empty alert levels are dropped.
TEST(DevicesMalformedTest, BadNumbersReadAsZeroOrTheirDefaults) {
  ScopedLogCapture log;
  auto root = XmlTreeFromText(ReadFixture("devices_malformed.xml"));

  auto attr = XmlDataLoggerAttribute::Parse(*root);
  ASSERT_TRUE(attr);
  EXPECT_FALSE(attr->HasLoggerIdAndPlantId());

  auto devices = XmlDataDeviceList::Parse(*root->Find("deviceList"));
  ASSERT_TRUE(devices);
  const auto& general = *devices->pcs_list_->entries_.at(0)->pcs_general_;
  EXPECT_EQ(general.rs485_interface_, 0);
  EXPECT_EQ(general.communication_address_, 0);
  EXPECT_EQ(general.timeout_, 0u);
  EXPECT_EQ(general.delimiter_bytes_, 0u);
  EXPECT_EQ(general.rated_output_, "abc");
  EXPECT_EQ(general.number_of_mppt_ic_, 1);
  EXPECT_EQ(devices->pcs_list_->entries_[0]->connected_device_list_->at(0)->device_number_, 0u);
  EXPECT_EQ(devices->weather_sensor_list_->entries_.at(0)->sensitivity_coefficient_, 0.0);
  const auto& meter = *devices->electricity_meter_list_->entries_.at(0)->alternate_pcs_settings_;
  EXPECT_EQ(meter.device_vt1_, 110);
  EXPECT_EQ(meter.device_ct1_, 5);
  // The PCS at key 0000 and the meter at 0000: the meter is visited later.
  ASSERT_EQ(devices->device_info_map_.size(), 1u);
  EXPECT_EQ(devices->FindDeviceInfo("0000")->device_vt1_, 110);
  EXPECT_TRUE(log->ContainsText("timeout_ value is out of range."));
  EXPECT_TRUE(log->ContainsText("delimiter_bytes_ value is out of range."));
  EXPECT_TRUE(log->ContainsText("number_of_mppt_ic_ value is out of range."));

  auto contacts = XmlDataContactList::Parse(*root->Find("contactList"));
  ASSERT_TRUE(contacts);
  EXPECT_EQ(contacts->GetInputContacts().at(0)->GetNo(), 0);
  EXPECT_EQ(contacts->GetInputContacts().at(0)->GetPriority(), 0);

  auto alert = XmlDataAlert::Parse(*root->Find("alert"));
  ASSERT_TRUE(alert);
  EXPECT_TRUE(alert->alert_levels_.empty());
  EXPECT_TRUE(log->ContainsText("error_level is empty"));

  auto channels = XmlDataChannelList::Parse(*root->Find("channelList"));
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->GetMaxDeviceId(), 0);
  ASSERT_EQ(channels->GetChannels().size(), 1u);
  const auto& addresses = channels->GetChannels()[0]->GetAddressList();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0]->no_, 3);
  EXPECT_EQ(addresses[0]->device_id_, "999");
  EXPECT_EQ(addresses[0]->com_interval_, 0u);
  EXPECT_EQ(log->Count("no_ value is out of range."), 3u);
  EXPECT_EQ(log->Count("dev_id value is out of range."), 1u);
}

// Every text and attribute of the full plant replaced by one hostile value at a time.
TEST(DevicesMalformedTest, HostileValuesEverywhereNeverCrash) {
  const std::vector<std::string> values = {
      "",    "-",      "abc", "99999999999999999999", "-2147483648", "0x", "1e999",
      "nan", "-1e999", "08",  std::string(300, '9'),  "\t 1 \n"};
  for (const std::string& value : values) {
    auto root = XmlTreeFromText(ReadFixture("devices_system_setting.xml"));
    ForEachNode(*root, [&](XmlNode& node) {
      if (node.children.empty()) node.text = value;
      for (auto& attribute : node.attributes) attribute.second = value;
    });
    ParseAllBlocks(*root);
  }
}

// Each element of the full plant removed in turn, the rest left as it is.
TEST(DevicesMalformedTest, MissingElementsNeverCrash) {
  auto pristine = XmlTreeFromText(ReadFixture("devices_system_setting.xml"));
  size_t count = 0;
  ForEachNode(*pristine, [&](XmlNode&) { ++count; });
  for (size_t victim = 1; victim < count; ++victim) {
    auto root = XmlTreeFromText(ReadFixture("devices_system_setting.xml"));
    ASSERT_TRUE(RemoveNthNode(*root, victim));
    ParseAllBlocks(*root);
  }
}

TEST(DevicesMalformedTest, BrokenFilesNeverReachTheParsers) {
  // The loader's DOM parse rejects these texts before any record parser sees a tree.
  for (const std::string& text :
       {std::string(""), std::string("<logger>"), std::string("<logger><deviceList></logger>"),
        std::string("not xml")}) {
    EXPECT_THROW(XmlTreeFromText(text), Poco::Exception) << text;
  }
  // An empty root gives the records with their defaults.
  auto root = XmlTreeFromText("<logger/>");
  auto attr = XmlDataLoggerAttribute::Parse(*root);
  ASSERT_TRUE(attr);
  EXPECT_FALSE(attr->HasLoggerIdAndPlantId());
  ParseAllBlocks(*root);
}

TEST(DevicesMalformedTest, EmptyBlocksGiveEmptyRecords) {
  auto devices = XmlDataDeviceList::Parse(*XmlTreeFromText(
      "<deviceList><pcsList/><stringSensorList/><weatherSensorList/><electricityMeterList/>"
      "<pulseElectricityMeterList/><subDeviceList/><ecoCuteDeviceList/></deviceList>"));
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->pcs_list_->entries_.empty());
  EXPECT_TRUE(devices->eco_cute_device_list_->entries_.empty());
  EXPECT_TRUE(devices->device_info_map_.empty());
  auto channels = XmlDataChannelList::Parse(
      *XmlTreeFromText("<channelList><channel><addressList/></channel></channelList>"));
  ASSERT_TRUE(channels);
  EXPECT_FALSE(channels->HasDevices());
}

}  // namespace
}  // namespace velk
