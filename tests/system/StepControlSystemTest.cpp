// The real velkd with output control in step control on the sample plant: the output-control
// daemon simulator hands out a target of 40 % of the certified capacity, and the rate broadcast
// to the PCS channel moves toward it by one step per send slot instead of jumping there.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/OcdSimulator.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;

using namespace test::system_paths;

// Equipment capacity, rated output total and certified capacity are all 99 kW (no capacity
// conversion), so 40 % is 39.6 kW; step control on.
const char kOutputControl[] =
    "\t\t<outputControlPlantId>OC-PLANT-01</outputControlPlantId>\n"
    "\t\t<outputControlStandAlone>0</outputControlStandAlone>\n"
    "\t\t<outputScheduleInformationServerUrl></outputScheduleInformationServerUrl>\n"
    "\t\t<stepControlforOC>1</stepControlforOC>\n"
    "\t\t<facilityCertifiedCapacity>99</facilityCertifiedCapacity>\n"
    "\t\t<electricitySalesType>0</electricitySalesType>\n"
    "\t\t<outputControlElectricityMeter>4</outputControlElectricityMeter>\n";

// A send every second; 0 to 100 % in 100 s gives 1 % per send.
const char kStepSettings[] =
    "\t<StepControlSendInterval>1</StepControlSendInterval>\n"
    "\t<StepControlFullScaleChangeSeconds>100</StepControlFullScaleChangeSeconds>\n";

// "limit on" of the sample PCS writes register 0x0100 with Value0 0 and Value100 1000.
const char kBroadcastLimit[] = ":bc req=00060100";

using test::ReplaceAll;

// UTC "%Y%m%d%H%M%S" of now + `offset` seconds.
std::string UtcText(int offset) {
  const std::time_t t = std::time(nullptr) + offset;
  std::tm fields{};
  gmtime_r(&t, &fields);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
  return text;
}

class StepControlSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("step");
    ASSERT_FALSE(root_.empty());
    const std::string settings = test::SystemSettingPath(root_);
    std::string text = test::SampleSettingsWithInterval(root_, 2);
    text = ReplaceAll(text, "\t\t<useMqtt>", std::string(kOutputControl) + "\t\t<useMqtt>");
    WriteText(settings, text);
    const std::string logger = root_ + kSettingsDir + "/LoggerSetting.xml";
    WriteText(logger, ReplaceAll(ReadText(logger), "</LoggerSetting>",
                                 std::string(kStepSettings) + "</LoggerSetting>"));

    record_ = root_ + "/velkcd-sim.record";
    sim_ = test::MakeCommunicationSimulator(root_, test::kComSocket,
                                            std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn",
                                            {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();

    // The current interval began a minute ago, the next begins in an hour; both at 39.6 kW.
    const std::string script = root_ + "/velkocd-sim.script";
    WriteText(script, "reply 6 power=39.6 time=" + UtcText(-60) +
                          "\nreply 7 power=39.6 time=" + UtcText(3600) + "\n");
    ocd_ = test::MakeOcdSimulator(root_, test::kOcdSocket,
                                  {"--script", script, "--record", root_ + "/velkocd-sim.record"});
    ASSERT_TRUE(ocd_->Start()) << ocd_->Output();

    daemon_ = test::MakeDaemon(root_, DaemonProcess::FreePort());
    ASSERT_TRUE(daemon_->Start());
  }

  void TearDown() override { test::StopPlant(&daemon_, &sim_, &ocd_, root_, HasFailure()); }

  // The limit values of the broadcast limit frames in the simulator's record, in order. A frame
  // sent again right after itself is a retry of the same slot's send and counts once.
  std::vector<int> BroadcastLimits() const {
    std::vector<int> limits;
    std::istringstream record(ReadText(record_));
    for (std::string line; std::getline(record, line);) {
      for (size_t at = line.find(kBroadcastLimit); at != std::string::npos;
           at = line.find(kBroadcastLimit, at + 1)) {
        const size_t value = at + sizeof kBroadcastLimit - 1;
        if (line.size() < value + 4) continue;
        const int limit = std::stoi(line.substr(value, 4), nullptr, 16);
        if (limits.empty() || limits.back() != limit) limits.push_back(limit);
      }
    }
    return limits;
  }

  std::string root_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<test::OcdSimulator> ocd_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(StepControlSystemTest, BroadcastRateMovesOnePercentPerSlotTowardTheTarget) {
  // Four sends below 100 %: 99, 98, 97, 96.
  const auto end = steady_clock::now() + seconds(60);
  std::vector<int> limits;
  while (steady_clock::now() < end) {
    limits = BroadcastLimits();
    size_t below = 0;
    for (int limit : limits) below += limit < 1000 ? 1 : 0;
    if (below >= 4) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::string sent;
  for (int limit : limits) sent += std::to_string(limit) + " ";
  const std::string record = ReadText(record_);
  ASSERT_GE(limits.size(), 4u) << sent << "\n" << record << daemon_->Output();
  // The first step leaves 100 % (1000) by one percent; each slot after it moves one more.
  size_t first = 0;
  while (first < limits.size() && limits[first] == 1000) ++first;
  ASSERT_LE(first + 4, limits.size()) << sent;
  RecordProperty("limits", sent);
  EXPECT_EQ(limits[first], 990) << sent;
  for (size_t i = first + 1; i < limits.size(); ++i) {
    EXPECT_EQ(limits[i], limits[i - 1] - 10) << "send " << i << ": " << sent;
  }
  // The target's 40 % never went out, neither broadcast nor addressed to a PCS.
  EXPECT_EQ(record.find("req=000601000190"), std::string::npos) << record;
  EXPECT_EQ(record.find("req=010601000190"), std::string::npos) << record;
  EXPECT_EQ(record.find("req=020601000190"), std::string::npos) << record;
}

}  // namespace
}  // namespace velk
