// A device controller driven with synthetic reply records and a manual clock: communication
// errors and their waiting time, reply lengths, the device state machine, device errors and the
// error-rate log.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationController.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/Variables.h"
#include "logs/ErrorRateLog.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/OperationError.h"
#include "polling/PollTestSupport.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceError.h"
#include "polling/RS485DeviceState.h"
#include "storage/StatusLogData.h"
#include "support/CloseLogs.h"
#include "support/LogTestRoot.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// 2026-01-01 00:00:00 UTC.
constexpr int64_t kStartSeconds = 1767225600;

// Each test gets a fresh temporary root with the poll_rtu.xml definition and a manual clock as the
// global clock, so waiting times pass only when a test advances the clock itself.
class RS485DeviceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock counts microseconds, hence the factor 1000000 on the start in seconds.
    clock_ = std::make_shared<ManualClock>(kStartSeconds * 1000000);
    Clock::Install(clock_);
    test::InstallDefinition(root_, "poll_rtu.xml");
  }
  void TearDown() override {
    Clock::Install(nullptr);
    // TearDown runs before the fixture's members are destroyed, so the logs are closed while root_
    // still exists.
    test::CloseAllLogs();
  }

  // One polling cycle with the given reply record; true when a frame was put.
  bool Cycle(RS485DeviceController& controller, const std::vector<uint8_t>& record) {
    // The order matters: BeginCycle opens the cycle for one reply, IsAccessDevice lets the state
    // machine decide, PutOStream builds the frame and AnalyzeResponseData judges the reply. The
    // record is analysed even when no frame was put.
    controller.BeginCycle();
    uint8_t entry[DeviceComProcessAccessData::kEntrySize] = {};
    bool put = false;
    // IsAccessDevice is called in each cycle because it can change the state by itself. A first
    // entry byte other than 0 marks a filled entry, so a put counts only when both the return
    // value and that byte say so.
    if (controller.IsAccessDevice()) put = controller.PutOStream(entry) && entry[0] != 0;
    // The whole entry is kept so that a test can check the frame, which starts at byte 1, after
    // the local buffer is gone.
    last_entry_.assign(entry, entry + sizeof entry);
    // The reply time comes from the manual clock, so a test has to advance the clock before
    // calling Cycle, not after it.
    controller.AnalyzeResponseData(record.data(), TimeStamp::Now());
    return put;
  }

  // Declared first, so it is destroyed after the other members.
  test::TempRoot root_;
  std::shared_ptr<ManualClock> clock_;
  std::vector<uint8_t> last_entry_;
};

// Detection and recovery differ in the level, 7 against R7. The recovery line still carries the
// code of the error that ended, here TimeOut.
const char kComErrorLine[] = "[0101] Com err detect. err level[7] err cd[TimeOut]";
const char kComRecoveryLine[] = "[0101] Com err recover detect. err level[R7] err cd[TimeOut]";

// Timeline in seconds: timeouts from 0 to 70, reported at 60; good replies from 80 to 140,
// recovery at 140. The device's waiting time of 60000 ms applies in both directions.
TEST_F(RS485DeviceControllerTest, TimeoutEpisodeReportsOnceAfterTheWaitingTime) {
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 60000));
  ASSERT_TRUE(controller.IsValid());
  // The put frame is the definition's FC3 read, count included.
  EXPECT_TRUE(Cycle(controller, test::TimeoutRecord()));
  // An FC3 request is 8 bytes: address, function, two for the start register, two for the register
  // count and two for the check code. With the two count bytes in front that makes the 10 bytes
  // compared below.
  const auto expected = test::WithCount(test::RtuFrame(1, 3, 0, 10));
  EXPECT_EQ(std::vector<uint8_t>(last_entry_.begin() + 1, last_entry_.begin() + 1 + 10), expected);
  EXPECT_EQ(last_entry_[0], 1);
  // The episode began with the cycle at 0 s, so the last pass, at 50 s, is still short of the 60 s
  // waiting time: nothing is reported and the state stays Logging.
  for (int second = 10; second <= 50; second += 10) {
    clock_->AdvanceMillis(10000);
    Cycle(controller, test::TimeoutRecord());
    EXPECT_EQ(log->Count(kComErrorLine), 0u) << second;
    EXPECT_EQ(controller.GetState(), RS485DeviceStateLogging::GetInstance());
  }
  clock_->AdvanceMillis(10000);
  Cycle(controller, test::TimeoutRecord());
  EXPECT_EQ(log->Count(kComErrorLine), 1u);
  // The timeout line is written per reply and not per episode: one at 0 s, five in the loop and
  // one at 60 s give 7, while the error itself is reported once.
  EXPECT_EQ(log->Count("<C1:01> M/W timeout err."), 7u);
  EXPECT_EQ(controller.GetState(), RS485DeviceStateConnectionErrorCheck::GetInstance());
  EXPECT_TRUE(controller.GetDeviceError()->IsComError());

  // Failing again: out of the block for one decision, then checked again.
  clock_->AdvanceMillis(10000);
  Cycle(controller, test::TimeoutRecord());
  EXPECT_EQ(controller.GetState(), RS485DeviceStateAccessStop::GetInstance());
  EXPECT_EQ(log->Count(kComErrorLine), 1u);
  // Good replies: back to Logging once they lasted the waiting time, with one recovery.
  for (int second = 0; second < 60; second += 10) {
    clock_->AdvanceMillis(10000);
    // The stop lasts for one decision only: the cycle at 80 s already puts a frame again and
    // returns to the check state. The six passes cover 80 s to 130 s, which is 50 s of good
    // replies and not yet enough.
    EXPECT_TRUE(Cycle(controller, test::Record(test::Fc3Reply(1, 1))));
    EXPECT_EQ(controller.GetState(), RS485DeviceStateConnectionErrorCheck::GetInstance());
  }
  clock_->AdvanceMillis(10000);
  // At 140 s the good replies have lasted 140 - 80 = 60 s, so the state returns to Logging and the
  // recovery is written.
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  EXPECT_EQ(controller.GetState(), RS485DeviceStateLogging::GetInstance());
  EXPECT_EQ(log->Count(kComRecoveryLine), 1u);
  EXPECT_FALSE(controller.GetDeviceError()->IsComError());
}

TEST_F(RS485DeviceControllerTest, GoodReplyEndsTheEpisode) {
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 60000));
  // This timeout at 0 s would be due for a report at 60 s if the good reply at 10 s did not end
  // its episode.
  Cycle(controller, test::TimeoutRecord());
  clock_->AdvanceMillis(10000);
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  // A new episode starts at 20 s and is reported at 80 s.
  for (int second = 20; second <= 70; second += 10) {
    clock_->AdvanceMillis(10000);
    // The cycle at 60 s is the telling one: counted from the first timeout the waiting time would
    // be over, counted from 20 s only 40 s have passed. At 70 s it is 50 s.
    Cycle(controller, test::TimeoutRecord());
  }
  EXPECT_EQ(log->Count(kComErrorLine), 0u);
  clock_->AdvanceMillis(10000);
  Cycle(controller, test::TimeoutRecord());
  EXPECT_EQ(log->Count(kComErrorLine), 1u);
}

TEST_F(RS485DeviceControllerTest, ReplyRecordsByLengthAndStatus) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    const char* line;
    // Checked in both directions, so a case without a length error also fails if the length line
    // appears.
    bool lengthError;
  };
  // 438 bytes is the longest reply accepted and 439 the first refused. The records for 439 and
  // 0xFFFF only state that length and carry no such data, so the length has to be judged before
  // any byte is used. The second argument of Record is the status, 0x08 for parity and 0x10 for
  // framing.
  const std::vector<Case> cases = {
      {"good", test::Record(test::Fc3Reply(1, 1)), "<C1:01> ResCnd OperationId [1] IsNormal[1]",
       false},
      {"length 438", test::Record(std::vector<uint8_t>(438, 0x11)), "<C1:01> RcvDat status[0]",
       false},
      {"length 439", test::Record({}, 0, 439), "<C1:01> M/W dat len err.", true},
      {"length 0xFFFF", test::Record({}, 0, 0xFFFF), "<C1:01> M/W dat len err.", true},
      {"parity", test::Record({}, 0x08), "<C1:01> M/W parity err.", false},
      // A device exception is a failed reply; the engine's D line names its code.
      {"exception", test::Record(test::WithCrc({1, 0x83, 2})), "exception code:2", false},
      {"framing", test::Record({}, 0x10), "<C1:01> M/W framing err.", false},
  };
  for (const Case& c : cases) {
    // A new capture and a new controller for each case keep the lines and the error state of one
    // case out of the next.
    ScopedLogCapture log;
    RS485DeviceController controller(1, test::PolledDevice(1, 60000));
    Cycle(controller, c.record);
    EXPECT_TRUE(log->ContainsText(c.line)) << c.name;
    EXPECT_EQ(log->ContainsText("M/W dat len err."), c.lengthError) << c.name;
  }
}

TEST_F(RS485DeviceControllerTest, FailedRepliesAreCommunicationErrorsOf64) {
  auto badCrc = test::Fc3Reply(1, 1);
  // Inverting the last byte spoils the check code and leaves the data intact, so the reply can
  // fail only at the check.
  badCrc.back() ^= 0xFF;
  for (const auto& frame : {badCrc, test::WithCrc({1, 0x83, 2})}) {
    ScopedLogCapture log;
    // With a waiting time of 0 the first failed reply is reported in its own cycle, without
    // advancing the clock.
    RS485DeviceController controller(1, test::PolledDevice(1, 0));
    Cycle(controller, test::Record(frame));
    // A device exception with a correct check code is reported under the same code, CRCError, as a
    // reply whose check code is wrong.
    EXPECT_TRUE(log->ContainsText("[0101] Com err detect. err level[7] err cd[CRCError]"));
    EXPECT_EQ(controller.GetState(), RS485DeviceStateConnectionErrorCheck::GetInstance());
    // Bytes did arrive, but a failed reply does not count as an answer.
    EXPECT_FALSE(controller.IsAnsweredThisCycle());
  }
}

// The judged condition points into the bytes of its reply; the replies after it, failed or good,
// never write over them (the controller reuses reply holders).
TEST_F(RS485DeviceControllerTest, JudgedReplyBytesOutliveLaterReplies) {
  RS485DeviceController controller(1, test::PolledDevice(1, 60000));
  // Copies the judged bytes at the moment of the call. EXPECT_NE does not end the test, so the
  // guard keeps a missing condition from being dereferenced and yields an empty vector, which then
  // fails the comparison.
  const auto dataOf = [&controller] {
    const auto condition = controller.GetResponseCondition();
    EXPECT_NE(condition, nullptr);
    if (!condition || condition->GetResponseData() == nullptr) return std::vector<uint8_t>();
    const uint8_t* data = condition->GetResponseData();
    return std::vector<uint8_t>(data, data + condition->GetResponseLength());
  };
  // An FC3 reply is address, function, byte count, registers and two check bytes. Dropping 3 in
  // front and 2 behind leaves the registers: a reply with ten of them has 25 bytes, of which 20
  // remain.
  const auto registers = [](const std::vector<uint8_t>& frame) {
    return std::vector<uint8_t>(frame.begin() + 3, frame.end() - 2);
  };
  std::vector<uint8_t> judged;
  // Four rounds of one good and two failed replies give a reused holder several chances to
  // overwrite bytes still in use. The power differs in each round, so stale bytes would show.
  for (uint16_t power = 1; power <= 4; ++power) {
    SCOPED_TRACE(power);
    const auto good = test::Fc3Reply(1, 1, 0, power);
    Cycle(controller, test::Record(good));
    EXPECT_EQ(dataOf(), registers(good));
    judged = registers(good);
    // A failed reply (a bad check code, then a length error) leaves the judged one as it was.
    auto bad = test::Fc3Reply(1, 1, 0xFFFF, 0xFFFF);
    // The 0xFFFF values differ from those of the judged reply, so the comparison would notice if
    // the failed reply were written over it.
    bad.back() ^= 0xFF;
    Cycle(controller, test::Record(bad));
    EXPECT_EQ(dataOf(), judged);
    Cycle(controller, test::Record({}, 0, 439));
    EXPECT_EQ(dataOf(), judged);
  }
}

TEST_F(RS485DeviceControllerTest, ReplyFlagIsSetByTheFirstCheckedReplyAndKept) {
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  EXPECT_FALSE(controller.IsReplyReceived());
  // Another thread reads the flag while the replies come in, as the HTTP threads do.
  std::atomic<bool> seen{false};
  // The deadline uses the real steady clock, since the manual clock moves only when the test moves
  // it. If the flag never came, the thread would end after 30 s and the test would fail instead of
  // hanging.
  std::thread reader([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!controller.IsReplyReceived() && std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    seen = controller.IsReplyReceived();
  });
  auto badCrc = test::Fc3Reply(1, 1);
  badCrc.back() ^= 0xFF;
  // Neither a timeout nor a reply with a wrong check code sets the flag; it takes a reply that
  // passes the check.
  for (const auto& record : {test::TimeoutRecord(), test::Record(badCrc)}) {
    clock_->AdvanceMillis(10000);
    Cycle(controller, record);
    EXPECT_FALSE(controller.IsReplyReceived());
  }
  clock_->AdvanceMillis(10000);
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  EXPECT_TRUE(controller.IsReplyReceived());
  // The thread uses the controller and seen by reference, so it must end before they go out of
  // scope, and before seen is read.
  reader.join();
  EXPECT_TRUE(seen);
  // A communication error later does not take it back.
  for (int i = 0; i < 3; ++i) {
    clock_->AdvanceMillis(10000);
    Cycle(controller, test::TimeoutRecord());
  }
  // With a waiting time of 0 the timeouts do raise a communication error, so the flag is shown to
  // survive a real error state.
  EXPECT_TRUE(controller.GetDeviceError()->IsComError());
  EXPECT_TRUE(controller.IsReplyReceived());
}

TEST_F(RS485DeviceControllerTest, SecondReplyOfACycleAndUnsentRepliesAreIgnored) {
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  // Lines of the first cycle are dropped, so the checks below see only what the later calls write.
  log->Clear();
  const auto record = test::Record(test::Fc3Reply(1, 1));
  // The cycle has already taken its reply, so a second one is dropped before its receive line is
  // written.
  controller.AnalyzeResponseData(record.data(), TimeStamp::Now());
  EXPECT_FALSE(log->ContainsText("RcvDat"));
  // A new cycle without a put frame.
  controller.BeginCycle();
  // BeginCycle alone makes the controller take a reply again: the receive line appears although no
  // frame was put in this cycle.
  controller.AnalyzeResponseData(record.data(), TimeStamp::Now());
  EXPECT_TRUE(log->ContainsText("RcvDat"));
}

// Two successes, one timeout and one request without a reply. The error rate counts only replies,
// 1 / (2 + 1) = 0.333333; the system rate compares with all requests, (4 - 2) / 4 = 0.5.
TEST_F(RS485DeviceControllerTest, ErrorRateLogAndRates) {
  RS485DeviceController controller(1, test::PolledDevice(1, 60000));
  test::LogTestRoot logs;
  ErrorRateLog::Init();
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  Cycle(controller, test::TimeoutRecord());
  // The request is counted by BeginCycle, not by putting a frame or by the reply, which is why
  // this bare call raises the count to 4.
  controller.BeginCycle();  // a request without reply
  controller.OutputErrorRateLog(TimeStamp::Now());
  // Closed before reading, so that the line is in the file.
  ErrorRateLog::Close();
  const std::string text = test::LogTestRoot::Read(logs.LogDir() + "/ErrorRate.log");
  EXPECT_NE(text.find("PhId:[0101] ErrRate:[0.333333] SystemErrRate:[0.500000]"), std::string::npos)
      << text;

  // No divisor: nothing written. More successes than requests: a system rate of 0.
  CommunicationErrorRate rate;
  // -1 is outside the range of a rate, so finding it afterwards proves that the outputs were left
  // alone.
  float errorRate = -1.0F;
  float systemRate = -1.0F;
  rate.GetErrorRate(&errorRate, &systemRate);
  EXPECT_EQ(errorRate, -1.0F);
  EXPECT_EQ(systemRate, -1.0F);
  rate.CountRequest();
  rate.CountSuccess();
  rate.CountSuccess();
  // One request and two successes would make the system rate (1 - 2) / 1 = -1; it is held at 0
  // instead.
  rate.GetErrorRate(&errorRate, &systemRate);
  EXPECT_EQ(errorRate, 0.0F);
  EXPECT_EQ(systemRate, 0.0F);
}

TEST(RS485DeviceControllerRatioTest, PowerRatioInFloatingPoint) {
  EXPECT_DOUBLE_EQ(RS485DeviceController::ComputePowerRatio(6600, 0, 100, 0), 1200.0);
  // The result is 100 / 110. Integer division would give 0, so this case shows that the fraction
  // is kept.
  EXPECT_NEAR(RS485DeviceController::ComputePowerRatio(100, 110, 5, 5), 0.909091, 1e-6);
  EXPECT_DOUBLE_EQ(RS485DeviceController::ComputePowerRatio(110, 110, 5, 5), 1.0);
}

TEST_F(RS485DeviceControllerTest, DefinitionWithoutDefaultOperationIsRefused) {
  ScopedLogCapture log;
  auto info = test::PolledDevice(1, 0);
  // An empty operation set replaces the one from the definition, so the controller finds no
  // default operation.
  info->device_operation_ = std::make_shared<DeviceOperation>();
  RS485DeviceController controller(1, info);
  EXPECT_FALSE(controller.IsValid());
  EXPECT_TRUE(log->ContainsText("no default operation"));
  uint8_t entry[DeviceComProcessAccessData::kEntrySize] = {};
  controller.BeginCycle();
  // A refused controller can still be driven: PutOStream returns false and leaves the first entry
  // byte at 0, the mark of an empty entry.
  EXPECT_FALSE(controller.PutOStream(entry));
  EXPECT_EQ(entry[0], 0);
}

TEST_F(RS485DeviceControllerTest, ClockBefore2020IsLoggedOncePerChange) {
  clock_->SetWallSeconds(1500000000);  // 2017
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  // The clock does not change between the three cycles, so the warning is written in the first and
  // not repeated.
  for (int i = 0; i < 3; ++i) Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  EXPECT_EQ(log->Count("2020 > now time:"), 1u);
}

// ---- State machine ----

TEST_F(RS485DeviceControllerTest, RestartThenRestartingThenLogging) {
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  controller.RequestRestart();
  // The normal reply to an FC6 write repeats the request, here the value 1 for register 0x20.
  // Operation 4 is that restart write.
  Cycle(controller, test::Record(test::WithCrc({1, 6, 0, 0x20, 0, 1})));
  EXPECT_EQ(controller.GetLastOperationId(), 4);
  EXPECT_EQ(controller.GetState(), RS485DeviceStateRestarting::GetInstance());
  EXPECT_EQ(controller.GetInAppNameValue("RestartCounterStat"), 1);
  // Operation 1 until the device answers normally.
  Cycle(controller, test::Record(test::Fc3Reply(1, 2)));
  EXPECT_EQ(controller.GetLastOperationId(), 1);
  // The second argument of Fc3Reply is the device state, 1 for normal and 2 for an error. The
  // reply with 2 is valid on the line but does not end Restarting.
  EXPECT_EQ(controller.GetState(), RS485DeviceStateRestarting::GetInstance());
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  EXPECT_EQ(controller.GetState(), RS485DeviceStateLogging::GetInstance());
}

TEST_F(RS485DeviceControllerTest, OneOperationSequenceEndsAtItsFirstNormalReply) {
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  controller.RequestPowerOutage();
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  // The good reply of the first cycle does not finish the request. The state remains PowerOutage
  // until operation 2 has had its own normal reply in the next cycle.
  ASSERT_EQ(controller.GetState(), RS485DeviceStatePowerOutage::GetInstance());
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  EXPECT_EQ(controller.GetLastOperationId(), 2);
  EXPECT_EQ(controller.GetState(), RS485DeviceStateLogging::GetInstance());
}

TEST_F(RS485DeviceControllerTest, ThreeOperationSequenceMovesOnAfterAFailure) {
  struct Case {
    const char* name;
    uint16_t thirdState;
  };
  for (const Case& c : {Case{"third normal", 1}, Case{"third fails", 2}}) {
    RS485DeviceController controller(1, test::PolledDevice(1, 0));
    controller.SetState(RS485DeviceStateBStart::GetInstance());
    // The state is set by hand here, so the sequence is rewound as well to make it begin with
    // operation 1.
    controller.RewindSequence(RS485DeviceController::kSequenceBStart);
    Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
    EXPECT_EQ(controller.GetLastOperationId(), 1) << c.name;
    // The second fails: retry limit 0 moves on to the third.
    Cycle(controller, test::Record(test::Fc3Reply(1, 2)));
    EXPECT_EQ(controller.GetLastOperationId(), 2) << c.name;
    EXPECT_EQ(controller.GetState(), RS485DeviceStateBStart::GetInstance()) << c.name;
    Cycle(controller, test::Record(test::Fc3Reply(1, c.thirdState)));
    EXPECT_EQ(controller.GetLastOperationId(), 3) << c.name;
    // The sequence ends after its third operation whether that one succeeded or not, since with a
    // retry limit of 0 a failure also moves on.
    EXPECT_EQ(controller.GetState(), RS485DeviceStateLogging::GetInstance()) << c.name;
  }
}

TEST_F(RS485DeviceControllerTest, InitializeWithoutSequenceGoesToLoggingAndDoesNotRetry) {
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  controller.SetState(RS485DeviceStateInitialize::GetInstance());
  // No cycle and no reply are needed: the access decision itself finds that Initialize has no
  // sequence, changes to Logging and allows access in the same call.
  EXPECT_TRUE(controller.IsAccessDevice());
  EXPECT_EQ(controller.GetState(), RS485DeviceStateLogging::GetInstance());
  EXPECT_EQ(controller.GetInAppNameValue("RestartCounterStat"), 1);
  EXPECT_EQ(controller.GetInAppNameValue("RestartCounter"), 0);
}

TEST_F(RS485DeviceControllerTest, LoggingMovesOnAfterAnErrorReplyAndKeepsTheFailedFlag) {
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  Cycle(controller, test::Record(test::Fc3Reply(1, 2)));
  EXPECT_EQ(controller.GetState(), RS485DeviceStateLogging::GetInstance());
  // The error reply does not change the state, but the operation stays marked as failed until a
  // normal reply clears it.
  EXPECT_TRUE(controller.GetDefaultOperationController()->IsAnyFailed());
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  EXPECT_FALSE(controller.GetDefaultOperationController()->IsAnyFailed());
}

// ---- Device errors ----

class RS485DeviceErrorTest : public RS485DeviceControllerTest {
 protected:
  // Looks the variable up in the controller's own definition, so the tests pass the same variables
  // that the controller works with.
  VariablePtr Variable(RS485DeviceController& controller, const std::string& name) {
    return controller.GetDeviceOperation()->GetVariables()->FindVariable(name);
  }
  std::shared_ptr<VariableList> List(std::vector<VariablePtr> variables) {
    return std::make_shared<VariableList>(std::move(variables));
  }
};

TEST_F(RS485DeviceErrorTest, EmptyNormalListRecoversTheKeysNotInTheErrorList) {
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  RS485DeviceError& errors = *controller.GetDeviceError();
  const VariablePtr alarm = Variable(controller, "Alarm");
  const VariablePtr alarm2 = Variable(controller, "Alarm2");
  ASSERT_TRUE(alarm && alarm2);
  // The first list names the variables in error, the second those back to normal. Alarm has the
  // code E01 and Alarm2 the code E02.
  errors.UpdateOperationErrors(controller, 1, List({alarm, alarm2}), List({}));
  EXPECT_EQ(errors.GetOperationError(1)->Size(), 2u);
  EXPECT_TRUE(log->ContainsText("[0101] Err detect. err level[2] err cd[E01]"));
  // With an empty normal list, absence from the error list means recovery: Alarm is registered but
  // no longer named, so it recovers, and Alarm2 stays.
  errors.UpdateOperationErrors(controller, 1, List({alarm2}), List({}));
  EXPECT_EQ(errors.GetOperationError(1)->Size(), 1u);
  EXPECT_TRUE(log->ContainsText("[0101] Err recover. err level[2] err cd[E01]"));
  EXPECT_FALSE(log->ContainsText("err cd[E02]]"));
  // A non-empty normal list recovers only what it names.
  errors.UpdateOperationErrors(controller, 1, List({alarm}), List({alarm2}));
  EXPECT_EQ(errors.GetOperationError(1)->Size(), 1u);
  EXPECT_TRUE(log->ContainsText("[0101] Err recover. err level[2] err cd[E02]"));
  // No error list to start with: nothing is created.
  errors.UpdateOperationErrors(controller, 2, List({}), List({alarm}));
  EXPECT_FALSE(errors.GetOperationError(2));
}

TEST_F(RS485DeviceErrorTest, SilentClearKeepsEveryOperationError) {
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  RS485DeviceError& errors = *controller.GetDeviceError();
  for (int id : {1, 2, 3}) {
    // The same variable is registered under three operations. Errors are kept per operation, so
    // this makes three entries, the size:3 of the log line.
    errors.UpdateOperationErrors(controller, id, List({Variable(controller, "Alarm")}), List({}));
  }
  errors.SilentClear(controller);
  EXPECT_TRUE(log->ContainsText("<C1:01> SilentClear not clear. size:3"));
  for (int id : {1, 2, 3}) EXPECT_TRUE(errors.GetOperationError(id)) << id;
}

TEST_F(RS485DeviceErrorTest, RestoredRows) {
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 0));
  // The default id 0101 is that of the controller under test; another id makes a row that belongs
  // to a different device.
  auto row = [](const std::string& level, const std::string& code, const std::string& detail,
                const std::string& id = "0101") {
    auto data = std::make_shared<StatusLogData>();
    data->time_ = "2025-12-31 10:00:00";
    data->error_level_ = level;
    data->physical_id_ = id;
    data->error_code_ = code;
    data->error_detail_ = detail;
    return data;
  };
  RS485DeviceError& errors = *controller.GetDeviceError();
  // None of the three rows may register anything: the operation id is empty, is not a number, or
  // belongs to the device 0102.
  errors.RestoreErrors(controller, controller.GetDeviceOperation(),
                       {row("1", "Unknown", "OperationId="), row("1", "Unknown", "OperationId=x"),
                        row("1", "Unknown", "OperationId=3", "0102")});
  for (int id : {1, 2, 3}) EXPECT_FALSE(errors.IsUnknownErrorRegistered(id)) << id;

  // The Unknown row names its operation in the detail text. The E01 row names none, so it goes to
  // each operation whose registers hold the alarm.
  errors.RestoreErrors(controller, controller.GetDeviceOperation(),
                       {row("1", "Unknown", "OperationId=3"), row("2", "E01", "")});
  EXPECT_TRUE(errors.IsUnknownErrorRegistered(3));
  // The alarm register (1) lies inside the ten registers of operations 1 to 3, not of the
  // restart write at 0x20.
  for (int id : {1, 2, 3}) {
    ASSERT_TRUE(errors.GetOperationError(id)) << id;
    // Operation 3 also has the restored Unknown error, yet its size is 1, so that error is not
    // counted here.
    EXPECT_EQ(errors.GetOperationError(id)->Size(), 1u) << id;
  }
  EXPECT_FALSE(errors.GetOperationError(4));
  // Restoring also marks the operations as failed, before any reply has come in.
  EXPECT_TRUE(controller.GetDefaultOperationController()->IsAnyFailed());
  // A good reply reports the recovery of the restored error only.
  log->Clear();
  Cycle(controller, test::Record(test::Fc3Reply(1, 1)));
  EXPECT_TRUE(log->ContainsText("[0101] Err recover. err level[2] err cd[E01]"));
  // The restored error is already known, so the first reply reports its end without reporting a
  // detection.
  EXPECT_FALSE(log->ContainsText("Err detect."));
}

}  // namespace
}  // namespace velk
