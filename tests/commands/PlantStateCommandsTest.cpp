// "GetDeviceCommunicationState" against the communication-daemon simulator (devices that answer,
// one that never does, one that stops answering), and "GetControlRateTotalOutput" on settings
// and latest values made by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/ReplyRecords.h"
#include "core/DaemonServices.h"
#include "core/TimeStamp.h"
#include "devicedef/MeasurementDevice.h"
#include "polling/LoggingManager.h"
#include "polling/MeasurementValueManager.h"
#include "polling/PollTestSupport.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LinkTestSupport.h"
#include "support/LogTestRoot.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;
using test::ReplyRecord;
using test::ReplyRecords;
using Records = std::vector<std::string>;

// Returns the raw reply, as some callers read its records with their attributes and others parse
// status and details.
std::string Execute(const std::string& command) {
  ReceiveRequestCommandExecutor executor;
  return executor.Execute(CommandRequestText("77", command));
}

// ---- Communication state ----

const std::string kSample = std::string(VELK_SOURCE_DIR) + "/sample";
const std::string kSettings = "/usr/local/etc/kestahome/SettingsXML";

// Uses the sample plant with four devices on two channels, tuned so that answering, silent and
// failing devices can be told apart within one test.
class CommunicationStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    test::InstallSampleDefinitions(root_);
    // Polled every second; the irradiation sensor reports a communication error at once.
    std::string text = test::ReplaceAll(test::ReadText(kSample + kSettings + "/SystemSetting.xml"),
                                        "<receptionInterval>10</receptionInterval>",
                                        "<receptionInterval>1</receptionInterval>");
    const size_t irr = text.find("<deviceName>Irr-1</deviceName>");
    ASSERT_NE(irr, std::string::npos);
    // Searches from the sensor's name onwards, so the first waiting time found is the sensor's own
    // and the other devices keep theirs.
    const size_t wait = text.find("<errorWaitingTime>", irr);
    const size_t waitEnd = text.find("</errorWaitingTime>", wait);
    ASSERT_NE(waitEnd, std::string::npos);
    // The range ends where the closing tag begins, so only the opening tag and the number are
    // replaced: the result is 0 followed by the old closing tag.
    text.replace(wait, waitEnd - wait, "<errorWaitingTime>0");
    root_.WriteFile(kSettings + "/SystemSetting.xml", text);
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());

    socket_ = test::PrepareComSocketPath();
    // PCS-2 never answers; the sensor answers five times, then no more.
    const std::string scenario =
        test::ReadText(kSample + "/velkcd-sim.scn") + "fault pcs2 mute\nfault irr mute after=5\n";
    // The five answers of the sensor leave a span in which it reads as communicating before it
    // falls silent; the test needs to see both states.
    sim_ = std::make_unique<test::SimulatorProcess>(socket_,
                                                    root_.WriteFile("/scenario.scn", scenario));
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }
  void TearDown() override { test::EndLoggingManagerTest(&sim_); }

  // "name=state" per record, checking the record's other attributes on the way.
  static Records States() {
    Records states;
    // The attribute x must count from 1 without gaps, in the order of the records.
    int x = 1;
    for (const ReplyRecord& record : ReplyRecords(Execute("GetDeviceCommunicationState"))) {
      EXPECT_EQ(record.at("x"), std::to_string(x++));
      // An entry looks like "2/4 Grid-1=1": channel, address, name, state.
      states.push_back(record.at("channel") + "/" + record.at("address") + " " + record.at("name") +
                       "=" + record.at("text"));
    }
    return states;
  }

  DaemonServices services_;
  test::TempRoot root_;
  std::string socket_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

// Follows the states through a whole run: "0" while stopped, then "1", "255" or "0" depending on
// each device's answers, and "0" again after the stop.
TEST_F(CommunicationStateTest, StatesFollowTheAnswersOfEachDevice) {
  // Logging stopped: no controller, every device "0".
  EXPECT_EQ(States(), (Records{"1/1 PCS-1=0", "1/2 PCS-2=0", "2/1 Irr-1=0", "2/4 Grid-1=0"}));

  LoggingManager::GetInstance()->StartLogging();
  Records states;
  // The sensor answered: "1"; ...
  ASSERT_TRUE(test::PollUntil(
      [&] {
        // Assigns the outer variable, so a timeout prints the last states seen.
        states = States();
        // The size is checked first, as a shorter list would make the index invalid.
        return states.size() == 4 && states[2] == "2/1 Irr-1=1";
      },
      std::chrono::seconds(60)))
      << ::testing::PrintToString(states);
  // ... once its error is registered, "0", whatever it answered before. A device that answers
  // stays "1"; one that never answered (and whose error waits a minute) "255".
  ASSERT_TRUE(test::PollUntil(
      [&] {
        states = States();
        // All four states must hold in the same poll. The sensor, with a waiting time of 0, is
        // already at "0" while PCS-2, which waits longer, is still at "255".
        return states == Records{"1/1 PCS-1=1", "1/2 PCS-2=255", "2/1 Irr-1=0", "2/4 Grid-1=1"};
      },
      std::chrono::seconds(60)))
      << ::testing::PrintToString(states);

  LoggingManager::GetInstance()->StopLogging(false);
  // Stopping clears every kind of state, the "255" of PCS-2 included.
  EXPECT_EQ(States(), (Records{"1/1 PCS-1=0", "1/2 PCS-2=0", "2/1 Irr-1=0", "2/4 Grid-1=0"}));
}

// Covers settings without a channel list and settings with a channel that has no addresses. Both
// must succeed without response data rather than give an empty list or a failure.
TEST(CommunicationStateWithoutDevicesTest, NoDeviceGivesABareSuccess) {
  test::TempRoot root;
  SystemSettingXmlManager::ResetForTest();
  for (const char* settings : {"<logger/>",
                               "<logger><channelList maxDeviceId=\"0\">"
                               "<channel no=\"1\"/></channelList></logger>"}) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(settings)));
    const CommandReply reply = CommandReply::Parse(Execute("GetDeviceCommunicationState"));
    EXPECT_EQ(reply.status, "SUCCESS");
    EXPECT_FALSE(reply.has_detail);
    EXPECT_FALSE(reply.has_response_data) << settings;
  }
  // The settings manager is shared by the whole process, so it is reset for the tests that follow.
  SystemSettingXmlManager::ResetForTest();
}

// ---- Output summary ----

std::string Pcs(const std::string& name, const std::string& general) {
  // The inner part goes in as it is; an empty string gives a PCS without a general block.
  return "<pcs pcsName=\"" + name + "\">" + general + "</pcs>";
}
// Takes text rather than numbers, so that a test can configure "abc", "nan" or nothing.
std::string General(const std::string& rated, const std::string& battery) {
  return "<pcsGeneral><ratedOutput>" + rated + "</ratedOutput><solarBatteryPower>" + battery +
         "</solarBatteryPower></pcsGeneral>";
}

// Needs no simulator: settings come from a string and measured values go straight into the store.
// Settings, store and active mode are process-wide, so all three are reset before and after each
// test.
class OutputSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemSettingXmlManager::ResetForTest();
    store_->ResetForTest();
    LoggingManager::GetInstance()->ChangeActiveMode(FunctionMode::kNone);
  }
  void TearDown() override {
    LoggingManager::GetInstance()->ChangeActiveMode(FunctionMode::kNone);
    store_->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
  }

  // The PCS list, which holds the capacities, is the test's own; the three addresses on channel 1
  // are fixed. The two need not match in number: one test configures five PCS entries.
  void Load(const std::string& pcsList) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(
        "<logger><deviceList><pcsList>" + pcsList +
        "</pcsList></deviceList><channelList maxDeviceId=\"3\"><channel no=\"1\"><addressList>"
        "<address no=\"1\"><deviceName>PCS-1</deviceName><type>PCS</type></address>"
        "<address no=\"2\"><deviceName>PCS-2</deviceName><type>PCS</type></address>"
        "<address no=\"3\"><deviceName>PCS-3</deviceName><type>PCS</type></address>"
        "</addressList></channel></channelList></logger>")));
  }
  // The output power of the PCS at `address` in `unit`.
  void Generation(int address, const std::string& unit, double value) {
    // The key is channel and address with two digits each: address 3 gives "0103". This works for
    // addresses of one digit.
    const std::string key = "010" + std::to_string(address);
    auto device = std::make_shared<MeasurementDevice>(key);
    auto power = std::make_shared<MeasurementValue>(key, "01", "111202", unit);
    power->SetValue(TimeStamp::Now(), value);
    device->AddValue(power);
    // Another value of the device with a power unit counts for nothing.
    auto input = std::make_shared<MeasurementValue>(key, "01", "101102", "W");
    // Chosen large enough to show: counted by mistake, it would add 99 kW for each device.
    input->SetValue(TimeStamp::Now(), 99000);
    device->AddValue(input);
    // Registered once both values are attached.
    store_->RegisterDevice(device);
  }
  // Checks that the reply is a success without detail, then returns the four records: two
  // capacities, the present output and the control rate.
  static Records Summary() {
    const CommandReply reply = CommandReply::Parse(Execute("GetControlRateTotalOutput"));
    EXPECT_EQ(reply.status, "SUCCESS");
    EXPECT_FALSE(reply.has_detail);
    return reply.records;
  }

  test::LogTestRoot log_root_;
  MeasurementValueManager* store_ = MeasurementValueManager::GetInstance();
};

TEST_F(OutputSummaryTest, CapacitiesGenerationAndNoRate) {
  // Record 1 sums the smaller figure of each PCS: 10 from A and 15 from B make 25. Record 2 is 30,
  // the total of A and B. C has no figures and those of D and E are not usable numbers, so they
  // add nothing; a "nan" let through would spoil the whole sum.
  Load(Pcs("A", General("10", "15")) + Pcs("B", General("20", "15")) + Pcs("C", "") +
       Pcs("D", General("abc", "")) + Pcs("E", General("nan", "inf")));
  Generation(1, "W", 1500);
  Generation(2, "kW", 2.25);
  // A unit other than W and kW is left out, or this would add 7000 kW. What remains is 1.5 + 2.25
  // = 3.75 kW, shown as 3.8.
  Generation(3, "MW", 7);
  EXPECT_EQ(Summary(), (Records{"1=25.0 kW", "2=30.0 kW", "3=3.8 kW", "4=---"}));
}

// Missing settings and values give zeros in the usual format, while a missing rate is shown as
// dashes and not as 0.
TEST_F(OutputSummaryTest, NothingConfiguredOrMeasuredCountsAsZero) {
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree("<logger/>")));
  EXPECT_EQ(Summary(), (Records{"1=0.0 kW", "2=0.0 kW", "3=0.0 kW", "4=---"}));
}

// Only the active mode changes between the checks; the settings stay the same, so record 4 follows
// the mode alone.
TEST_F(OutputSummaryTest, RateOfTheControlInForce) {
  Load(Pcs("A", General("10", "15")));
  // Self-consumption while off asks for the full output.
  LoggingManager::GetInstance()->ChangeActiveMode(FunctionMode::kScd);
  EXPECT_EQ(Summary().back(), "4=100.0 %");
  LoggingManager::GetInstance()->ChangeActiveMode(FunctionMode::kOc);
  // The exact rate is left open here; the pattern must match the entire record and asks for a
  // whole number shown with ".0".
  EXPECT_TRUE(std::regex_match(Summary().back(), std::regex("4=[0-9]+\\.0 %"))) << Summary().back();
  LoggingManager::GetInstance()->ChangeActiveMode(FunctionMode::kOfs);
  // This mode gives no rate, just like having no mode at all, and the 100.0 of the earlier mode
  // must not linger.
  EXPECT_EQ(Summary().back(), "4=---");
}

}  // namespace
}  // namespace velk
