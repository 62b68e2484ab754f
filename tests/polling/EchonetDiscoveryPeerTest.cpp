// The discovery of the ECHONET channel against the echonet-lite node (PV unit, storage battery,
// smart meter) in its namespace pair: which devices are recorded in channel 4 of
// SystemSetting.xml and get a controller, and the start-up date and serial numbers read back
// through LoggingManager's slot.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "echonet/HostPeerTest.h"
#include "polling/EchonetChannelController.h"
#include "polling/EchonetChannelTestSupport.h"
#include "polling/EchonetDeviceController.h"
#include "polling/EchonetTestSupport.h"
#include "polling/LoggingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataGeneral.h"
#include "storage/EchonetDeviceLogDatabase.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

const char kBatteryId[] = "0xFE000C2B0102030405060708090A0B0C0D";

class EchonetDiscoveryPeerTest : public test::HostPeerTest {
 protected:
  void SetUp() override {
    // The namespaces are made by programs outside the root: the root comes after them.
    HostPeerTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = std::make_unique<test::LogTestRoot>();
    SystemSettingXmlManager::ResetForTest();
    LoggingManager::GetInstance()->SetEchonetChannelController(nullptr);
  }
  void TearDown() override {
    LoggingManager::GetInstance()->SetEchonetChannelController(nullptr);
    channel_.reset();
    SystemSettingXmlManager::ResetForTest();
    root_.reset();
    HostPeerTest::TearDown();
  }

  // Settings with channel 4 holding `addresses`, a definition of the battery of the node and,
  // when `pv`, of its PV unit; a controller in LoggingManager's slot.
  void Plant(const std::string& addresses, bool pv = false,
             const std::string& batteryModel = "BT-MODEL-2") {
    ASSERT_TRUE(test::WriteEchonetPlant(root_->root(), test::Channel(4, addresses), 7));
    test::WriteDeviceXml(root_->root(), "bt.xml",
                         test::EchonetDefinition(batteryModel, "J", "0x02", "0x7D", "0x000C2B",
                                                 {"Epc=\"0xE2\" Type=\"uint32\" Timing=\"2\" "
                                                  "MeasurementId=\"111205\""}));
    if (pv) {
      test::WriteDeviceXml(root_->root(), "pv.xml",
                           test::EchonetDefinition("PV-MODEL-1", "J", "0x02", "0x79", "0x000C2B",
                                                   {"Epc=\"0xE0\" MeasurementId=\"111202\""}));
    }
    channel_ = std::make_shared<EchonetChannelController>();
    LoggingManager::GetInstance()->SetEchonetChannelController(channel_);
  }
  void Discover() {
    AsHost([&] { channel_->Discover(); });
  }
  static std::shared_ptr<const XmlDataChannel> ChannelFour() {
    const auto list = SystemSettingXmlManager::GetInstance()->GetChannelList();
    if (!list) return nullptr;
    for (const auto& channel : list->GetChannels()) {
      if (channel->no_ == 4) return channel;
    }
    return nullptr;
  }
  static std::shared_ptr<const XmlDataGeneralEchonetDeviceInfo> Serials() {
    return SystemSettingXmlManager::GetInstance()->GetGeneral()->echonet_device_info_;
  }
  static std::string StartupDate() {
    return SystemSettingXmlManager::GetInstance()->GetGeneral()->pv_startup_date_;
  }

  static constexpr int64_t kStart = int64_t{1722470400} * 1000000;  // 2024-08-01 00:00 UTC
  test::ScopedTimeZone zone_{"UTC"};
  std::unique_ptr<test::LogTestRoot> root_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
  ScopedClock scoped_clock_{clock_};
  std::shared_ptr<EchonetChannelController> channel_;
};

TEST_F(EchonetDiscoveryPeerTest, MatchingBatteryIsRecordedAtTheFreeAddressOnce) {
  ASSERT_TRUE(StartNode({"--objects=plant", "--batteryid=17"})) << node_.Output();
  ASSERT_NO_FATAL_FAILURE(Plant(test::EchonetAddress(1, "SmartMeter", "0x01") +
                                test::EchonetAddress(2, "SmartMeter", "0x02") +
                                test::EchonetAddress(3, "SmartMeter", "0x03")));
  Discover();
  const auto channel4 = ChannelFour();
  ASSERT_TRUE(channel4);
  ASSERT_EQ(channel4->GetAddressList().size(), 4u);
  const auto& recorded = *channel4->GetAddressList().back();
  EXPECT_EQ(recorded.no_, 4);
  EXPECT_EQ(recorded.device_id_, "8");
  EXPECT_EQ(recorded.type_, "StorageBattery");
  EXPECT_EQ(recorded.device_name_, "BTSERIAL0002");
  EXPECT_EQ(recorded.model_, "BT-MODEL-2");
  EXPECT_EQ(recorded.model_version_, "J");
  EXPECT_EQ(recorded.device_setting_file_, "bt");
  EXPECT_EQ(recorded.identification_number_, kBatteryId);
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetChannelList()->GetMaxDeviceId(), 8);
  const auto batteries =
      SystemSettingXmlManager::GetInstance()->GetDeviceList()->storage_battery_device_list_;
  ASSERT_TRUE(batteries);
  ASSERT_EQ(batteries->entries_.size(), 1u);
  EXPECT_EQ(batteries->entries_[0]->serial_number_, "BTSERIAL0002");
  // The PV unit and the meter match no definition.
  auto controllers = channel_->GetDeviceControllers();
  ASSERT_EQ(controllers->size(), 1u);
  const auto& controller = controllers->front();
  EXPECT_EQ(controller->GetDeviceKey(), "0404");
  EXPECT_EQ(controller->GetDeviceInfo()->eoj_, 0x027D01u);
  ASSERT_TRUE(controller->GetDevice());
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENChCtl",
                             "Type[StorageBattery] Model[BT-MODEL-2] Ver[J] ManufactureCode["
                             "0x000C2B] IdentificationNo[" +
                                 std::string(kBatteryId) + "]"));

  // Serial numbers from the battery: the first and the last six characters of 0x8D, and the
  // first character of 0x8C as the revision.
  ASSERT_TRUE(Serials());
  EXPECT_EQ(Serials()->pcs_serial_, "BTSERI");
  EXPECT_EQ(Serials()->storage_battery_serial_, "AL0002");
  EXPECT_EQ(Serials()->storage_battery_revision_, "B");
  // The battery has no 0xDB: no start-up date.
  EXPECT_EQ(StartupDate(), "");

  // The controller reads the battery through the stack.
  controller->CountRequest();
  AsHost([&] { controller->Exec(); });
  EXPECT_TRUE(controller->HasReplied());
  EXPECT_DOUBLE_EQ(controller->GetMeasurementDevice()->GetValue("01", "111205")->GetValue(), 5000);
  EXPECT_EQ(test::SqliteProbe::Column(EchonetDeviceLogDatabase::GetInstance()->GetFilePath(),
                                      "SELECT classCode||','||serialNumber||','||epc||','||value "
                                      "FROM read_echonet_device_log"),
            std::vector<std::string>{"0x7d,BTSERIAL0002,0xe2,0x88130000"});

  // The following run finds it recorded and with its controller.
  Discover();
  EXPECT_EQ(ChannelFour()->GetAddressList().size(), 4u);
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetChannelList()->GetMaxDeviceId(), 8);
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()
                ->GetDeviceList()
                ->storage_battery_device_list_->entries_.size(),
            1u);
  EXPECT_EQ(channel_->GetDeviceControllers()->size(), 1u);
}

TEST_F(EchonetDiscoveryPeerTest, DeviceWithoutIdentificationNumberIsIgnored) {
  // The battery's 0x83 has 12 bytes: no identification number.
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  ASSERT_NO_FATAL_FAILURE(Plant(""));
  Discover();
  EXPECT_TRUE(ChannelFour()->GetAddressList().empty());
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetChannelList()->GetMaxDeviceId(), 7);
  EXPECT_TRUE(channel_->GetDeviceControllers()->empty());
  EXPECT_FALSE(log_->ContainsText("Type[StorageBattery]"));
  EXPECT_TRUE(log_->ContainsText("Type[SmartMeter] Model[SM-MODEL-3]"));
}

TEST_F(EchonetDiscoveryPeerTest, InterconnectionStatusSetsTheStartupDate) {
  struct Case {
    std::string status;
    std::string date;
  };
  const Case kCases[] = {{"01", ""}, {"00", "2024-08-01"}, {"02", "2024-08-01"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    node_.Stop();
    ASSERT_TRUE(StartNode({"--objects=plant", "--pvstatus=" + c.status})) << node_.Output();
    ASSERT_NO_FATAL_FAILURE(Plant("", true));
    Discover();
    const auto solar = SystemSettingXmlManager::GetInstance()
                           ->GetDeviceList()
                           ->house_hold_solar_power_generation_device_list_;
    ASSERT_TRUE(solar);
    ASSERT_EQ(solar->entries_.size(), 1u);
    EXPECT_EQ(solar->entries_[0]->serial_number_, "PV0000000001");
    EXPECT_EQ(StartupDate(), c.date);
    // No battery listed: the serial numbers come from the PV unit; it has no revision.
    ASSERT_TRUE(Serials());
    EXPECT_EQ(Serials()->pcs_serial_, "PV0000");
    EXPECT_EQ(Serials()->storage_battery_serial_, "000001");
    EXPECT_EQ(Serials()->storage_battery_revision_, "");
  }
}

TEST_F(EchonetDiscoveryPeerTest, SerialTextsAreDecodedAsHexAndOnlyRevisionsAOrBKept) {
  ASSERT_TRUE(StartNode({"--objects=plant", "--batteryid=17", "--batteryserial=BTZ0000000Z9",
                         "--batterymodel=CT-MODEL-3", "--batterystatus=00"}))
      << node_.Output();
  ASSERT_NO_FATAL_FAILURE(Plant("", false, "CT-MODEL-3"));
  Discover();
  ASSERT_EQ(channel_->GetDeviceControllers()->size(), 1u);
  ASSERT_TRUE(Serials());
  EXPECT_EQ(Serials()->pcs_serial_, "BTZ000");
  EXPECT_EQ(Serials()->storage_battery_serial_, "0000Z9");
  EXPECT_EQ(Serials()->storage_battery_revision_, "");
  // No PV unit is listed: the battery's 0xDB gives the date.
  EXPECT_EQ(StartupDate(), "2024-08-01");
}

}  // namespace
}  // namespace velk
