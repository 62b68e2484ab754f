// The real velkd in function mode 32 (battery mode control) on the sample plant with a schedule
// that charges all day: the control's 100 ms tick starts with logging and keeps its time, and the
// daemon stops cleanly.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

using std::chrono::seconds;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;
using namespace test::system_paths;

// Indented to fit inside the general element, where SetUp inserts it.
const char kBatteryModeBlock[] =
    "\t\t<batteryMode enabled=\"1\">\n"
    "\t\t\t<batteryModeAnalogLowerLimit>400</batteryModeAnalogLowerLimit>\n"
    "\t\t\t<batteryModeBatteryRatedOutput>50</batteryModeBatteryRatedOutput>\n"
    "\t\t</batteryMode>\n";
const char kTimeSetting[] = "/var/www/html/file/BatteryMode/BatteryModeTimeSetting.csv";

// Writes the analog value, settings and schedule before it starts the simulator and then the
// daemon, so the daemon finds its inputs from its first read. A failed ASSERT in SetUp skips the
// test body, but TearDown still runs and may meet empty process pointers.
class BatteryModeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("bmc");
    ASSERT_FALSE(root_.empty());
    WriteText(root_ + "/run/board/analog_value", "2000\n");
    const std::string settings = test::SystemSettingPath(root_);
    const std::string text = ReadText(settings);
    const size_t at = text.find("\t</general>");
    ASSERT_NE(at, std::string::npos);
    // The block goes in just before the closing tag: the text up to `at`, the block, then the
    // rest.
    WriteText(settings, text.substr(0, at) + kBatteryModeBlock + text.substr(at));
    std::string schedule;
    for (int month = 1; month <= 12; ++month) {
      // One row per month, so the test does not depend on the date it runs; January's is
      // "1,0,1439,3,50,75,25". Minutes 0 to 1439 span the day, as 24 * 60 - 1 = 1439.
      schedule += std::to_string(month) + ",0,1439,3,50,75,25\n";
    }
    WriteText(root_ + kTimeSetting, schedule);
    sim_ = test::MakeCommunicationSimulator(root_, test::kComSocket, root_ + "/velkcd-sim.scn");
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    daemon_ = test::MakeDaemon(root_, DaemonProcess::FreePort());
    ASSERT_TRUE(daemon_->Start());
  }
  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  std::string Logger() const { return ReadText(root_ + kLogDir + "/Logger.log"); }

  std::string root_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(BatteryModeSystemTest, TheTickStartsWithLoggingAndKeepsItsTime) {
  // The checks below look for lines that must be absent, which an empty log would pass too.
  // Waiting for the start line first shows that the control is running.
  ASSERT_TRUE(test::PollUntil(
      [&] { return Logger().find("control thread started (100ms)") != std::string::npos; },
      seconds(30)))
      << Logger() << daemon_->Output();
  // Five seconds at 100 ms give about 50 ticks in which an overrun could be logged.
  std::this_thread::sleep_for(seconds(5));
  const std::string log = Logger();
  EXPECT_EQ(log.find("100ms over"), std::string::npos) << log;
  EXPECT_EQ(log.find("battery mode disabled by setting"), std::string::npos);
  EXPECT_EQ(log.find("BatteryMode no time setting."), std::string::npos);
  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  // Starts at -1 so that a status never filled in cannot pass as a clean exit.
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(seconds(20), &status)) << daemon_->Output();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velk
