// The request side of the link with the output-control daemon against velkocd-sim, a second
// reading of the records: the simulator records every request's bytes and answers as its
// script says.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "outputcontrol/OutputControlAccessRequest.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlSendFlushLogCommandRequest.h"
#include "support/LogTestRoot.h"
#include "support/OcdSimulator.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Reads a little-endian value byte by byte, whatever the host's byte order or the alignment. The
// top byte is made unsigned before its shift, because it would otherwise move into the sign bit. A
// length of 291 arrives as 35, 1, 0, 0: 35 + 1 x 256.
int32_t Int32At(const uint8_t* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 |
                              static_cast<uint32_t>(bytes[3]) << 24);
}

// Each byte is widened to 64 bits before the shift, since shifts of up to 56 do not fit an int.
// The copy then reinterprets the bits as a double without breaking the aliasing rules.
double DoubleAt(const uint8_t* bytes) {
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  double value = 0;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

class OutputControlLinkTest : public ::testing::Test {
 protected:
  // Takes the socket path from the request class itself, so the simulator listens where the
  // manager connects. The directory has to exist, because binding a socket does not create it.
  void SetUp() override {
    if (test::OcdSimulator::BinaryPath().empty()) GTEST_SKIP() << "velkocd-sim is not built";
    socket_ = OutputControlAccessRequest::GetSocketPath();
    fs::create_directories(fs::path(socket_).parent_path());
    record_ = root_.root().path() + "/record.txt";
  }
  void TearDown() override {
    // Empty when the test was skipped or runs without a simulator. Otherwise an unsuccessful stop
    // fails the test, with the simulator's output as the message.
    if (sim_) {
      EXPECT_TRUE(sim_->Stop()) << sim_->Output();
    }
  }

  void StartSim(const std::string& script) {
    const std::string path = root_.root().path() + "/sim.script";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the simulator starts.
    std::ofstream(path) << script;
    sim_ = std::make_unique<test::OcdSimulator>(
        socket_, std::vector<std::string>{"--script", path, "--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  // Reads the record file anew on each call, so the result holds the requests of the test up to
  // that moment, in order of arrival.
  std::vector<std::vector<uint8_t>> Requests() const {
    return test::OcdSimulator::RecordedRequests(record_);
  }

  OutputControlManager* manager_ = OutputControlManager::GetInstance();
  test::LogTestRoot root_;
  std::string socket_;
  std::string record_;
  // Declared last and so destroyed first, while the directory with its script and record still
  // exists.
  std::unique_ptr<test::OcdSimulator> sim_;
};

TEST_F(OutputControlLinkTest, ResultReplyAndCloseGiveTheWholeRecord) {
  StartSim("reply 5 result=3 detail=9 message=\"not now\"\n");
  // A bare header: the record's own length, 8, then the request type, 5, both as little-endian
  // 32-bit numbers.
  const uint8_t request[8] = {8, 0, 0, 0, 5, 0, 0, 0};
  // The raw reply starts with the same kind of header, length 144 and type 5, followed by the
  // result at offset 8. The same scripted line also answers the typed call below, which has to
  // send identical bytes.
  const std::shared_ptr<ByteDataHolder> holder = manager_->SendCommand(request, sizeof request);
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->size_, 144u);
  EXPECT_EQ(Int32At(holder->data_), 144);
  EXPECT_EQ(Int32At(holder->data_ + 4), 5);
  EXPECT_EQ(Int32At(holder->data_ + 8), 3);

  const auto reply = manager_->SendChangeSettingNotify();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_, 3);
  EXPECT_EQ(reply->detail_code_, 9);
  EXPECT_EQ(reply->message_, "not now");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], std::vector<uint8_t>({8, 0, 0, 0, 5, 0, 0, 0}));
}

// Each builder's request as the simulator read it, and its reply as the builder read it.
TEST_F(OutputControlLinkTest, BuildersLayTheirRecordsOutAndReadTheirReplies) {
  // Replies are chosen by request type. Type 3 has no line here, and the plant id check still
  // expects result 0 from the simulator.
  StartSim(
      "reply 2 result=0 message=ok\n"
      "reply 4 plantid=PX-7 result=2 detail=5 message=\"no file\"\n"
      "reply 6 power=45.5 time=20240501103000 result=10 code2=77 message=clock\n"
      "reply 7 power=-2.25 time=20240501110000 result=0\n"
      "reply 8 result=0\n");
  const std::string plantId(30, 'A');
  const std::string url = "https://schedule.example/" + std::string(300, 'u');
  ASSERT_TRUE(manager_->SendUpdateOutputControlSchedule());
  // A 30-character id and a URL of 325 characters, both longer than their fields, to show where
  // each is cut.
  const auto check = manager_->SendCheckPlantId(plantId.substr(0, 4) + std::string(26, 'B'), url);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->result_, 0);
  const auto fixed = manager_->SendUpdateFixedSchedule("/var/tmp/fixed.csv", true);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->plant_id_, "PX-7");
  EXPECT_EQ(fixed->result_, 2);
  EXPECT_EQ(fixed->detail_code_, 5);
  EXPECT_EQ(fixed->message_, "no file");
  ASSERT_TRUE(manager_->SendUpdateFixedSchedule("/var/tmp/keep.csv", false));
  const auto current = manager_->SendCurrentTargetPower(123.5);
  ASSERT_TRUE(current);
  EXPECT_DOUBLE_EQ(current->target_power_, 45.5);
  EXPECT_EQ(current->time_, "20240501103000");
  EXPECT_EQ(current->result_, 10);
  EXPECT_EQ(current->second_code_, 77);
  EXPECT_EQ(current->detail_, "clock");
  const auto next = manager_->SendNextTargetPower(80.0);
  ASSERT_TRUE(next);
  EXPECT_DOUBLE_EQ(next->target_power_, -2.25);
  EXPECT_EQ(next->time_, "20240501110000");
  ASSERT_TRUE(manager_->SendFlushLog());
  // Nothing is sent without a plant id, a URL or a path.
  EXPECT_FALSE(manager_->SendCheckPlantId("", url));
  EXPECT_FALSE(manager_->SendCheckPlantId(plantId, ""));
  EXPECT_FALSE(manager_->SendUpdateFixedSchedule("", true));

  const auto requests = Requests();
  // Seven calls got through; the three with an empty argument left no record.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0], std::vector<uint8_t>({8, 0, 0, 0, 2, 0, 0, 0}));

  const auto& plant = requests[1];
  // 8 bytes of header, 27 for the plant id (26 and a terminator) and 256 for the URL (255 and a
  // terminator) make 291. The id thus fills offsets 8 to 33 and the URL 35 to 289.
  ASSERT_EQ(plant.size(), 291u);
  EXPECT_EQ(Int32At(plant.data()), 291);
  EXPECT_EQ(plant[4], 3);
  EXPECT_EQ(std::string(plant.begin() + 8, plant.begin() + 34), "AAAA" + std::string(22, 'B'));
  EXPECT_EQ(plant[34], 0);
  EXPECT_EQ(std::string(plant.begin() + 35, plant.begin() + 290), url.substr(0, 255));
  EXPECT_EQ(plant[290], 0);

  const auto& fixedRequest = requests[2];
  // 8 bytes of header, 256 for the path and one flag byte make 265, so the flag sits at offset
  // 264. The path is read up to its first zero byte, which also checks that it is terminated.
  ASSERT_EQ(fixedRequest.size(), 265u);
  EXPECT_EQ(fixedRequest[4], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixedRequest.data()) + 8),
            "/var/tmp/fixed.csv");
  EXPECT_EQ(fixedRequest[264], 1);
  EXPECT_EQ(requests[3][264], 0);

  // Both requests share one layout of 16 bytes, the header and a double, and differ in type and
  // value.
  for (const auto& [index, type, capacity] :
       {std::make_tuple(4, 6, 123.5), std::make_tuple(5, 7, 80.0)}) {
    const auto& power = requests[static_cast<size_t>(index)];
    ASSERT_EQ(power.size(), 16u);
    EXPECT_EQ(Int32At(power.data()), 16);
    EXPECT_EQ(power[4], type);
    EXPECT_EQ(power[5] | power[6] | power[7], 0);
    EXPECT_DOUBLE_EQ(DoubleAt(power.data() + 8), capacity);
  }
  EXPECT_EQ(requests[6], std::vector<uint8_t>({8, 0, 0, 0, 8, 0, 0, 0}));
}

// An empty script is enough, as the simulator's unscripted answer counts as a reply. The letters A
// to Z stay, and the trailing 0123 is dropped.
TEST_F(OutputControlLinkTest, ThirtyCharacterPlantIdKeepsItsFirstTwentySix) {
  StartSim("");
  const std::string plantId = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_TRUE(manager_->SendCheckPlantId(plantId, "https://u"));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(std::string(requests[0].begin() + 8, requests[0].begin() + 34), plantId.substr(0, 26));
  EXPECT_EQ(requests[0][34], 0);
}

// The text joins result, detail code and message with colons: 3, 7 and busy.
TEST_F(OutputControlLinkTest, FlushLogWordsTheDaemonsRefusal) {
  StartSim("reply 8 result=3 detail=7 message=busy\n");
  std::string errorText = "untouched";
  EXPECT_FALSE(OutputControlSendFlushLogCommandRequest::GetInstance()->Execute(errorText));
  EXPECT_EQ(errorText, "velkocd error. result:3:7:busy");
}

TEST_F(OutputControlLinkTest, FlushLogConfirmedLeavesTheTextAlone) {
  StartSim("reply 8 result=0\n");
  std::string errorText = "untouched";
  EXPECT_TRUE(OutputControlSendFlushLogCommandRequest::GetInstance()->Execute(errorText));
  EXPECT_EQ(errorText, "untouched");
}

TEST_F(OutputControlLinkTest, NoDaemonGivesNothingAtOnce) {
  // Clears away a socket file left in place; removing one that does not exist is no error. The
  // time limit below covers both calls together.
  fs::remove(socket_);
  const auto start = SteadyClock::now();
  EXPECT_FALSE(manager_->SendCurrentTargetPower(10.0));
  std::string errorText;
  EXPECT_FALSE(OutputControlSendFlushLogCommandRequest::GetInstance()->Execute(errorText));
  EXPECT_EQ(errorText, "velkocd null response.");
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5));
}

TEST_F(OutputControlLinkTest, UnknownReplyTypeIsNoReply) {
  StartSim("reply 8 reply-type=9\n");
  ScopedLogCapture capture;
  EXPECT_FALSE(manager_->SendFlushLog());
  EXPECT_TRUE(capture->ContainsText("Response type[9] is Unknown"));
}

// A reply of another request's type has another layout: it is no reply at all.
TEST_F(OutputControlLinkTest, ReplyOfAnotherTypeIsNoReply) {
  // Type 6 is a known type, unlike the 9 above, yet it does not answer request 7. The same goes
  // for type 4 as the answer to request 3.
  StartSim("reply 7 reply-type=6 power=5 result=0\nreply 3 reply-type=4\n");
  EXPECT_FALSE(manager_->SendNextTargetPower(50.0));
  EXPECT_FALSE(manager_->SendCheckPlantId("P", "U"));
}

// The current power record has 167 bytes: header 8, power 8, time 15, result 4, second code 4 and
// text 128. The text starts at offset 39, so a cut at 100 bytes leaves 61 characters of it, while
// size_ still gives the announced 167.
TEST_F(OutputControlLinkTest, ShortReplyReadsTheMissingFieldsAsZero) {
  StartSim("reply 6 short=100 power=12.5 time=20240501103000 result=11 code2=4 message=\"" +
           std::string(100, 'm') + "\"\nreply 5 short=10 result=6 detail=6\n");
  const auto current = manager_->SendCurrentTargetPower(50.0);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->size_, 167);
  EXPECT_DOUBLE_EQ(current->target_power_, 12.5);
  EXPECT_EQ(current->time_, "20240501103000");
  EXPECT_EQ(current->result_, 11);
  EXPECT_EQ(current->second_code_, 4);
  EXPECT_EQ(current->detail_, std::string(100 - 39, 'm'));
  // Ten bytes: the header and half of the result field.
  const auto notify = manager_->SendChangeSettingNotify();
  ASSERT_TRUE(notify);
  // The two bytes that arrive are the low half of the little-endian result, 6 and 0. With zeros
  // for the other half the value is still 6.
  EXPECT_EQ(notify->result_, 6);
  EXPECT_EQ(notify->detail_code_, 0);
  EXPECT_EQ(notify->message_, "");
}

TEST_F(OutputControlLinkTest, SocketPathTooLongIsAConnectFailure) {
  // Set after SetUp has read the usual path. With 125 characters the new one does not fit the
  // address structure of a Unix socket, which holds 108 bytes on Linux.
  LoggerSettingXmlManager::GetInstance()->SetValue("OutputControlSocketPath",
                                                   "/run/" + std::string(120, 's'));
  ScopedLogCapture capture;
  EXPECT_FALSE(manager_->SendFlushLog());
  EXPECT_TRUE(capture->ContainsText("socket path too long."));
  EXPECT_TRUE(capture->ContainsText("communication error : -2"));
}

// The daemon must close after its reply: one that keeps the connection fails at the receive
// time-out.
TEST_F(OutputControlLinkTest, KeptOpenConnectionFailsAfterThirtySeconds) {
  // This test really waits out the time-out. The bounds leave one second below 30 for timer
  // inaccuracy and 15 above it for a slow machine.
  StartSim("reply 8 keep-open=1\n");
  ScopedLogCapture capture;
  const auto start = SteadyClock::now();
  EXPECT_FALSE(manager_->SendFlushLog());
  const auto elapsed = SteadyClock::now() - start;
  EXPECT_GE(elapsed, std::chrono::seconds(29));
  EXPECT_LT(elapsed, std::chrono::seconds(45));
  EXPECT_TRUE(capture->ContainsText("communication error : -4"));
}

}  // namespace
}  // namespace velk
