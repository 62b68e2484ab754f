// Device controllers polling through the communication-daemon simulator, started as a real peer
// on the daemon's socket under a temporary root: their frames in the request block and their
// judgement of the reply records.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/PollTestSupport.h"
#include "polling/RS485DeviceController.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// Runs device controllers without a channel or threads. `Cycle` does by hand what a channel does
// in one round, so the test decides exactly when frames are written, exchanged and judged. The
// simulator starts in SetUp from a fixed scenario and records what it receives.
class DevicePollSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallDefinition(root_, "poll_rtu.xml");
    socket_ = test::PrepareComSocketPath();
    record_ = root_.path() + "/record.txt";
    sim_ = std::make_unique<test::SimulatorProcess>(
        socket_, std::string(VELK_FIXTURE_DIR) + "/scenarios/two_rtu_slaves.scn",
        std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }
  void TearDown() override {
    // The pointer is still null if SetUp failed before creating the simulator.
    if (sim_) sim_->Stop();
    test::CloseAllLogs();
  }

  // One cycle of the channel: every controller puts its frame, one exchange, every controller
  // reads its record.
  void Cycle(std::vector<std::unique_ptr<RS485DeviceController>>& controllers) {
    DeviceComProcessAccessData block(1, DeviceComProcessAccessData::kTypeSerial);
    // The baud rate goes in as an index, the same 3 that the serial channels of the flow tests
    // use.
    block.GetData()[DeviceComProcessAccessData::kBaudRateOffset] = 3;
    for (auto& controller : controllers) {
      const int address = controller->GetAddress();
      // Each controller fills the port record and the entry of its own address, so controllers
      // sharing a block must have different addresses.
      controller->GetPortParams(block.GetPortRecord(address));
      // The cycle begins before the controller is asked for access, so that the answer belongs to
      // this cycle. A controller that declines puts no frame.
      controller->BeginCycle();
      if (controller->IsAccessDevice()) {
        ASSERT_TRUE(controller->PutOStream(block.GetEntry(address)));
      }
    }
    test::ReplyCatcher catcher;
    test::RunExchange(block, &catcher);
    // Without a reply there are no records to take apart, so the cycle ends here.
    ASSERT_EQ(catcher.result, 0);
    ASSERT_TRUE(catcher.had_reply);
    const auto now = TimeStamp::Now();
    for (auto& controller : controllers) {
      // The record points into the catcher's buffer and is read while that buffer lives.
      // Controllers that sent nothing are also given their record, and one timestamp serves the
      // whole cycle.
      controller->AnalyzeResponseData(
          DeviceComProcessReply::GetRecord(catcher.reply.data(), controller->GetAddress()), now);
    }
  }

  std::string RecordText() const {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

TEST_F(DevicePollSimulatorTest, EachControllerPutsItsFrameAndJudgesItsReply) {
  ScopedLogCapture log;
  std::vector<std::unique_ptr<RS485DeviceController>> controllers;
  controllers.push_back(std::make_unique<RS485DeviceController>(1, test::PolledDevice(1, 60000)));
  controllers.push_back(std::make_unique<RS485DeviceController>(1, test::PolledDevice(2, 60000)));
  Cycle(controllers);

  // The exact frames of both devices reached the simulator.
  const std::string record = RecordText();
  EXPECT_NE(record.find("channel=1 type=1"), std::string::npos) << record;
  EXPECT_NE(record.find("entries=2"), std::string::npos) << record;
  // The expected frame reads ten registers from 0 with function 3. The slave number before " req="
  // ties it to its entry.
  for (uint8_t slave : {1, 2}) {
    const auto frame = test::RtuFrame(slave, 3, 0, 10);
    EXPECT_NE(record.find(" " + std::to_string(slave) +
                          " req=" + HexUtil::BytesToHex(frame.data(), frame.size())),
              std::string::npos)
        << record;
  }
  // Slave 1 answers and is judged normal; slave 2 stays silent and is judged a timeout. Checking
  // that the opposite lines are absent shows that no record reached the wrong controller.
  EXPECT_TRUE(log->ContainsText("<C1:01> ResCnd OperationId [1] IsNormal[1]"));
  EXPECT_FALSE(log->ContainsText("<C1:01> M/W timeout err."));
  EXPECT_TRUE(log->ContainsText("<C1:02> M/W timeout err."));
  EXPECT_FALSE(log->ContainsText("<C1:02> ResCnd OperationId"));
  EXPECT_TRUE(controllers[0]->IsAnsweredThisCycle());
  EXPECT_FALSE(controllers[1]->IsAnsweredThisCycle());
}

}  // namespace
}  // namespace velk
