// One whole SystemSetting.xml of our own plant, with every block the file can hold, parsed block
// by block as the settings manager does: every record is built and its fields hold the file's
// values. Damaged copies of the same file (hostile texts, elements taken away) never crash a
// parser.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataAlert.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDataContactList.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataGeneral.h"
#include "settings/XmlDataLoggerAttribute.h"

namespace velk {
namespace {

using test::ForEachNode;
using test::RemoveNthNode;
using Strings = std::vector<std::string>;

// The records of one file; a later block of the same name replaces the earlier record.
struct Records {
  // Read from the root element's own attributes, while the other records come from its children.
  // In all of them null means that no block gave a record.
  std::unique_ptr<const XmlDataLoggerAttribute> attributes;
  std::unique_ptr<const XmlDataGeneral> general;
  std::unique_ptr<const XmlDataDeviceList> devices;
  std::unique_ptr<const XmlDataContactList> contacts;
  std::unique_ptr<const XmlDataChannelList> channels;
  std::unique_ptr<const XmlDataAlert> alert;
};

// Offers each child of the root to every parser and keeps what is not null, so no names need to be
// compared here. A null result leaves the record found so far in place, so a child that one parser
// does not take cannot wipe out an earlier block.
Records ParseBlocks(const XmlNode& root) {
  Records records;
  records.attributes = XmlDataLoggerAttribute::Parse(root);
  for (const auto& child : root.children) {
    if (auto general = XmlDataGeneral::Parse(*child)) records.general = std::move(general);
    if (auto devices = XmlDataDeviceList::Parse(*child)) records.devices = std::move(devices);
    if (auto contacts = XmlDataContactList::Parse(*child)) records.contacts = std::move(contacts);
    if (auto channels = XmlDataChannelList::Parse(*child)) records.channels = std::move(channels);
    if (auto alert = XmlDataAlert::Parse(*child)) records.alert = std::move(alert);
  }
  return records;
}

// Also runs the read-only operations that walk the records.
void ParseAndWalk(const XmlNode& root) {
  // Results of the calls below are dropped on purpose: what counts is that they return at all.
  // Each record is tested for null first, as a damaged tree may not yield it.
  Records records = ParseBlocks(root);
  if (records.general) records.general->IsCloudCooperation();
  // This key exists in the undamaged fixture, so the lookup gets as far as a real entry unless the
  // damage has removed it.
  if (records.devices) records.devices->FindDeviceInfo("0105");
  if (records.channels) {
    records.channels->HasDevices();
    records.channels->GetDeviceSettingFiles();
    for (const auto& channel : records.channels->GetChannels()) {
      // The function takes the address list and the whole tree by pointer, so both the records and
      // the root must stay alive during the walk.
      XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", &channel->GetAddressList(), &root);
    }
  }
}

// Reads and parses the fixture again on every call. The tests below damage their tree, and each
// round has to begin with an intact one.
std::unique_ptr<XmlNode> FixtureTree() {
  return test::XmlTreeFromText(test::ReadFixture("SystemSetting.xml"));
}

TEST(SystemSettingFixtureTest, EveryBlockParsesIntoItsRecords) {
  // Set up before parsing, because two later checks read the captured lines: the one for the
  // dropped month and the final one for warnings.
  ScopedLogCapture capture;
  auto root = FixtureTree();
  ASSERT_EQ(root->name, "logger");
  Records records = ParseBlocks(*root);

  ASSERT_TRUE(records.attributes);
  EXPECT_EQ(records.attributes->serial_, "SN0001");
  EXPECT_EQ(records.attributes->plant_name_, "Sample Plant");
  EXPECT_TRUE(records.attributes->HasLoggerIdAndPlantId());

  // general, with each of its sub-blocks
  ASSERT_TRUE(records.general);
  const XmlDataGeneral& general = *records.general;
  EXPECT_EQ(general.logger_ip_, "192.168.0.10");
  EXPECT_TRUE(general.IsCloudCooperation());
  EXPECT_EQ(general.output_control_plant_id_, "PLANT0001");
  EXPECT_TRUE(general.use_mqtt_);
  ASSERT_TRUE(general.system_);
  EXPECT_EQ(general.system_->timezone_, "Asia/Tokyo");
  EXPECT_EQ(general.system_->summary_period_, 5);
  EXPECT_EQ(general.system_->communication_error_retry_, 3);
  ASSERT_TRUE(general.echonet_device_info_);
  EXPECT_EQ(general.echonet_device_info_->pelmo_serial_, "GW-789");
  ASSERT_TRUE(general.purchase_meter_control_);
  EXPECT_EQ(general.purchase_meter_control_->rated_primary_current_, 100);
  ASSERT_TRUE(general.self_consumption_control_);
  EXPECT_EQ(general.self_consumption_control_->enabled_, 2);
  // Positions matter: an empty slot stays in the list as an empty string, so pm-c keeps the third
  // place and the list has five entries.
  EXPECT_EQ(general.self_consumption_control_->purchase_meters_,
            (Strings{"pm-a", "", "pm-c", "", ""}));
  EXPECT_EQ(general.self_consumption_control_->calendar_threshold_days_, 30);
  ASSERT_TRUE(general.output_fluctuation_suppression_);
  EXPECT_TRUE(general.output_fluctuation_suppression_->enabled_);
  EXPECT_EQ(general.output_fluctuation_suppression_->nod_max_, 1200);
  EXPECT_EQ(general.output_fluctuation_suppression_->analog_vt1_, 6600);
  ASSERT_TRUE(general.frequency_containment_reserve_);
  EXPECT_TRUE(general.frequency_containment_reserve_->grid_frequency_);
  EXPECT_DOUBLE_EQ(general.frequency_containment_reserve_->range_max_, 61.5);
  ASSERT_TRUE(general.battery_mode_);
  EXPECT_EQ(general.battery_mode_->pv_setting_, "pv-a,pv-b");
  EXPECT_DOUBLE_EQ(general.battery_mode_->pv_charge_restart_soc_, 45.6);
  ASSERT_EQ(general.error_valid_times_.size(), 2u);  // month 13 is dropped
  // The entry that follows the first has month 12, so dropping the bad month leaves no gap and
  // keeps the order of the others.
  EXPECT_EQ(general.error_valid_times_[1]->month_, 12);
  ASSERT_EQ(general.measurement_valid_times_.size(), 1u);
  EXPECT_EQ(general.measurement_valid_times_[0]->end_time_, 20);
  // An out-of-range month is reported at a level below warning, so it does not break the check at
  // the end of the test.
  EXPECT_TRUE(capture->Contains(kLogLevelD, "XmlDatGenVlTm", "month_ value is out of range."));

  // deviceList: every kind of list, and the communication settings under the device keys
  ASSERT_TRUE(records.devices);
  const XmlDataDeviceList& devices = *records.devices;
  ASSERT_TRUE(devices.pcs_list_);
  ASSERT_EQ(devices.pcs_list_->entries_.size(), 2u);
  const auto& pcs = *devices.pcs_list_->entries_[0];
  EXPECT_EQ(pcs.pcs_name_, "PCS-A");
  EXPECT_TRUE(pcs.pcs_type_);
  ASSERT_TRUE(pcs.pcs_general_);
  // The power is kept as text with six decimals, so it is compared as a string and not as a
  // number.
  EXPECT_EQ(pcs.pcs_general_->solar_battery_power_, "55.000000");
  ASSERT_TRUE(pcs.connected_device_list_);
  EXPECT_EQ(pcs.connected_device_list_->size(), 2u);
  ASSERT_TRUE(devices.subdevice_list_);
  ASSERT_EQ(devices.subdevice_list_->entries_.size(), 1u);
  // Fatal, since the next line goes through this pointer; the same holds for the other ASSERT_TRUE
  // checks on optional records.
  ASSERT_TRUE(devices.subdevice_list_->entries_[0]->connected_device_);
  EXPECT_EQ(devices.subdevice_list_->entries_[0]->connected_device_->unit_id_, 4);
  ASSERT_TRUE(devices.string_sensor_list_);
  ASSERT_EQ(devices.string_sensor_list_->entries_.size(), 2u);
  // Modules are stored under a four-digit key made of two digits each for the interface and the
  // address. Using at makes an unknown key throw, where the bracket operator would quietly add an
  // empty entry to a map that is not const.
  EXPECT_EQ(devices.string_sensor_list_->entries_[0]->module_map_.at("0102"),
            (Strings{"00", "01", "02", "11"}));
  ASSERT_TRUE(devices.weather_sensor_list_);
  // The size of this list is not asserted, so at(0) is used: an empty list throws, which
  // GoogleTest reports as a failure, instead of reading past the end.
  EXPECT_DOUBLE_EQ(devices.weather_sensor_list_->entries_.at(0)->sensitivity_coefficient_, 7.25);
  ASSERT_TRUE(devices.electricity_meter_list_);
  ASSERT_TRUE(devices.electricity_meter_list_->entries_.at(0)->alternate_pcs_settings_);
  EXPECT_EQ(devices.electricity_meter_list_->entries_[0]->alternate_pcs_settings_->device_vt2_,
            200);
  ASSERT_TRUE(devices.pulse_electricity_meter_list_);
  EXPECT_EQ(devices.pulse_electricity_meter_list_->entries_.at(0)->meter_reading_date_, "15");
  ASSERT_TRUE(devices.eco_cute_device_list_);
  EXPECT_EQ(devices.eco_cute_device_list_->entries_.at(0)->serial_number_, "EC-SN");
  ASSERT_TRUE(devices.storage_battery_device_list_);
  EXPECT_EQ(devices.storage_battery_device_list_->entries_.at(0)->communication_address_, 11);
  ASSERT_TRUE(devices.smart_meter_device_list_);
  EXPECT_EQ(devices.smart_meter_device_list_->entries_.at(0)->device_name_, "Smart-1");
  ASSERT_TRUE(devices.house_hold_solar_power_generation_device_list_);
  EXPECT_EQ(devices.house_hold_solar_power_generation_device_list_->entries_.at(0)
                ->virtual_pcs_communication_address_,
            7);
  Strings keys;
  for (const auto& entry : devices.device_info_map_) keys.push_back(entry.first);
  // Sorting makes the comparison independent of the order in which the map hands out its keys.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (Strings{"0102", "0105", "0201", "0204", "0206", "0309"}));
  // Checked fatally before the pointer is used for the timeout on the next line.
  ASSERT_TRUE(devices.FindDeviceInfo("0105"));
  EXPECT_EQ(devices.FindDeviceInfo("0105")->timeout_, 1500);
  EXPECT_EQ(devices.FindDeviceInfo("0204")->device_vt1_, 6600);

  // contactList and alert
  ASSERT_TRUE(records.contacts);
  ASSERT_EQ(records.contacts->GetInputContacts().size(), 2u);
  EXPECT_EQ(records.contacts->GetInputContacts()[0]->GetContactName(), "OVGR");
  EXPECT_TRUE(records.contacts->GetInputContacts()[0]->IsEffective());
  EXPECT_EQ(records.contacts->GetInputContacts()[1]->GetPriority(), 5);
  ASSERT_TRUE(records.alert);
  ASSERT_EQ(records.alert->alert_levels_.size(), 2u);
  EXPECT_EQ(records.alert->alert_levels_[0]->sender_mail_address_list_.size(), 2u);
  EXPECT_EQ(records.alert->alert_levels_[1]->error_level_, "R1");

  // channelList: its channel and address keys name the same devices as the device list
  ASSERT_TRUE(records.channels);
  EXPECT_EQ(records.channels->GetMaxDeviceId(), 12);
  EXPECT_TRUE(records.channels->HasDevices());
  ASSERT_EQ(records.channels->GetChannels().size(), 2u);
  const auto& first = *records.channels->GetChannels()[0];
  ASSERT_EQ(first.GetAddressList().size(), 2u);
  const auto& address = *first.GetAddressList()[0];
  EXPECT_EQ(address.device_name_, "PCS-A");
  // A set, so neither the order nor a repeated number in the file would matter to the comparison.
  EXPECT_EQ(address.ignore_measurement_list_, (std::set<uint32_t>{101, 105}));
  EXPECT_EQ(address.com_enabled_, 1);
  // Links the two halves of the file: the key built from the channel's number and the address's
  // number must lead to an entry in the device list. If the key format changed on one side alone,
  // this lookup would come back null.
  EXPECT_TRUE(devices.FindDeviceInfo(XmlDataDeviceList::MakeDeviceKey(first.no_, address.no_)));
  // File names are collected in a set, so devices that share a settings file give one name, and
  // the names come out sorted.
  EXPECT_EQ(records.channels->GetDeviceSettingFiles(),
            (std::set<std::string>{"pcsA.xml", "stringA.xml"}));
  // The stored subnet part keeps its trailing dot, so a host number can be put directly behind it.
  EXPECT_EQ(records.channels->GetChannels()[1]->ip_address_subnet_address_, "192.168.1.");

  // A valid plant raises no warnings anywhere.
  for (const auto& line : capture->Lines()) EXPECT_LT(line.level, kLogLevelW) << line.message;
}

// Every text and attribute of the whole file replaced by one hostile value at a time.
TEST(SystemSettingFixtureTest, HostileValuesInEveryBlockNeverCrash) {
  // The values aim at different ways to fail: nothing at all, a sign or prefix without digits,
  // letters, integers too large for 64 bits, the lowest 32-bit integer, floating-point overflow in
  // both directions, a not-a-number text, a leading zero that is invalid as octal, 300 digits, and
  // white space around a number.
  const std::vector<std::string> values = {
      "",    "-",      "abc", "99999999999999999999", "-2147483648", "0x", "1e999",
      "nan", "-1e999", "08",  std::string(300, '9'),  "\t 1 \n"};
  for (const std::string& value : values) {
    auto root = FixtureTree();
    ForEachNode(*root, [&](XmlNode& node) {
      // Only leaf nodes get the new text, so the structure of the tree stays whole and the parsers
      // still reach every block. Attributes are replaced on all nodes, including the names and
      // numbers that link the blocks to each other.
      if (node.children.empty()) node.text = value;
      for (auto& attribute : node.attributes) attribute.second = value;
    });
    // There is nothing to assert: the round passes if parsing and walking come to an end without a
    // crash.
    ParseAndWalk(*root);
  }
}

// Each element of the whole file taken away in turn, the rest left as it is.
TEST(SystemSettingFixtureTest, MissingElementsInEveryBlockNeverCrash) {
  size_t count = 0;
  auto pristine = FixtureTree();
  // Counts the nodes of an undamaged tree first, to know how many rounds are needed.
  ForEachNode(*pristine, [&](XmlNode&) { ++count; });
  // Starts at 1 because index 0 is the root, without which there is nothing to parse. A tree of
  // three nodes, for example, would give two rounds, with victims 1 and 2.
  for (size_t victim = 1; victim < count; ++victim) {
    auto root = FixtureTree();
    // Makes sure that something was really removed. Otherwise the round would parse the whole file
    // and pass without testing anything.
    ASSERT_TRUE(RemoveNthNode(*root, victim));
    ParseAndWalk(*root);
  }
}

}  // namespace
}  // namespace velk
