// Parses a whole SystemSetting.xml of our own plant and checks the records of the device
// list, contacts, alert, root attributes and channels field by field.

#include <gtest/gtest.h>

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
#include "settings/XmlDataLoggerAttribute.h"

namespace velk {
namespace {

// Reads one complete plant description and compares the parsed records with the values known to be
// in it. The fixture loads the XML tree anew for each test, and a test hands the root or one named
// block to the matching parser. The first tests check the blocks on their own, field by field. The
// last two check that blocks agree with each other: a channel address must lead to its device
// record through the shared key, and a household device's serial must lead to an address in a
// channel. A change to the XML fixture therefore has to be matched here.
class DevicesSystemSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::XmlTreeFromText(test::ReadFixture("devices_system_setting.xml"));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use root_
    // without checking it.
    ASSERT_EQ(root_->name, "logger");
  }
  // The returned reference points into root_ and lives only as long as the fixture's tree.
  const XmlNode& Block(const std::string& name) const {
    const XmlNode* node = root_->Find(name);
    EXPECT_NE(node, nullptr) << name;
    return *node;
  }
  // Owns the whole tree; Block and the virtual PCS lookup only borrow from it.
  std::unique_ptr<XmlNode> root_;
};

TEST_F(DevicesSystemSettingTest, RootAttributes) {
  std::shared_ptr<const XmlDataLoggerAttribute> attr = XmlDataLoggerAttribute::Parse(*root_);
  ASSERT_TRUE(attr);
  // The timestamp stays text and is not converted to a time value.
  EXPECT_EQ(attr->timestamp_, "20250401120000");
  EXPECT_EQ(attr->serial_, "SN0001");
  EXPECT_EQ(attr->version_, "rs485-1.2;ctif-3.4");
  EXPECT_EQ(attr->appversion_, "velk-2.0;velkcom-1.1");
  EXPECT_EQ(attr->logger_id_, "LG-100");
  EXPECT_EQ(attr->plant_id_, "PL-200");
  EXPECT_EQ(attr->plant_name_, "Sample Plant");
  // True here, where both ids are filled in.
  EXPECT_TRUE(attr->HasLoggerIdAndPlantId());
}

TEST_F(DevicesSystemSettingTest, DeviceListEntries) {
  // Opened before the parse, because several checks below look for lines written while the entries
  // are read.
  ScopedLogCapture log;
  std::shared_ptr<const XmlDataDeviceList> devices = XmlDataDeviceList::Parse(Block("deviceList"));
  ASSERT_TRUE(devices);

  // PCS with its general block and connected devices.
  ASSERT_TRUE(devices->pcs_list_);
  ASSERT_EQ(devices->pcs_list_->entries_.size(), 2u);
  // This and the similar references below point into records held by devices, which must stay
  // alive until the end of the test.
  const auto& pcs = *devices->pcs_list_->entries_[0];
  EXPECT_EQ(pcs.pcs_name_, "PCS-A");
  EXPECT_EQ(pcs.manufacturer_, "MakerA");
  EXPECT_EQ(pcs.model_, "P100");
  EXPECT_EQ(pcs.serial_, "PA-1");
  EXPECT_TRUE(pcs.pcs_type_);
  ASSERT_TRUE(pcs.pcs_general_);
  const auto& general = *pcs.pcs_general_;
  EXPECT_EQ(general.rs485_interface_, 1);
  EXPECT_EQ(general.communication_address_, 5);
  // Unsigned in the entry, whereas the map record made from it holds the time-out as a signed
  // 32-bit number.
  EXPECT_EQ(general.timeout_, 1500u);
  EXPECT_EQ(general.rs485_mode_, 2);
  EXPECT_EQ(general.expression_no_, 3);
  EXPECT_EQ(general.delimiter_type_, 1);
  EXPECT_EQ(general.delimiter_bytes_, 2u);
  // Rated output is kept as text, so its decimal part survives unrounded, while the conversion
  // efficiency below is a whole number.
  EXPECT_EQ(general.rated_output_, "49.5");
  EXPECT_EQ(general.conversion_efficiency_, 96);
  EXPECT_EQ(general.number_of_mppt_ic_, 4);
  // This is a text comparison, so the trailing zeros count: 55 or 55.0 would fail.
  EXPECT_EQ(general.solar_battery_power_, "55.000000");
  EXPECT_TRUE(log->Contains(kLogLevelD, "XmlDatPcsAttList",
                            "The number of significant digits in solar_battery_power is 3"));
  ASSERT_TRUE(pcs.connected_device_list_);
  // The connected devices are a vector behind a pointer, so presence is checked first and the size
  // second.
  ASSERT_EQ(pcs.connected_device_list_->size(), 2u);
  const auto& battery = *(*pcs.connected_device_list_)[0];
  EXPECT_EQ(battery.kind_, "5");
  EXPECT_TRUE(battery.enabled_);
  EXPECT_EQ(battery.name_, "Battery-1");
  EXPECT_EQ(battery.serial_, "B-1");
  EXPECT_EQ(battery.device_number_, 1u);
  EXPECT_EQ((*pcs.connected_device_list_)[1]->name_, "Meter-2");
  EXPECT_TRUE(log->Contains(kLogLevelD, "XmlDatPcsAttList",
                            "ConDev kind:5 en:1 name:Battery-1 serial:B-1 devNum:1"));
  const auto& pcsB = *devices->pcs_list_->entries_[1];
  // The second PCS has neither a general block nor connected devices. Both pointers are null, not
  // empty objects, and with no channel and address it adds no key to the device map.
  EXPECT_FALSE(pcsB.pcs_type_);
  EXPECT_FALSE(pcsB.pcs_general_);
  EXPECT_FALSE(pcsB.connected_device_list_);

  // Sub device.
  ASSERT_TRUE(devices->subdevice_list_);
  ASSERT_EQ(devices->subdevice_list_->entries_.size(), 1u);
  const auto& sub = *devices->subdevice_list_->entries_[0];
  // Both the number and the device id of a sub device are text, unlike the numeric fields of its
  // connected device below.
  EXPECT_EQ(sub.no_, "1");
  EXPECT_EQ(sub.device_id_, "7");
  ASSERT_TRUE(sub.connected_device_);
  EXPECT_EQ(sub.connected_device_->kind_, "5");
  EXPECT_TRUE(sub.connected_device_->enabled_);
  EXPECT_EQ(sub.connected_device_->device_number_, 3u);
  EXPECT_EQ(sub.connected_device_->ip_address_, 21);
  EXPECT_EQ(sub.connected_device_->unit_id_, 4);
  EXPECT_TRUE(log->Contains(kLogLevelD, "XmlDatSubDeAttList",
                            "ConDev kind:5 en:1 name:Sub-1 serial:S-1 devNum:3 ip:21 unit:4"));

  // String sensors: strings 1, 2 and module 2 string 3 (= 11).
  ASSERT_TRUE(devices->string_sensor_list_);
  ASSERT_EQ(devices->string_sensor_list_->entries_.size(), 2u);
  const auto& ss = *devices->string_sensor_list_->entries_[0];
  EXPECT_EQ(ss.pcs_device_id_, 1);
  EXPECT_EQ(ss.sensor_name_, "SS-1");
  EXPECT_EQ(ss.serial_, "SS-S1");
  EXPECT_EQ(ss.rs485_interface_, 1);
  EXPECT_EQ(ss.communication_address_, 2u);
  EXPECT_EQ(ss.timeout_, 800u);
  EXPECT_EQ(ss.string_max_, 8);
  // The key is channel 1, address 2, in the same form as a device key. With 8 strings per module,
  // string 3 of module 2 is (2 - 1) * 8 + 3 = 11. The list starts with 00, ahead of the strings
  // themselves.
  const std::map<std::string, std::vector<std::string>> modules = {
      {"0102", {"00", "01", "02", "11"}}};
  EXPECT_EQ(ss.module_map_, modules);
  // The log line lists the strings only, without the leading 00, and ends with a comma.
  EXPECT_TRUE(log->Contains(kLogLevelV, "XmlDatWeaSensAttList",
                            "stringSensor [0102] [1][SS-1][SS-S1] [1][2][800][0][0][0] 01,02,11,"));
  const auto& abb = *devices->string_sensor_list_->entries_[1];
  EXPECT_EQ(abb.sensor_name_, "SS-2");
  // Channel 3, address 9 has no strings of its own, so just the leading 00 is left. Using at()
  // makes a missing key throw instead of adding one.
  EXPECT_EQ(abb.module_map_.at("0309"), std::vector<std::string>{"00"});

  // Weather sensor.
  ASSERT_TRUE(devices->weather_sensor_list_);
  const auto& weather = *devices->weather_sensor_list_->entries_.at(0);
  EXPECT_EQ(weather.sensor_name_, "Irr-1");
  EXPECT_EQ(weather.type_, 2);
  EXPECT_EQ(weather.serial_, "W-1");
  EXPECT_EQ(weather.rs485_interface_, 2);
  EXPECT_EQ(weather.communication_address_, 1);
  EXPECT_EQ(weather.timeout_, 700u);
  EXPECT_EQ(weather.rs485_mode_, 1);
  EXPECT_EQ(weather.expression_no_, 4);
  EXPECT_EQ(weather.delimiter_type_, 2);
  // Delimiter type and bytes matter beyond this entry: the map record for key 0201 must repeat
  // them.
  EXPECT_EQ(weather.delimiter_bytes_, 16u);
  EXPECT_EQ(weather.module_field_, 3);
  EXPECT_DOUBLE_EQ(weather.sensitivity_coefficient_, 7.25);

  // Electricity meter with its stand-in PCS block.
  ASSERT_TRUE(devices->electricity_meter_list_);
  const auto& meter = *devices->electricity_meter_list_->entries_.at(0);
  EXPECT_EQ(meter.meter_name_, "Grid-1");
  EXPECT_EQ(meter.use_, 2);
  EXPECT_EQ(meter.model_, "EM1");
  EXPECT_EQ(meter.serial_, "E-1");
  // The meter's channel, address and transformer ratios live in this block, so without it the
  // meter could not appear in the device map.
  ASSERT_TRUE(meter.alternate_pcs_settings_);
  const auto& alt = *meter.alternate_pcs_settings_;
  EXPECT_EQ(alt.rs485_interface_, 2);
  EXPECT_EQ(alt.communication_address_, 4);
  EXPECT_EQ(alt.timeout_, 900u);
  EXPECT_EQ(alt.rated_output_, "10");
  // Text again, this time in the short form, unlike the zero-padded value of the PCS above.
  EXPECT_EQ(alt.solar_battery_power_, "12.5");
  EXPECT_EQ(alt.selected_module_field_, 1);
  // The four transformer values differ from the defaults of 110 and 5, which proves that they were
  // read from the file.
  EXPECT_EQ(alt.device_vt1_, 6600);
  EXPECT_EQ(alt.device_vt2_, 200);
  EXPECT_EQ(alt.device_ct1_, 100);
  EXPECT_EQ(alt.device_ct2_, 50);
  EXPECT_TRUE(log->Contains(kLogLevelV, "XmlDatElMetAttList", "deviceVt1 = 6600"));

  // Pulse meter.
  ASSERT_TRUE(devices->pulse_electricity_meter_list_);
  const auto& pulse = *devices->pulse_electricity_meter_list_->entries_.at(0);
  EXPECT_EQ(pulse.meter_name_, "Pulse-1");
  EXPECT_EQ(pulse.model_, "PM1");
  EXPECT_EQ(pulse.serial_, "P-1");
  EXPECT_EQ(pulse.rs485_interface_, 2);
  EXPECT_EQ(pulse.communication_address_, 6);
  EXPECT_EQ(pulse.timeout_, 600u);
  // The reading date and the self-consumption flag are text, although both look like numbers.
  EXPECT_EQ(pulse.meter_reading_date_, "15");
  EXPECT_EQ(pulse.use_self_consumption_, "1");

  // ECHONET lists and the household device.
  ASSERT_TRUE(devices->eco_cute_device_list_);
  const auto& eco = *devices->eco_cute_device_list_->entries_.at(0);
  EXPECT_EQ(eco.device_name_, "Eco-1");
  EXPECT_EQ(eco.model_, "EC1");
  EXPECT_EQ(eco.replace_, 1);
  EXPECT_EQ(eco.enable_summary_, 1);
  // This address has no RS-485 interface beside it, so it does not lead to a key in the device
  // map.
  EXPECT_EQ(eco.communication_address_, 10);
  EXPECT_EQ(eco.serial_number_, "EC-SN");
  ASSERT_TRUE(devices->storage_battery_device_list_);
  EXPECT_EQ(devices->storage_battery_device_list_->entries_.at(0)->communication_address_, 11);
  ASSERT_TRUE(devices->smart_meter_device_list_);
  EXPECT_EQ(devices->smart_meter_device_list_->entries_.at(0)->device_name_, "Smart-1");
  ASSERT_TRUE(devices->house_hold_solar_power_generation_device_list_);
  const auto& home = *devices->house_hold_solar_power_generation_device_list_->entries_.at(0);
  EXPECT_EQ(home.device_name_, "Home-1");
  EXPECT_EQ(home.communication_address_, 3);
  EXPECT_EQ(home.serial_number_, "HS-SN");
  // The household device names a virtual PCS by interface 4 and address 7. The last test of this
  // file starts from its serial, HS-SN, and arrives at address 7.
  EXPECT_EQ(home.virtual_pcs_interface_, 4);
  EXPECT_EQ(home.virtual_pcs_communication_address_, 7);
}

TEST_F(DevicesSystemSettingTest, DeviceInfoMapHoldsEveryRs485Device) {
  auto devices = XmlDataDeviceList::Parse(Block("deviceList"));
  ASSERT_TRUE(devices);
  // One key for each RS-485 device: 0105 is the first PCS, 0102 and 0309 the string sensors, 0201
  // the weather sensor, 0204 the meter and 0206 the pulse meter. The second PCS and the ECHONET
  // and household devices are absent.
  const std::set<std::string> expectedKeys = {"0105", "0102", "0309", "0201", "0204", "0206"};
  std::set<std::string> keys;
  for (const auto& entry : devices->device_info_map_) keys.insert(entry.first);
  // Comparing whole sets catches an extra key as well as a missing one.
  EXPECT_EQ(keys, expectedKeys);

  auto pcs = devices->FindDeviceInfo("0105");
  ASSERT_TRUE(pcs);
  EXPECT_EQ(pcs->timeout_, 1500);
  EXPECT_EQ(pcs->delimiter_type_, 1);
  EXPECT_EQ(pcs->delimiter_bytes_, 2);
  // Transformer values come from meters; a PCS record carries the defaults.
  EXPECT_EQ(pcs->device_vt1_, 110);
  EXPECT_EQ(pcs->device_vt2_, 110);
  EXPECT_EQ(pcs->device_ct1_, 5);
  EXPECT_EQ(pcs->device_ct2_, 5);
  // The spare fields must be zero and not left uninitialised.
  EXPECT_EQ(pcs->spare_real1_, 0.0f);
  EXPECT_EQ(pcs->spare_int_, 0);

  auto meter = devices->FindDeviceInfo("0204");
  ASSERT_TRUE(meter);
  EXPECT_EQ(meter->timeout_, 900);
  // These match the values of the meter's alternate block, so the map record copies them and does
  // not fall back to 110 and 5.
  EXPECT_EQ(meter->device_vt1_, 6600);
  EXPECT_EQ(meter->device_vt2_, 200);
  EXPECT_EQ(meter->device_ct1_, 100);
  EXPECT_EQ(meter->device_ct2_, 50);

  auto weather = devices->FindDeviceInfo("0201");
  ASSERT_TRUE(weather);
  EXPECT_EQ(weather->delimiter_type_, 2);
  EXPECT_EQ(weather->delimiter_bytes_, 16);
  // These two time-outs differ, so a mix-up between the pulse meter and the string sensor would
  // show.
  EXPECT_EQ(devices->FindDeviceInfo("0206")->timeout_, 600);
  EXPECT_EQ(devices->FindDeviceInfo("0102")->timeout_, 800);
}

TEST_F(DevicesSystemSettingTest, ContactsAndAlert) {
  std::shared_ptr<const XmlDataContactList> contacts =
      XmlDataContactList::Parse(Block("contactList"));
  ASSERT_TRUE(contacts);
  ASSERT_EQ(contacts->GetInputContacts().size(), 2u);
  const auto& first = *contacts->GetInputContacts()[0];
  EXPECT_EQ(first.GetNo(), 1);
  EXPECT_EQ(first.GetGroupName(), "Relay");
  EXPECT_TRUE(first.contact_type_);
  EXPECT_EQ(first.GetContactName(), "OVGR");
  EXPECT_TRUE(first.IsEffective());
  EXPECT_EQ(first.GetPriority(), 2);
  const auto& second = *contacts->GetInputContacts()[1];
  // The second contact has the opposite type and effective flags, so both outcomes of each are
  // covered.
  EXPECT_EQ(second.GetNo(), 2);
  EXPECT_FALSE(second.contact_type_);
  EXPECT_FALSE(second.IsEffective());
  EXPECT_EQ(second.GetPriority(), 5);

  std::shared_ptr<const XmlDataAlert> alert = XmlDataAlert::Parse(Block("alert"));
  ASSERT_TRUE(alert);
  ASSERT_EQ(alert->alert_levels_.size(), 2u);
  const auto& level1 = *alert->alert_levels_[0];
  EXPECT_EQ(level1.error_level_, "1");
  EXPECT_EQ(level1.disable_outside_error_valid_time_, 1);
  EXPECT_EQ(level1.is_enable_notify_alert_, 1);
  EXPECT_EQ(level1.title_, "Level 1 alert");
  EXPECT_EQ(level1.head_, "Head text");
  EXPECT_EQ(level1.body_, "Body text");
  EXPECT_EQ(level1.footer_, "Footer text");
  ASSERT_EQ(level1.sender_mail_address_list_.size(), 2u);
  // The lists hold pointers to strings, hence the extra dereference. The order of the addresses is
  // checked too.
  EXPECT_EQ(*level1.sender_mail_address_list_[0], "ops@example.net");
  EXPECT_EQ(*level1.sender_mail_address_list_[1], "site@example.net");
  ASSERT_EQ(level1.sender_mail_bcc_address_list_.size(), 1u);
  EXPECT_EQ(*level1.sender_mail_bcc_address_list_[0], "audit@example.net");
  const auto& recovered = *alert->alert_levels_[1];
  // The level has to be text, since a value such as R1 is not a number.
  EXPECT_EQ(recovered.error_level_, "R1");
  EXPECT_EQ(recovered.title_, "Recovered");
  EXPECT_EQ(recovered.disable_outside_error_valid_time_, 0);
  // A level without recipients has an empty list, which can be looped over without a null check.
  EXPECT_TRUE(recovered.sender_mail_address_list_.empty());
}

TEST_F(DevicesSystemSettingTest, Channels) {
  std::shared_ptr<const XmlDataChannelList> channels =
      XmlDataChannelList::Parse(Block("channelList"));
  ASSERT_TRUE(channels);
  // The highest id comes back as a number, although device_id_ in an address is text.
  EXPECT_EQ(channels->GetMaxDeviceId(), 12);
  EXPECT_TRUE(channels->HasDevices());
  ASSERT_EQ(channels->GetChannels().size(), 2u);

  const auto& ch1 = *channels->GetChannels()[0];
  EXPECT_EQ(ch1.no_, 1);
  EXPECT_EQ(ch1.baud_rate_, 9600);
  EXPECT_EQ(ch1.reception_interval_, 10);
  // This channel has no subnet, and its first address accordingly reads 0 for host and unit id.
  // The second channel shows the filled-in counterpart.
  EXPECT_EQ(ch1.ip_address_subnet_address_, "");
  ASSERT_EQ(ch1.GetAddressList().size(), 2u);
  const auto& pcs = *ch1.GetAddressList()[0];
  // The number of an address is its place on the channel; together with the channel number it
  // forms the device key.
  EXPECT_EQ(pcs.no_, 5);
  EXPECT_EQ(pcs.device_id_, "1");
  EXPECT_EQ(pcs.device_name_, "PCS-A");
  EXPECT_EQ(pcs.enable_measurement_time_, 1);
  EXPECT_EQ(pcs.enable_error_time_, 1);
  EXPECT_EQ(pcs.modbus_address_, 5);
  EXPECT_EQ(pcs.error_waiting_time_, 60);
  EXPECT_EQ(pcs.ip_address_host_address_, 0);
  EXPECT_EQ(pcs.unit_id_, 0);
  EXPECT_EQ(pcs.type_, "PCS");
  EXPECT_EQ(pcs.subtype_, "PV");
  EXPECT_EQ(pcs.manufacturer_, "MakerA");
  EXPECT_EQ(pcs.model_, "P100");
  EXPECT_EQ(pcs.model_version_, "1.0");
  EXPECT_EQ(pcs.device_setting_file_, "pcsA");
  EXPECT_EQ(pcs.databit_, 3);
  EXPECT_EQ(pcs.stopbit_, 0);
  EXPECT_EQ(pcs.parity_, 1);
  EXPECT_EQ(pcs.com_interval_, 10u);
  EXPECT_EQ(pcs.com_interval_unit_, 1);
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces. As a set, the list has no order and no duplicates.
  EXPECT_EQ(pcs.ignore_measurement_list_, (std::set<uint32_t>{101, 105}));
  EXPECT_EQ(pcs.apply_power_ratio_list_, (std::set<uint32_t>{201}));
  EXPECT_EQ(pcs.self_consumption_control_enabled_, 0);
  EXPECT_EQ(pcs.com_enabled_, 1);
  EXPECT_EQ(pcs.identification_number_, "ID-0001");
  const auto& sensor = *ch1.GetAddressList()[1];
  EXPECT_EQ(sensor.no_, 2);
  // Both flags are the reverse of those of the first address, so each is seen as 0 and as 1.
  EXPECT_EQ(sensor.self_consumption_control_enabled_, 1);
  EXPECT_EQ(sensor.com_enabled_, 0);

  const auto& ch2 = *channels->GetChannels()[1];
  EXPECT_EQ(ch2.no_, 2);
  EXPECT_EQ(ch2.baud_rate_, 255);
  // The subnet text ends with a dot and belongs to the channel, while the host number is stored in
  // each address.
  EXPECT_EQ(ch2.ip_address_subnet_address_, "192.168.1.");
  const auto& tcp = *ch2.GetAddressList().at(0);
  EXPECT_EQ(tcp.ip_address_host_address_, 30);
  EXPECT_EQ(tcp.unit_id_, 1);

  // The names are gathered over the channels into a set, so a file shared by several addresses
  // appears once. The extension is added here: the address itself holds pcsA, the result pcsA.xml.
  EXPECT_EQ(channels->GetDeviceSettingFiles(), (std::set<std::string>{"pcsA.xml", "stringA.xml"}));
}

TEST_F(DevicesSystemSettingTest, ChannelKeysMatchDeviceInfoKeys) {
  auto devices = XmlDataDeviceList::Parse(Block("deviceList"));
  auto channels = XmlDataChannelList::Parse(Block("channelList"));
  ASSERT_TRUE(devices && channels);
  // The PCS at channel 1, address 5 is found under the key of its channel address.
  const auto& channel = *channels->GetChannels()[0];
  const auto& address = *channel.GetAddressList()[0];
  // Channel 1 and address 5 give 0105, the key that the device list built from the PCS's own
  // general block. Both sides must go through MakeDeviceKey, or a difference in padding would
  // break the match.
  EXPECT_TRUE(devices->FindDeviceInfo(XmlDataDeviceList::MakeDeviceKey(channel.no_, address.no_)));
}

TEST_F(DevicesSystemSettingTest, VirtualPcsAddressFromStoredTree) {
  auto channels = XmlDataChannelList::Parse(Block("channelList"));
  ASSERT_TRUE(channels);
  // The search is limited to the list passed in, here that of the second channel.
  const auto& addresses = channels->GetChannels()[1]->GetAddressList();
  // The whole tree is passed, not one block. The serial leads to the household device, whose
  // virtual PCS address 7 is then matched by the number of an address in the list.
  auto found = XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", &addresses, root_.get());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->no_, 7);
  // An unknown serial, a null list and a null tree each give an empty result. Only one argument
  // changes per call, so each case is tested on its own.
  EXPECT_FALSE(XmlDataChannelAddress::FindVirtualPcsAddress("OTHER", &addresses, root_.get()));
  EXPECT_FALSE(XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", nullptr, root_.get()));
  EXPECT_FALSE(XmlDataChannelAddress::FindVirtualPcsAddress("HS-SN", &addresses, nullptr));
}

}  // namespace
}  // namespace velk
