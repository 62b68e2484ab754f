// Exchanges of the communication-daemon link with the simulator started as a real peer on the
// daemon's socket under a temporary root: results, failures and the result carriers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/Channel.h"
#include "core/LoggerLog.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelSendCommandRequest.h"
#include "polling/RS485SendCommandRequest.h"
#include "polling/SendDeviceSettingCommandResult.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

// Fixture for exchanges with the daemon's socket. The socket path is prepared before each test,
// but sim_ stays null until a test calls StartSimulator, so a test that skips the call finds
// nobody listening.
class LinkExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { socket_ = test::PrepareComSocketPath(); }
  // A test without a simulator leaves sim_ null, hence the check. TearDown runs before the members
  // are destroyed, so the logs are closed while root_ still exists.
  void TearDown() override {
    if (sim_) sim_->Stop();
    test::CloseAllLogs();
  }
  void StartSimulator(const std::string& scenario) {
    sim_ = std::make_unique<test::SimulatorProcess>(
        socket_, std::string(VELK_FIXTURE_DIR) + "/scenarios/" + scenario);
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }
  // A serial block of channel 1 at 9600 bit/s (8E1) with one frame per address.
  static std::shared_ptr<DeviceComProcessAccessData> Block(
      const std::vector<std::pair<int, std::vector<uint8_t>>>& frames) {
    auto block = std::make_shared<DeviceComProcessAccessData>(1, 1);
    // 3 is the index for 9600 bit/s, not the rate itself.
    block->GetData()[DeviceComProcessAccessData::kBaudRateOffset] = 3;
    for (const auto& [address, frame] : frames) {
      block->GetPortRecord(address)[0] = static_cast<uint8_t>(address);
      block->GetPortRecord(address)[1] = 0x13;  // 8 data bits, 1 stop bit, even parity
      const auto bytes = test::WithCount(frame);
      EXPECT_TRUE(block->WriteEntry(address, bytes.data(), static_cast<int>(bytes.size())));
    }
    return block;
  }

  test::TempRoot root_;
  std::string socket_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

// No simulator is started here. The failure is reported through the callback even with noReply
// set, whereas a served exchange with noReply stays silent.
TEST_F(LinkExchangeTest, NoListenerGivesMinus2AtOnceEvenWithoutReply) {
  const auto block = Block({{1, test::RtuFrame(1, 3, 0, 1)}});
  for (bool noReply : {false, true}) {
    test::ReplyCatcher catcher;
    const auto start = Clock::now();
    test::RunExchange(*block, &catcher, noReply);
    // Two seconds is far below the 9.5 s or more that a stalled daemon takes, so this shows that
    // the refused connection is not waited on.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(catcher.responses, 1);
    EXPECT_EQ(catcher.result, -2);
    EXPECT_FALSE(catcher.had_reply);
  }
}

// The simulator is running, so only the path can cause the failure. It has 12 + 110 + 10 = 132
// characters, while a Unix socket address on Linux has room for 108 bytes.
TEST_F(LinkExchangeTest, SocketPathThatDoesNotFitIsAConnectFailure) {
  StartSimulator("serial_and_tcp.scn");
  ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue(
      "ComSocketPath", "/mnt/system/" + std::string(110, 'x') + "/velko.com"));
  test::ReplyCatcher catcher;
  test::RunExchange(*Block({{1, test::RtuFrame(1, 3, 0x6B, 1)}}), &catcher);
  EXPECT_EQ(catcher.result, -2);
  // The settings manager is shared by the tests of this process, so it is reloaded before the test
  // ends.
  LoggerSettingXmlManager::GetInstance()->ReloadForTest();
}

TEST_F(LinkExchangeTest, ServedExchangeDeliversTheReplyBlock) {
  StartSimulator("serial_and_tcp.scn");
  const auto block = Block({{1, test::RtuFrame(1, 3, 0x6B, 2)}});
  test::ReplyCatcher catcher;
  // AutoPtr takes over the reference that new created, so the request is released at the end of
  // the test. Execute runs directly here, without a Channel.
  Poco::AutoPtr<RS485AccessRequest> request(new RS485AccessRequest(&catcher));
  request->SetData(block->GetData(), block->GetSize());
  request->SetRequestNumber(42);
  request->Execute();
  EXPECT_EQ(catcher.started, std::vector<int>{42});
  ASSERT_EQ(catcher.result, 0);
  ASSERT_TRUE(catcher.had_reply);
  EXPECT_EQ(DeviceComProcessReply::GetStatus(catcher.reply.data()), 0);
  DeviceComProcessReply::Record record;
  ASSERT_TRUE(DeviceComProcessReply::ReadRecord(catcher.reply.data(), 1, &record));
  // Two registers were asked for, so the reply is slave 1, function 3, a byte count of 4, then
  // 0x000B (11) and 0x0016 (22). With the two CRC bytes the frame is 9 bytes long.
  EXPECT_EQ(std::vector<uint8_t>(record.frame, record.frame + record.length),
            test::WithCrc({1, 3, 4, 0, 11, 0, 22}));

  // The same exchange without reply calls nobody back.
  test::ReplyCatcher silent;
  test::RunExchange(*block, &silent, true);
  EXPECT_EQ(silent.responses, 0);
}

// The short read shows only in the warning and in the empty records. Result and reply status are
// both 0, just as after a complete exchange.
TEST_F(LinkExchangeTest, ReplyCutAfter40BytesReadsAsServedAndEmpty) {
  StartSimulator("cut_after_40.scn");
  test::ReplyCatcher catcher;
  ScopedLogCapture log;
  test::RunExchange(*Block({{1, test::RtuFrame(1, 3, 0, 1)}}), &catcher);
  EXPECT_TRUE(log->Contains(kLogLevelW, "485AcReq", "Execute reply short. rcv:40 of 13739"));
  ASSERT_EQ(catcher.result, 0);
  ASSERT_TRUE(catcher.had_reply);
  EXPECT_EQ(DeviceComProcessReply::GetStatus(catcher.reply.data()), 0);
  // Address 1, the one that was asked, reads as empty in the same way as the others.
  for (int address = 1; address <= 31; ++address) {
    DeviceComProcessReply::Record record;
    ASSERT_TRUE(DeviceComProcessReply::ReadRecord(catcher.reply.data(), address, &record));
    EXPECT_EQ(record.length, 0);
    EXPECT_EQ(record.status, 0);
  }
}

TEST_F(LinkExchangeTest, StalledDaemonGivesMinus4AfterTheReceiveTimeout) {
  StartSimulator("stalled.scn");
  test::ReplyCatcher catcher;
  const auto start = Clock::now();
  test::RunExchange(*Block({{1, test::RtuFrame(1, 3, 0, 1)}}), &catcher);
  const auto waited = Clock::now() - start;
  EXPECT_EQ(catcher.result, -4);
  EXPECT_FALSE(catcher.had_reply);
  // The lower bound proves that the exchange really waited for the reply. A missing listener is a
  // different case, with -2 and no such wait.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(LinkExchangeTest, WriteEchoPassesTheCheckAndAnExceptionFails) {
  StartSimulator("settings.scn");
  Channel channel(1);
  channel.Start();
  struct Case {
    int slave;
    bool passes;
  };
  for (const Case& c : {Case{3, true}, Case{2, false}}) {
    // Function 6 writes one register, here 555 to register 0. A Modbus slave confirms by repeating
    // the request, which is what the check compares against.
    const auto frame = test::RtuFrame(static_cast<uint8_t>(c.slave), 6, 0, 555);
    auto block = Block({{c.slave, frame}});
    auto carrier = std::make_shared<RS485SendCommandRequest>(c.slave);
    RS485AccessRequest* request = carrier->CreateAccessRequest();
    // The data must be set before Enqueue, because the request can run as soon as it is queued.
    request->SetData(block->GetData(), block->GetSize());
    channel.Enqueue(request);
    auto future = carrier->GetFuture();
    // The wait is bounded because get() alone would block forever if no result came.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const auto record = future.get();
    ASSERT_TRUE(record) << c.slave;
    const auto sent = test::WithCount(frame);
    auto sentHolder = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(sent.size()));
    std::memcpy(sentHolder->data_, sent.data(), sent.size());
    SendDeviceSettingCommandResult check(sentHolder, 1);
    EXPECT_EQ(check.CheckReceivedData(record), c.passes) << c.slave;
    if (!c.passes) {
      // The frame starts at offset 3 of the holder and its function code is the second byte. An
      // exception reply sets the high bit of the function: 0x06 becomes 0x86.
      EXPECT_EQ(record->data_[3 + 1], 0x86);
    }
  }
  channel.Stop();
}

TEST_F(LinkExchangeTest, ChannelCommandDeliversUpToTheFirstSilentAddress) {
  StartSimulator("settings.scn");
  Channel channel(1);
  channel.Start();
  auto block = Block({{3, test::RtuFrame(3, 3, 0, 1)},
                      {1, test::RtuFrame(1, 3, 0, 1)},
                      {7, test::RtuFrame(7, 3, 0, 1)}});
  // The holders come back in the order of this list, not in address order, so index 0 belongs to
  // address 3.
  auto carrier = std::make_shared<RS485ChannelSendCommandRequest>(std::vector<int>{3, 1, 7});
  RS485AccessRequest* request = carrier->CreateAccessRequest();
  request->SetData(block->GetData(), block->GetSize());
  channel.Enqueue(request);
  auto future = carrier->GetFuture();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  const auto holders = future.get();
  ASSERT_EQ(holders.size(), 3u);
  // One register with the value 0x012F makes two data bytes. With the CRC the frame has 7 bytes,
  // which is the length expected in data_[0].
  const auto expected = test::WithCrc({3, 3, 2, 0x01, 0x2F});
  EXPECT_EQ(holders[0]->data_[0], expected.size());
  EXPECT_EQ(std::vector<uint8_t>(holders[0]->data_ + 3, holders[0]->data_ + 3 + expected.size()),
            expected);
  // Addresses 1 and 7 still get a holder each, but 441 zero bytes mean a length of 0 and no frame.
  const std::vector<uint8_t> zeros(441, 0);
  EXPECT_EQ(std::memcmp(holders[1]->data_, zeros.data(), 441), 0);
  EXPECT_EQ(std::memcmp(holders[2]->data_, zeros.data(), 441), 0);
  channel.Stop();
}

}  // namespace
}  // namespace velk
