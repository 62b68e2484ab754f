// The device identity and connection check commands through the executor, against power
// conditioners of the communication-daemon simulator (one of them mute).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/DaemonServices.h"
#include "polling/LoggingManager.h"
#include "polling/PollTestSupport.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;
using Records = std::vector<std::string>;

const std::string kSample = std::string(VELK_SOURCE_DIR) + "/sample";
// The sample tree mirrors the installed layout, so the same path is read behind `kSample` and
// written below the test root.
const std::string kSettings = "/usr/local/etc/kestahome/SettingsXML";
const std::string kDeviceXml = "/usr/local/etc/kestahome/DeviceXML/";

class DeviceIdentityCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    test::InstallDefinition(root_, "pcs_flow.xml");
    root_.WriteFile(kDeviceXml + "lggrdev_sample_pcs.xml",
                    test::ReadText(kSample + kDeviceXml + "lggrdev_sample_pcs.xml"));
    LoggingManager::GetInstance()->SetExchangeWaitForTest(std::chrono::seconds(5));
  }
  void TearDown() override { test::EndLoggingManagerTest(&sim_); }

  // The sample's SystemSetting.xml whose channel 1 holds the PCS at `addresses`, and the
  // simulator serving PCS at slaves 1 to 3 with serial "SN123456" (`faults` added).
  void Start(const std::vector<int>& addresses, const std::string& faults) {
    std::string text = test::ReadText(kSample + kSettings + "/SystemSetting.xml");
    const size_t open = text.find("<channelList");
    // `body` is just past the opening tag, so that tag and its attributes survive. Everything up
    // to `close` is replaced by the single channel built here.
    const size_t body = text.find('>', open) + 1;
    const size_t close = text.find("</channelList>");
    std::string channel =
        "<channel no=\"1\"><baudRate>9600</baudRate><receptionInterval>1</receptionInterval>"
        "<addressList>";
    for (const int no : addresses) channel += test::PcsFlowAddress(no);
    text = text.substr(0, body) + channel + "</addressList></channel>" + text.substr(close);
    root_.WriteFile(kSettings + "/SystemSetting.xml", text);
    // The settings singleton must load after the file is written, or the commands would work with
    // other addresses.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
    std::string scenario;
    // All three slaves are served whatever `addresses` lists, so the settings alone decide which
    // of them a command asks.
    for (int slave = 1; slave <= 3; ++slave) {
      const std::string name = "p" + std::to_string(slave);
      scenario += "device " + name + " rtu channel=1 slave=" + std::to_string(slave) + "\n";
      scenario += "holding " + name + " 0 1 2305 4200 4300 0 0 0 0 0 0\n";
      // Each register carries two ASCII characters: 0x534E is "SN", 0x3132 "12", 0x3334 "34" and
      // 0x3536 "56", together "SN123456".
      scenario += "holding " + name + " 0x100 0x534E 0x3132 0x3334 0x3536\n";
    }
    // The extra lines go last because they refer to devices by the names defined above, such as
    // p2.
    const std::string path = root_.WriteFile("/scenario.scn", scenario + faults);
    sim_ = std::make_unique<test::SimulatorProcess>(test::PrepareComSocketPath(), path);
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  CommandReply Run(const std::string& command, const std::vector<std::string>& parameters) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(CommandRequestText("51", command, parameters)));
  }

  DaemonServices services_;
  test::TempRoot root_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

// Positional keys: channel, RS485 address, Modbus address, manufacturer, model, version.
std::vector<std::string> Keys(const std::string& address, const std::string& maker = "VelkTest",
                              const std::string& model = "PF10") {
  // One address serves as both the RS485 and the Modbus address; channel 1 and version 3.0 are the
  // same for each caller.
  return {"1", address, address, maker, model, "3.0"};
}

TEST_F(DeviceIdentityCommandsTest, SerialReadOutcomesAreRecordsOfASuccessReply) {
  Start({1, 2, 3}, "fault p2 mute\n");
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    Records records;
  };
  // The reply status is SUCCESS in each row; record 1 tells whether the read worked. Record 2 is
  // then the serial number or a reason code: 1 for an unknown manufacturer or missing keys, 3 for
  // a definition without a serial operation.
  const std::vector<Case> cases = {
      {"Answers", Keys("1"), {"1=SUCCESS", "2=SN123456"}},
      {"UnknownManufacturer", Keys("1", "Nobody"), {"1=FAILURE", "2=1"}},
      {"NoSerialOperation", {"1", "1", "1", "SampleMaker", "SP50", "1.0"}, {"1=FAILURE", "2=3"}},
      {"NoAddressKeys", {}, {"1=FAILURE", "2=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandReply reply = Run("GetDeviceSerialForLogger", c.keys);
    EXPECT_EQ(reply.status, "SUCCESS");
    EXPECT_FALSE(reply.has_detail);
    EXPECT_EQ(reply.records, c.records);
  }
  // The mute device: a communication code, still inside a SUCCESS reply.
  const CommandReply mute = Run("GetDeviceSerialForLogger", Keys("2"));
  EXPECT_EQ(mute.status, "SUCCESS");
  ASSERT_EQ(mute.records.size(), 2u);
  EXPECT_EQ(mute.records[0], "1=FAILURE");
  // The exact communication code is left open; it only must not be 0.
  EXPECT_NE(mute.records[1], "2=0");
  EXPECT_FALSE(LoggingManager::GetInstance()->IsRunning());
}

TEST_F(DeviceIdentityCommandsTest, ConnectionInfoIdentifiesTheAnsweringDefinition) {
  Start({1, 2, 3}, "fault p2 mute\n");
  CommandReply reply = Run("GetDeviceConnectionInfoForLogger", Keys("3"));
  EXPECT_EQ(reply.status, "SUCCESS");
  // Record 1 is the outcome, records 2 to 4 repeat the manufacturer, model and version of the
  // definition that answered, and record 5 is the serial number read from the device.
  EXPECT_EQ(reply.records,
            (Records{"1=SUCCESS", "2=VelkTest", "3=PF10", "4=3.0", "5=SN123456", "6=PCS", "7=PV"}));
  // Model and version may be left out: every definition of the manufacturer is tried.
  reply = Run("GetDeviceConnectionInfoForLogger", {"1", "1", "1", "VelkTest"});
  EXPECT_EQ(reply.records.size(), 7u);
  reply = Run("GetDeviceConnectionInfoForLogger", Keys("2"));
  EXPECT_EQ(reply.status, "SUCCESS");
  // A mute device and an unknown manufacturer both end in code 5, so the caller cannot tell them
  // apart by the records.
  EXPECT_EQ(reply.records, (Records{"1=FAILURE", "2=5"}));
  reply = Run("GetDeviceConnectionInfoForLogger", Keys("1", "Nobody"));
  EXPECT_EQ(reply.records, (Records{"1=FAILURE", "2=5"}));
}

TEST_F(DeviceIdentityCommandsTest, ConnectionInfoWithoutAnAddressKeyIsAParameterError) {
  Start({1}, "");
  // Indexes 0 to 3 are the channel, the two addresses and the manufacturer, and blanking any one
  // of them is refused. Unlike the serial read without keys, this is a FAILURE reply with code
  // 400. Model and version, at 4 and 5, are not required.
  for (size_t missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(missing);
    std::vector<std::string> keys = Keys("1");
    keys[missing] = "";
    const CommandReply reply = Run("GetDeviceConnectionInfoForLogger", keys);
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, "400");
    EXPECT_EQ(reply.message, "Parameter error.");
  }
}

TEST_F(DeviceIdentityCommandsTest, ConnectionCheckListsTheAnsweringDevices) {
  Start({1, 2, 3}, "fault p2 mute\n");
  CommandReply reply = Run("DeviceComConfirmForLogger", {});
  EXPECT_EQ(reply.status, "SUCCESS");
  // The text is channel and address, two digits each. The key is the position in the list and not
  // the address: with device 2 mute, device 3 moves up to key 2.
  EXPECT_EQ(reply.records, (Records{"1=01_01", "2=01_03"}));
  EXPECT_FALSE(LoggingManager::GetInstance()->IsRunning());
}

TEST_F(DeviceIdentityCommandsTest, ConnectionCheckWithoutAnswersOrAddresses) {
  Start({1, 3}, "fault p1 mute\nfault p3 mute\n");
  CommandReply reply = Run("DeviceComConfirmForLogger", {});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_TRUE(reply.has_response_data);
  // Configured devices that all stay silent give an empty list and not an error.
  EXPECT_TRUE(reply.records.empty());

  std::string text = test::ReadText(kSample + kSettings + "/SystemSetting.xml");
  const size_t open = text.find("<channelList");
  const size_t body = text.find('>', open) + 1;
  const size_t close = text.find("</channelList>");
  // Keeps the channelList element but empties it. Reloading is needed for the singleton to drop
  // addresses 1 and 3; with none configured the command answers 401 instead of an empty list.
  root_.WriteFile(kSettings + "/SystemSetting.xml", text.substr(0, body) + text.substr(close));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  reply = Run("DeviceComConfirmForLogger", {});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, "401");
  EXPECT_EQ(reply.message, "The setting has not been completed.");
}

}  // namespace
}  // namespace velk
