// The questions every other part asks SystemSettingXmlManager about the plant, answered from
// trees parsed into a private manager instance.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {
namespace {

// Wraps the given blocks in a logger element and loads them into a manager of its own, so these
// tests share no state with the process-wide instance and need no reset. The second argument is
// put into the root tag as it stands.
std::unique_ptr<SystemSettingXmlManager> ManagerFor(const std::string& loggerBody,
                                                    const std::string& rootAttributes = "") {
  auto manager = std::make_unique<SystemSettingXmlManager>();
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. If the
  // load fails, the manager is still returned and the later checks run on it.
  EXPECT_TRUE(manager->LoadFromString(
      test::XmlTreeFromText("<logger " + rootAttributes + ">" + loggerBody + "</logger>")));
  return manager;
}

// Arguments go into the XML unescaped, here and in the helpers below, so a caller must not pass
// characters such as & or <.
std::string Address(int no, const std::string& id, const std::string& name,
                    const std::string& type = "PCS") {
  return "<address no=\"" + std::to_string(no) + "\"><deviceId>" + id + "</deviceId><deviceName>" +
         name + "</deviceName><type>" + type + "</type></address>";
}

std::string Channel(int no, const std::string& addresses) {
  return "<channel no=\"" + std::to_string(no) + "\"><addressList>" + addresses +
         "</addressList></channel>";
}

// The two ratings are passed as text and not as numbers, so a test can also put in an empty or
// non-numeric value.
std::string Pcs(const std::string& name, const std::string& rated, const std::string& solar) {
  return "<pcs pcsName=\"" + name + "\"><pcsGeneral><ratedOutput>" + rated +
         "</ratedOutput><solarBatteryPower>" + solar + "</solarBatteryPower></pcsGeneral></pcs>";
}

TEST(SystemSettingQueriesTest, SummaryPeriodCodeToMinutes) {
  // Codes 1 to 5 stand for 1, 5, 10, 30 and 60 minutes. A positive code outside that range is
  // returned as it is while the interval falls back to 5 minutes, so 7 gives 7 and 5. Zero, a
  // negative code or an absent element changes the code itself to 2, which also means 5 minutes.
  struct Case {
    std::string general;
    int code;
    int minutes;
  } cases[] = {
      {"<general><system><summaryPeriod>1</summaryPeriod></system></general>", 1, 1},
      {"<general><system><summaryPeriod>2</summaryPeriod></system></general>", 2, 5},
      {"<general><system><summaryPeriod>3</summaryPeriod></system></general>", 3, 10},
      {"<general><system><summaryPeriod>4</summaryPeriod></system></general>", 4, 30},
      {"<general><system><summaryPeriod>5</summaryPeriod></system></general>", 5, 60},
      {"<general><system><summaryPeriod>7</summaryPeriod></system></general>", 7, 5},
      {"<general><system><summaryPeriod>0</summaryPeriod></system></general>", 2, 5},
      {"<general><system><summaryPeriod>-3</summaryPeriod></system></general>", 2, 5},
      {"<general><loggerIp>10.0.0.2</loggerIp></general>", 2, 5},
      {"", 2, 5},
  };
  for (const Case& c : cases) {
    // Prints the XML of the current row with any failure, as the checks in the loop are the same
    // for all rows.
    SCOPED_TRACE(c.general);
    auto manager = ManagerFor(c.general);
    EXPECT_EQ(manager->GetSummaryPeriodCode(), c.code);
    EXPECT_EQ(manager->GetSummaryIntervalMinutes(), c.minutes);
  }
}

TEST(SystemSettingQueriesTest, GeneralOptionsAndAbsentRecords) {
  auto manager = ManagerFor(
      "<general><loggerIp>10.0.0.2</loggerIp><outputControlPlantId>OC-1</outputControlPlantId>"
      "<outputControlStandAlone>1</outputControlStandAlone><stepControlforOC>0</stepControlforOC>"
      "<facilityCertifiedCapacity>49.5</facilityCertifiedCapacity>"
      "<electricitySalesType>2</electricitySalesType>"
      "<system><locale>ja</locale><timezone>Asia/Tokyo</timezone></system></general>",
      "serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"");
  EXPECT_EQ(manager->GetSerial(), "SN-1");
  EXPECT_EQ(manager->GetLoggerId(), "L-1");
  EXPECT_EQ(manager->GetPlantId(), "P-1");
  EXPECT_EQ(manager->GetLoggerIp(), "10.0.0.2");
  EXPECT_EQ(manager->GetLocale(), "ja");
  EXPECT_EQ(manager->GetTimezone(), "Asia/Tokyo");
  EXPECT_EQ(manager->GetOutputControlPlantId(), "OC-1");
  EXPECT_TRUE(manager->HasOutputControlPlantId());
  EXPECT_EQ(manager->GetOutputControlStandAlone(), "1");
  EXPECT_EQ(manager->GetStepControlforOC(), "0");
  EXPECT_EQ(manager->GetFacilityCertifiedCapacity(), "49.5");
  EXPECT_EQ(manager->GetElectricitySalesType(), "2");

  // A value outside the accepted ones, an empty one and a number with a letter behind it all read
  // as "0". The text 1x must not be taken for 1.
  for (const std::string sales : {"3", "", "1x"}) {
    auto other =
        ManagerFor("<general><electricitySalesType>" + sales + "</electricitySalesType></general>");
    EXPECT_EQ(other->GetElectricitySalesType(), "0") << sales;
    // A general record exists here but holds no plant id, which must give the same answer as
    // having no record.
    EXPECT_FALSE(other->HasOutputControlPlantId()) << sales;
  }

  // Nothing parsed: every text query is empty (the sales type reads "0"), every record null.
  SystemSettingXmlManager empty;
  EXPECT_EQ(empty.GetSerial(), "");
  EXPECT_EQ(empty.GetLocale(), "");
  EXPECT_EQ(empty.GetOutputControlStandAlone(), "");
  EXPECT_FALSE(empty.HasOutputControlPlantId());
  EXPECT_EQ(empty.GetElectricitySalesType(), "0");
  EXPECT_EQ(empty.GetGeneral(), nullptr);
  EXPECT_EQ(empty.GetContactList(), nullptr);
}

// The plant-id answer follows every way the general record changes: a parsed tree, a record
// set on its own, and a cleared manager.
TEST(SystemSettingQueriesTest, PlantIdFollowsGeneralRecord) {
  auto manager = ManagerFor("<general><outputControlPlantId>OC-1</outputControlPlantId></general>");
  ASSERT_TRUE(manager->HasOutputControlPlantId());
  // The manager's record is copied, changed and handed back through SetGeneral, so the manager
  // gets to know of the change and can bring its answer up to date.
  auto general = std::make_shared<XmlDataGeneral>(*manager->GetGeneral());
  general->output_control_plant_id_.clear();
  manager->SetGeneral(general);
  // A record is still set, but its id is empty, and an empty id counts as none.
  EXPECT_FALSE(manager->HasOutputControlPlantId());
  // A second copy, because the first one has already been given to the manager and should not be
  // changed behind its back.
  auto withId = std::make_shared<XmlDataGeneral>(*general);
  withId->output_control_plant_id_ = "OC-2";
  manager->SetGeneral(withId);
  EXPECT_TRUE(manager->HasOutputControlPlantId());
  manager->SetGeneral(nullptr);
  EXPECT_FALSE(manager->HasOutputControlPlantId());
  // The id is set again first, so that the answer is true before Clear. After the null record
  // above it would be false in any case, and the last check would prove nothing.
  manager->SetGeneral(withId);
  manager->Clear();
  EXPECT_FALSE(manager->HasOutputControlPlantId());
}

TEST(SystemSettingQueriesTest, CommunicationState) {
  // One channel with one address is enough for the plant to count as having devices.
  const std::string devices =
      "<channelList>" + Channel(1, Address(1, "1", "PCS-1")) + "</channelList>";
  // Both the switch and a server address are needed for the cloud to count as on; the rows below
  // take away one of them at a time.
  const std::string cloudOn =
      "<general><cloudCooperation>1</cloudCooperation><serverUrl>mqtt://h:1/t</serverUrl>"
      "</general>";
  // The states in turn: 1 without devices, 2 with devices but no usable cloud, 3 with the cloud on
  // but a logger or plant id lacking, 4 with everything present. The link depends on cloud and
  // ids, not on devices, so it is enabled in states 1 and 4. Registration is pending in state 3
  // alone.
  struct Case {
    std::string name;
    std::string body;
    std::string attributes;
    int state;
    bool linkEnabled;
    bool pending;
  } cases[] = {
      {"no channels", cloudOn, "loggerId=\"L\" plantId=\"P\"", 1, true, false},
      {"channels without addresses",
       "<channelList><channel no=\"1\"/><channel no=\"2\"><addressList/></channel></channelList>" +
           cloudOn,
       "loggerId=\"L\" plantId=\"P\"", 1, true, false},
      {"cloud off",
       devices +
           "<general><cloudCooperation>0</cloudCooperation><serverUrl>x</serverUrl></general>",
       "loggerId=\"L\" plantId=\"P\"", 2, false, false},
      {"cloud on without server",
       devices + "<general><cloudCooperation>1</cloudCooperation><serverUrl></serverUrl></general>",
       "loggerId=\"L\" plantId=\"P\"", 2, false, false},
      {"no general", devices, "loggerId=\"L\" plantId=\"P\"", 2, false, false},
      {"plant id missing", devices + cloudOn, "loggerId=\"L\"", 3, false, true},
      {"logger id missing", devices + cloudOn, "plantId=\"P\"", 3, false, true},
      {"linked", devices + cloudOn, "loggerId=\"L\" plantId=\"P\"", 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = ManagerFor(c.body, c.attributes);
    EXPECT_EQ(manager->GetCommunicationState(), c.state);
    EXPECT_EQ(manager->IsServerLinkEnabled(), c.linkEnabled);
    EXPECT_EQ(manager->IsCloudRegistrationPending(), c.pending);
  }
}

class DeviceQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plant is built around awkward cases. The name Twin occurs in channels 1 and 2, channel 4
    // has no addresses and stands before channel 2, and one PCS has an empty name. Two sub-devices
    // share id 7, one of them disabled, and the last sub-device has no connected device.
    manager_ = ManagerFor(
        "<channelList maxDeviceId=\"9\">" +
        Channel(1, Address(1, "1", "PCS-A") + Address(3, "2", "Twin", "Sensor")) +
        "<channel no=\"4\"/>" +
        Channel(2, Address(3, "3", "Twin", "Meter") + Address(5, "4", "PCS-B")) +
        Channel(12, Address(5, "5", "Far", "Meter")) +
        "</channelList>"
        "<deviceList><pcsList>" +
        Pcs("PCS-A", "10", "12") + Pcs("PCS-B", "20", "15") +
        "<pcs pcsName=\"\"><pcsGeneral><ratedOutput>1</ratedOutput></pcsGeneral></pcs>"
        "</pcsList>"
        "<subDeviceList>"
        "<subDevice no=\"1\"><deviceId>7</deviceId>"
        "<connectedDevice kind=\"5\" enabled=\"1\" name=\"Sub-1\" deviceNumber=\"3\"/></subDevice>"
        "<subDevice no=\"2\"><deviceId>7</deviceId>"
        "<connectedDevice kind=\"5\" enabled=\"0\" name=\"Sub-2\" deviceNumber=\"4\"/></subDevice>"
        "<subDevice no=\"3\"><deviceId>8</deviceId>"
        "<connectedDevice kind=\"6\" enabled=\"1\" name=\"Sub-3\" deviceNumber=\"1\"/></subDevice>"
        "<subDevice no=\"4\"><deviceId>9</deviceId></subDevice>"
        "</subDeviceList>"
        "<stringSensorList><stringSensor sensorName=\"SS-1\"><rs485Interface>1</rs485Interface>"
        "<communicationAddress>2</communicationAddress><stringList max=\"8\"><string>1</string>"
        "<string>2</string></stringList></stringSensor></stringSensorList>"
        "</deviceList>");
  }

  std::unique_ptr<SystemSettingXmlManager> manager_;
};

TEST_F(DeviceQueriesTest, LookupsWalkChannelsThenAddressesInOrder) {
  // Two devices carry this name, with ids 2 and 3. The one in channel 1 comes first in the file,
  // so its id is the answer.
  EXPECT_EQ(manager_->GetDeviceIdByName("Twin"), "2");
  EXPECT_EQ(manager_->GetDeviceIdByName("Nobody"), "");
  EXPECT_EQ(manager_->GetDeviceNameById("3"), "Twin");
  EXPECT_EQ(manager_->GetDeviceNameById("99"), "");

  struct KeyCase {
    // Two digits for the channel and two for the address, each padded with a zero: channel 12 and
    // address 5 give 1205, channel 1 and address 3 give 0103. An unknown id gives an empty key.
    std::string id;
    std::string key;
  } keys[] = {{"1", "0101"}, {"2", "0103"}, {"4", "0205"}, {"5", "1205"}, {"99", ""}};
  for (const KeyCase& c : keys) EXPECT_EQ(manager_->GetDeviceKeyById(c.id), c.key) << c.id;

  std::vector<std::shared_ptr<XmlDeviceInfo>> all;
  manager_->GetAllDeviceInfo(all);
  // Two devices from channel 1, none from channel 4, two from channel 2 and one from channel 12.
  // Index 2 is therefore the first address of channel 2, which shows that the empty channel is
  // stepped over.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2]->device_name_, "Twin");
  EXPECT_EQ(all[2]->channel_no_, 2);
  EXPECT_EQ(all[2]->address_no_, 3);
  EXPECT_EQ(all[2]->type_, "Meter");
  // The number is taken from the attribute in the file, not worked out from the five devices
  // listed.
  EXPECT_EQ(manager_->GetChannelList()->GetMaxDeviceId(), 9);

  // The id is turned into a device name, which is then looked up in the PCS list: 1 leads to PCS-A
  // and 4 to PCS-B, while 2 leads to Twin, which is not there.
  EXPECT_TRUE(manager_->IsPcsDevice("1"));
  EXPECT_TRUE(manager_->IsPcsDevice("4"));
  EXPECT_FALSE(manager_->IsPcsDevice("2"));
  // An unknown id has no name, which must not match the PCS entry without a name.
  EXPECT_FALSE(manager_->IsPcsDevice("99"));
}

TEST_F(DeviceQueriesTest, DeviceKeysFindOnlyWellFormedKeys) {
  // Three keys are well formed but lead nowhere: 0299 has no such address, 0401 a channel without
  // addresses, 9901 no such channel. The others have a wrong length or a character that is not a
  // digit. A lenient number parser would read " 203" as channel 2, address 3 and find Twin, so the
  // digits have to be checked one by one.
  struct Case {
    std::string key;
    bool found;
    std::string name;
  } cases[] = {
      {"0203", true, "Twin"}, {"1205", true, "Far"}, {"0101", true, "PCS-A"}, {"0299", false, ""},
      {"0401", false, ""},    {"9901", false, ""},   {"", false, ""},         {"02", false, ""},
      {"020", false, ""},     {"02030", false, ""},  {"ab03", false, ""},     {"-203", false, ""},
      {" 203", false, ""},    {"0x03", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key '" + c.key + "'");
    auto info = manager_->FindDeviceInfoByKey(c.key);
    // Compares whether a device was found with what the row expects. It is fatal, so the first
    // wrong row ends the test.
    ASSERT_EQ(info != nullptr, c.found);
    if (info) {
      EXPECT_EQ(info->device_name_, c.name);
    }
  }
  // A channel that matches but has no addresses ends the search.
  EXPECT_EQ(manager_->FindDeviceInfo(4, 1), nullptr);
  EXPECT_EQ(manager_->FindDeviceInfo(2, 5)->device_name_, "PCS-B");
}

TEST_F(DeviceQueriesTest, SubDevicesAndStringSensors) {
  ScopedLogCapture capture;
  // The result holds the ids of the sub-devices, not their names, and repeated ids are kept. The
  // disabled Sub-2 is listed as well; Sub-3, which is of kind 6, is not, nor is the sub-device
  // without a connected device.
  EXPECT_EQ(manager_->GetConnectedDeviceNames(), (std::vector<std::string>{"7", "7"}));
  EXPECT_TRUE(capture->Contains(kLogLevelV, SystemSettingXmlManager::kLogTag,
                                "name:Sub-2 detect DeviceList/SubDevice/ConnectedDevice"));

  // Number 3 is found whether it is written 03 or 3, so the texts are compared by value.
  EXPECT_TRUE(manager_->GetConnectedDeviceValue("7", "03"));
  EXPECT_TRUE(manager_->GetConnectedDeviceValue("7", "3"));
  // Number 4 belongs to Sub-2, which has the right id but is disabled, so it does not count.
  // Number 5 on the next line belongs to no device.
  EXPECT_FALSE(manager_->GetConnectedDeviceValue("7", "4"));
  EXPECT_FALSE(manager_->GetConnectedDeviceValue("7", "5"));
  // Sub-3 is of kind 6 and is found all the same, so the kind plays no part in this query, unlike
  // in the list of names above.
  EXPECT_TRUE(manager_->GetConnectedDeviceValue("8", "1"));
  // The sub-device with id 9 has no connected device. Asking for 0 makes sure that an absent
  // number is not mistaken for zero.
  EXPECT_FALSE(manager_->GetConnectedDeviceValue("9", "0"));

  // The sensor is on interface 1 at address 2, hence the key 0102. Its strings 1 and 2 come out as
  // two-digit texts, with a 00 entry added in front.
  EXPECT_EQ(manager_->GetStringSensorModules("0102"), (std::vector<std::string>{"00", "01", "02"}));
  EXPECT_TRUE(manager_->GetStringSensorModules("0199").empty());
  EXPECT_EQ(manager_->GetDeviceInfoByKey("0199"), nullptr);
  // Channel 1 has addresses 1 and 3 but no 2, so this entry can come only from the string sensor
  // in the device list. The query thus looks in a different place from FindDeviceInfoByKey, which
  // searches the channels.
  EXPECT_NE(manager_->GetDeviceInfoByKey("0102"), nullptr);
}

TEST(SystemSettingQueriesTest, PcsRatiosAndTotalCapacity) {
  // The ratio is solar power divided by rated output, and the smallest one is wanted: 0.8, 0.5 and
  // 0.9 give 0.5. The total adds the smaller of the two values for each PCS, so 10 over 12 and 20
  // over 15 give 10 + 15 = 25. A rating that is not above zero is left out of the ratio but still
  // enters the total, which is how -4 comes about.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pcs;  // rated, solar
    double minRatio;
    double total;
  } cases[] = {
      {"falling then rising", {{"10", "8"}, {"10", "5"}, {"10", "9"}}, 0.5, 22.0},
      {"a zero ratio does not stick", {{"10", "0"}, {"10", "7"}}, 0.7, 7.0},
      {"rated below solar", {{"10", "12"}, {"20", "15"}}, 0.75, 25.0},
      {"zero rating passed over", {{"0", "5"}, {"10", "6"}}, 0.6, 6.0},
      {"only a zero rating", {{"0", "5"}}, 0.0, 0.0},
      {"zero over zero", {{"0", "0"}, {"0", "3"}}, 0.0, 0.0},
      {"negative and empty ratings passed over", {{"-4", "5"}, {"", "5"}, {"abc", "5"}}, 0.0, -4.0},
      {"none", {}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list = "<deviceList><pcsList>";
    int n = 0;
    // Each PCS gets a name of its own, P1, P2 and so on, so that no two entries of a row share
    // one.
    for (const auto& [rated, solar] : c.pcs) list += Pcs("P" + std::to_string(++n), rated, solar);
    // Every row also gets an entry without a pcsGeneral block. It must add nothing to either
    // result and must not break the walk.
    list += "<pcs pcsName=\"no-general\"/></pcsList></deviceList>";
    auto manager = ManagerFor(list);
    const double ratio = manager->PcsMinsolarBatteryPowerDivRatedOutput();
    // A division by a zero rating would give infinity or not-a-number, and this check names that
    // failure more clearly than the comparison after it.
    EXPECT_TRUE(std::isfinite(ratio));
    EXPECT_DOUBLE_EQ(ratio, c.minRatio);
    EXPECT_DOUBLE_EQ(manager->GetTotalPcsCapacity(), c.total);
  }

  // Capturing starts after the table, so the messages of its rows cannot satisfy the checks below.
  ScopedLogCapture capture;
  auto manager = ManagerFor("<deviceList><pcsList>" + Pcs("A", "10", "12") + Pcs("B", "20", "15") +
                            "</pcsList></deviceList>");
  // Both results are dropped, as the table has covered them; the calls are made for the lines they
  // log.
  manager->PcsMinsolarBatteryPowerDivRatedOutput();
  manager->GetTotalPcsCapacity();
  // The line for B shows 15 / 20 = 0.75, and the one checked next shows the running total after B,
  // 10 from A plus 15 from B.
  EXPECT_TRUE(capture->Contains(kLogLevelD, SystemSettingXmlManager::kLogTag,
                                "PcsMinsolarBatteryPowerDivRatedOutput name:B value:0.750000 = "
                                "solar_battery_power:15.000000 / rated_output:20.000000"));
  EXPECT_TRUE(capture->Contains(kLogLevelD, SystemSettingXmlManager::kLogTag,
                                "name:B rated_output:20.000000 solar_battery_power:15.000000 "
                                "total_capacity:25.000000"));

  SystemSettingXmlManager empty;
  // With no device list there is nothing to divide or add, and the answer has to be a plain zero.
  EXPECT_EQ(empty.PcsMinsolarBatteryPowerDivRatedOutput(), 0.0);
  EXPECT_EQ(empty.GetTotalPcsCapacity(), 0.0);
}

}  // namespace
}  // namespace velk
