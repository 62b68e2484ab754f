// The real velkd polling the sample plant through the communication-daemon simulator: every
// device's frames in RawData.log, one block per reception interval, a muted device's time-outs
// and re-polls, the error-rate log at stop, power outage and recovery signals, and a clean
// SIGTERM exit after which no block goes out.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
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
// Seconds between two polling cycles in this test (the sample polls every 10 s).
const int kIntervalSeconds = 2;

class SamplePollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("polling");
    ASSERT_FALSE(root_.empty());
    WriteText(test::SystemSettingPath(root_),
              test::SampleSettingsWithInterval(root_, kIntervalSeconds));
    scenario_ = root_ + "/velkcd-sim.scn";
    WriteText(scenario_, ReadText(std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn"));
    record_ = root_ + "/velkcd-sim.record";
    sim_ =
        test::MakeCommunicationSimulator(root_, test::kComSocket, scenario_, {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    daemon_ = test::MakeDaemon(root_, DaemonProcess::FreePort());
    ASSERT_TRUE(daemon_->Start());
  }

  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  // The simulator's block lines of one channel.
  size_t Blocks(int channel) const {
    return test::LinesWith(record_, " channel=" + std::to_string(channel) + " ").size();
  }

  bool WaitBlocks(int channel, size_t count, milliseconds timeout) const {
    return test::PollUntil([&] { return Blocks(channel) >= count; }, timeout);
  }

  std::string root_;
  std::string scenario_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(SamplePollingTest, DaemonPollsTheSimulatedPlant) {
  // Every device answers: one block per channel and interval, no re-poll.
  ASSERT_TRUE(WaitBlocks(1, 3, seconds(30))) << ReadText(record_);
  ASSERT_TRUE(WaitBlocks(2, 3, seconds(30))) << ReadText(record_);
  {
    const size_t first = Blocks(2);
    std::this_thread::sleep_for(seconds(3 * kIntervalSeconds));
    const size_t grown = Blocks(2) - first;
    EXPECT_GE(grown, 2u);
    EXPECT_LE(grown, 4u);
  }

  // The irradiation sensor stops answering: its time-outs show, and each cycle re-polls twice.
  WriteText(scenario_, ReadText(scenario_) + "fault irr mute\n");
  ASSERT_TRUE(sim_->Signal(SIGHUP));
  ASSERT_TRUE(daemon_->WaitFor("<C2:01> M/W timeout err.", seconds(30))) << daemon_->Output();
  {
    std::this_thread::sleep_for(milliseconds(500));
    const size_t first = Blocks(2);
    std::this_thread::sleep_for(seconds(3 * kIntervalSeconds));
    const size_t grown = Blocks(2) - first;
    // Three blocks (the cycle and two re-polls) per interval.
    EXPECT_GE(grown, 6u) << ReadText(record_);
    EXPECT_LE(grown, 12u) << ReadText(record_);
  }

  // Power outage: polling stops; recovery: it resumes.
  ASSERT_TRUE(daemon_->Signal(SIGPWR));
  ASSERT_TRUE(daemon_->WaitFor("PowerOffStateWork end", seconds(30))) << daemon_->Output();
  std::this_thread::sleep_for(milliseconds(500));
  const size_t stopped1 = Blocks(1);
  const size_t stopped2 = Blocks(2);
  std::this_thread::sleep_for(seconds(2 * kIntervalSeconds + 1));
  EXPECT_EQ(Blocks(1), stopped1);
  EXPECT_EQ(Blocks(2), stopped2);
  ASSERT_TRUE(daemon_->Signal(SIGUSR2));
  ASSERT_TRUE(daemon_->WaitFor("PowerOnStateWork end", seconds(30))) << daemon_->Output();
  EXPECT_TRUE(WaitBlocks(1, stopped1 + 2, seconds(15)));

  // SIGTERM: the daemon ends with status 0 within 15 s and no block follows.
  const auto start = steady_clock::now();
  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(seconds(15), &status)) << daemon_->Output();
  EXPECT_EQ(status, 0);
  EXPECT_LT(steady_clock::now() - start, seconds(15));
  const size_t atExit = Blocks(1) + Blocks(2);
  std::this_thread::sleep_for(seconds(kIntervalSeconds + 1));
  EXPECT_EQ(Blocks(1) + Blocks(2), atExit);

  // The raw frames of every device, both directions.
  const std::string raw = ReadText(root_ + kLogDir + "/RawData.log");
  for (const char* key : {"0101", "0102", "0201", "0204"}) {
    EXPECT_NE(raw.find(std::string("[") + key + "] [OUT] ["), std::string::npos) << key;
    EXPECT_NE(raw.find(std::string("[") + key + "] [IN] ["), std::string::npos) << key;
  }
  // The stop's final summary writes every device's error rate; only the muted one failed.
  const std::string rates = ReadText(root_ + kLogDir + "/ErrorRate.log");
  for (const char* key : {"0101", "0102", "0204"}) {
    EXPECT_NE(rates.find(std::string("PhId:[") + key + "] ErrRate:["), std::string::npos) << key;
  }
  EXPECT_NE(rates.find("PhId:[0201] ErrRate:["), std::string::npos) << rates;
  // The muted sensor's failures show in a write after the mute. Not necessarily in the last one:
  // a minute's summary just before the stop leaves the final write no request of it to count.
  bool failedShown = false;
  for (size_t at = rates.find("PhId:[0201] ErrRate:["); at != std::string::npos;
       at = rates.find("PhId:[0201] ErrRate:[", at + 1)) {
    if (rates.compare(at, 45, "PhId:[0201] ErrRate:[0.000000] SystemErrRate:") != 0) {
      failedShown = true;
    }
  }
  EXPECT_TRUE(failedShown) << rates;
}

}  // namespace
}  // namespace velk
