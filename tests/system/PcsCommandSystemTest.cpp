// The real velkd on the sample plant with the communication-daemon simulator: the PCS restart,
// collective control and connection check commands sent by curl to its HTTP port, the frames
// read back from the simulator's record.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "core/ProcessRunner.h"
#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

using std::chrono::seconds;
using test::CommandReply;
using test::CommandRequestText;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;
using Records = std::vector<std::string>;

// The sample PCS's "Restart" writes 1 to register 0x0101.
const char kRestartPcs1[] = "req=010601010001";
// Differs from the PCS 1 frame in its leading address byte, 02 instead of 01, so counting the two
// texts separately shows which PCS a restart reached. Both texts stop before the frame's checksum.
const char kRestartPcs2[] = "req=020601010001";

// Each test gets its own plant copy, simulator, daemon and record file, so frame counts start
// afresh and don't carry over from one test to the next.
class PcsCommandSystemTest : public ::testing::Test {
 protected:
  // The order matters: the settings are in place before the daemon starts, and the simulator is
  // already running when the daemon looks for its devices. A failed ASSERT here skips the test
  // body, but TearDown still runs.
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("pcscmd");
    ASSERT_FALSE(root_.empty());
    WriteText(test::SystemSettingPath(root_), test::SampleSettingsWithInterval(root_, 2));
    record_ = root_ + "/velkcd-sim.record";
    sim_ = test::MakeCommunicationSimulator(root_, test::kComSocket,
                                            std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn",
                                            {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    port_ = DaemonProcess::FreePort();
    ASSERT_GT(port_, 0);
    daemon_ = test::MakeDaemon(root_, port_);
    ASSERT_TRUE(daemon_->Start());
    // Logging runs once both channels exchanged a block, and the HTTP port answers.
    ASSERT_TRUE(test::PollUntil(
        [&] {
          // The space after the number keeps "channel=1 " from matching a longer number such as
          // "channel=10".
          const std::string record = ReadText(record_);
          return record.find("channel=1 ") != std::string::npos &&
                 record.find("channel=2 ") != std::string::npos;
        },
        seconds(60)))
        << daemon_->Output();
    // Recorded blocks prove polling but not that the HTTP port is open, so the port has its own
    // wait.
    ASSERT_TRUE(test::PollUntil([&] { return DaemonProcess::CanConnect(port_); }, seconds(60)));
  }
  // Also runs after a failed SetUp, when daemon_ or sim_ may still be null.
  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  // The command posted by curl; the parsed reply.
  CommandReply Command(const std::string& name, const std::vector<std::string>& parameters) {
    // Both files are reused by every call, so commands have to be sent one after another.
    const std::string request = root_ + "/curl.request";
    const std::string body = root_ + "/curl.body";
    WriteText(request, CommandRequestText("61", name, parameters));
    ProcessRunner::Options options;
    options.capture_output = true;
    // The reply body goes to a file through -o, which leaves the status code from -w as the output
    // to compare with "200".
    const ProcessResult result = ForkExecProcessRunner().Run(
        {"/usr/bin/curl", "-s", "--max-time", "120", "-o", body, "-w", "%{http_code}", "-X", "POST",
         "--data-binary", "@" + request, "http://127.0.0.1:" + std::to_string(port_) + "/"},
        options);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(result.output, "200");
    return CommandReply::Parse(ReadText(body));
  }

  // Reads the record anew on each call and counts matches from every start position, so the result
  // is a running total since the simulator started.
  size_t Count(const std::string& text) const {
    const std::string record = ReadText(record_);
    size_t count = 0;
    for (size_t at = record.find(text); at != std::string::npos; at = record.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  std::string root_;
  std::string record_;
  int port_ = 0;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// The frame counts build up through the test: PCS 2 is at 1 after the single restart and at 2
// after the collective one, while PCS 1 goes from 0 to 1.
TEST_F(PcsCommandSystemTest, RestartAndCollectiveCommandsWhileLoggingRuns) {
  CommandReply reply = Command("RestartPcs", {"0102"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(reply.records, (Records{"1=0102", "2=SUCCESS", "3=コマンド発行しました"}));
  // Checked without waiting, so the frame must be in the record by the time the reply arrives.
  EXPECT_EQ(Count(kRestartPcs2), 1u);
  EXPECT_EQ(Count(kRestartPcs1), 0u);

  reply = Command("RestartPcs", {"01021"});
  EXPECT_EQ(reply.records, (Records{"1=01021", "2=FAILURE", "3=該当機器がありません"}));
  // Channel 2 holds a sensor and a meter; the sample PCS carry no error-reset sequence.
  reply = Command("SendRestartCommand", {"02"});
  EXPECT_EQ(reply.records, (Records{"1=該当機器がありません", "2="}));
  reply = Command("SendRestartCommand", {"01"});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.records,
            (Records{"1=接続されたPCSがエラーリセット再起動コマンドに対応していません", "2="}));
  reply = Command("ControlPcsCollectivelyForOM", {"OControl", "10"});
  EXPECT_EQ(reply.records, (Records{"1=OControlは非サポートの制御要求です。"}));
  // Still 1: none of the refused commands above sent PCS 2 another restart.
  EXPECT_EQ(Count(kRestartPcs2), 1u);

  // Every PCS of every channel gets its restart frame; logging comes back.
  reply = Command("ControlPcsCollectively", {"Restart"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_response_data);
  EXPECT_EQ(Count(kRestartPcs1), 1u);
  EXPECT_EQ(Count(kRestartPcs2), 2u);
  // Each try is a real restart command, so the frame counts are no longer fixed from here on.
  ASSERT_TRUE(test::PollUntil([&] { return Command("RestartPcs", {"0101"}).status == "SUCCESS"; },
                              seconds(60)));
}

TEST_F(PcsCommandSystemTest, ConnectionCheckAndCommandsWhileLoggingIsStopped) {
  CommandReply reply = Command("DeviceComConfirmForLogger", {});
  EXPECT_EQ(reply.status, "SUCCESS");
  // The ids are channel and device: two devices on channel 1, and devices 1 and 4 on channel 2.
  EXPECT_EQ(reply.records, (Records{"1=01_01", "2=01_02", "3=02_01", "4=02_04"}));

  ASSERT_EQ(Command("LoggingStopForLogger", {}).status, "SUCCESS");
  // Taken after the stop has been answered, so the comparison at the end covers polling as well as
  // the commands: any request of either kind would raise the count.
  const size_t before = Count("req=");
  reply = Command("SendRestartCommand", {"01"});
  // With logging running, the same command on channel 01 reported an unsupported reset; with
  // logging stopped it finds no device at all.
  EXPECT_EQ(reply.records, (Records{"1=該当機器がありません", "2="}));
  reply = Command("RestartPcs", {"0101"});
  EXPECT_EQ(reply.records.back(), "3=該当機器がありません");
  reply = Command("ControlPcsCollectivelyForOM", {"Stop", "0"});
  EXPECT_EQ(reply.records, (Records{"1=停止コマンドの送信対象機器がありません。"}));
  EXPECT_EQ(Count("req="), before);
}

}  // namespace
}  // namespace velk
