/*
 * Drives the AngifWrapper singleton against the simulated board library, and is built only when
 * VELK_BOARD_SIM is set. One group of tests covers sampling the analog value between start and
 * stop, the other covers arming channels with stop frames and a UPR trigger. The angif_sim calls
 * set values, force failures and fire events; the outcome is read back from the wrapper, the
 * slots, the call counts and the captured log. Wrapper, simulator and SelfConsumptionControl are
 * shared by the whole process, so the fixture resets them around every test.
 */
#include <gtest/gtest.h>

#ifdef VELK_BOARD_SIM

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "angif_sim.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AngifWrapper.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

using test::LogTestRoot;

const char kTag[] = "AngifW";
const std::vector<uint8_t> kFrame = {0x01, 0x06, 0x00, 0x10, 0x00, 0x00, 0x88, 0x0f};
// The expected log line "no:1500" in the arming failure table spells this number out, so change
// both together.
constexpr int32_t kUprValue = 1500;

class AngifWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFileOutput::SetStdoutEcho(false);
    wrapper_->ResetForTest();
    SelfConsumptionControl::GetInstance()->DeleteAnalogControl();
    // The simulator is reset last, so library calls the steps above may cause leave nothing in its
    // call counts.
    angif_sim_reset();
  }
  void TearDown() override {
    wrapper_->ResetForTest();
    SelfConsumptionControl::GetInstance()->DeleteAnalogControl();
    angif_sim_reset();
    LogFileOutput::SetStdoutEcho(true);
  }

  void SetUpAnalogControl() {
    SelfConsumptionControl::GetInstance()->CreateAnalogControl()->SetUprAnalogThreshold(kUprValue);
  }
  // The UPR value as the analog self-consumption control gives it (none without that control).
  static std::optional<int32_t> UprValue() {
    const auto analog = SelfConsumptionControl::GetInstance()->GetAnalogControl();
    // An empty value, not 0, stands for a missing control, because the wrapper must refuse to arm
    // in that case.
    if (analog == nullptr) return std::nullopt;
    return analog->GetUprAnalogThreshold();
  }
  // Looks the UPR value up anew on each call, so a test can create or delete the analog control
  // between two armings and see the effect.
  bool Arm(int channel) {
    return wrapper_->SetFpgaCommand(channel, kFrame.data(), kFrame.size(), UprValue());
  }
  // Reads into a buffer of the largest frame size and cuts it to the reported length. An unset
  // slot (0) and a refused channel or slot (-1) both come back as an empty vector.
  static std::vector<uint8_t> Slot(int channel, int slot) {
    std::vector<uint8_t> bytes(ANGIF_SIM_MAX_FRAME);
    const int length = angif_sim_get_unicast(channel, slot, bytes.data(), bytes.size());
    bytes.resize(length > 0 ? length : 0);
    return bytes;
  }
  // Polls until the reader gives the expected value. The polling itself is what makes the wrapper
  // sample, so no other reader is needed; a refused read only counts as not there yet.
  bool WaitForValue(int32_t expected) {
    return LogTestRoot::WaitFor([&] {
      int32_t value = 0;
      return wrapper_->GetValue(&value) && value == expected;
    });
  }

  // Declared before the log capture, so it is built first and outlives it.
  LogTestRoot env_;
  ScopedLogCapture log_;
  AngifWrapper* wrapper_ = AngifWrapper::GetInstance();
};

TEST_F(AngifWrapperTest, ReadersAnswerNothingBeforeTheFirstStart) {
  // Start values that no reader would give by chance: the checks after the calls prove that a
  // refused read leaves its output arguments untouched.
  int32_t value = -7;
  std::shared_ptr<TimeStamp> time = TimeStamp::Now();
  bool flag = true;
  EXPECT_FALSE(wrapper_->IsStarted());
  EXPECT_FALSE(wrapper_->GetValue(&value));
  EXPECT_FALSE(wrapper_->GetValueWithTime(&value, &time));
  EXPECT_FALSE(wrapper_->GetUprFlag(&flag));
  EXPECT_EQ(value, -7);
  EXPECT_NE(time, nullptr);
  EXPECT_TRUE(flag);
}

TEST_F(AngifWrapperTest, SamplesTheLibraryValueEvery100Ms) {
  angif_sim_set_value(123);
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  EXPECT_TRUE(wrapper_->IsStarted());
  // Before the first tick the reader gets 0 and no time; after it, the value and its time.
  int32_t value = -1;
  std::shared_ptr<TimeStamp> time;
  ASSERT_TRUE(wrapper_->GetValueWithTime(&value, &time));
  // Both outcomes are accepted because a slow machine may reach this read after the first 100 ms
  // have passed. What may not happen is a value without its time, or a time without the value.
  EXPECT_TRUE((time == nullptr && value == 0) || (time != nullptr && value == 123)) << value;

  EXPECT_TRUE(WaitForValue(123));
  ASSERT_TRUE(wrapper_->GetValueWithTime(&value, &time));
  EXPECT_EQ(value, 123);
  EXPECT_NE(time, nullptr);
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "100ms timer thread start."));

  angif_sim_set_value(-40);
  EXPECT_TRUE(WaitForValue(-40));
}

// The library is read by the readers, at most once per 100 ms: a read within 100 ms of the last
// sample gives that sample, a later one samples anew. Timing checks only count when the machine
// was quick enough to make the reads within the window.
TEST_F(AngifWrapperTest, ReadersSampleTheLibraryAtMostOnceIn100Ms) {
  using std::chrono::steady_clock;
  // Counts reads on the library side, which tells a fresh sample from a repeated one even when the
  // value is the same.
  const auto reads = [] { return angif_sim_call_count("angif_get_value"); };
  angif_sim_set_value(7);
  const auto started = steady_clock::now();
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  int32_t value = -1;
  ASSERT_TRUE(wrapper_->GetValue(&value));
  // The start opens a window of its own: inside it a reader gets 0 and the library is not touched.
  // Past it the read above may already have sampled, so nothing is checked.
  if (steady_clock::now() - started < AngifWrapper::kSamplingPeriod) {
    EXPECT_EQ(value, 0);
    EXPECT_EQ(reads(), 0);
  }
  // Nothing samples without a reader.
  const int before = reads();
  // Three periods without a reader must leave the count alone. They also make any earlier sample
  // stale, so the next read has to go to the library exactly once.
  std::this_thread::sleep_for(3 * AngifWrapper::kSamplingPeriod);
  EXPECT_EQ(reads(), before);
  ASSERT_TRUE(wrapper_->GetValue(&value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(reads(), before + 1);

  // Each round waits out the window, samples, changes the library value and reads again. In round
  // 0 the first read samples 7, the library then changes to 8, and a second read inside the window
  // must still give 7. If the machine was too slow the round is dropped; round 1 then samples 8,
  // which is 7 + round again. Five tries keep one slow moment from failing the test.
  bool checked = false;
  for (int round = 0; round < 5 && !checked; ++round) {
    std::this_thread::sleep_for(AngifWrapper::kSamplingPeriod);
    const int first = reads();
    const auto sampled = steady_clock::now();
    ASSERT_TRUE(wrapper_->GetValue(&value));
    EXPECT_EQ(reads(), first + 1);
    angif_sim_set_value(8 + round);
    std::shared_ptr<TimeStamp> time;
    ASSERT_TRUE(wrapper_->GetValueWithTime(&value, &time));
    if (steady_clock::now() - sampled >= AngifWrapper::kSamplingPeriod) continue;
    checked = true;
    // The second read was answered from the stored sample, so the count is still the one the first
    // read left.
    EXPECT_EQ(reads(), first + 1);
    // The sample of this round's first read, before the library's value changed.
    EXPECT_EQ(value, 7 + round);
    EXPECT_NE(time, nullptr);
  }
  EXPECT_TRUE(checked) << "no two reads within 100 ms";

  std::this_thread::sleep_for(AngifWrapper::kSamplingPeriod);
  angif_sim_set_value(-3);
  EXPECT_TRUE(wrapper_->GetValue(&value));
  EXPECT_EQ(value, -3);
  // Stopped: the readers answer nothing and the library is not read.
  const int stopped = reads();
  EXPECT_TRUE(wrapper_->StopGetAnalogValues());
  // Lets the last sample grow stale, so a read would go to the library if sampling were still on.
  std::this_thread::sleep_for(AngifWrapper::kSamplingPeriod);
  EXPECT_FALSE(wrapper_->GetValue(&value));
  EXPECT_EQ(reads(), stopped);
}

TEST_F(AngifWrapperTest, SampleFileGivesTheValueWhenNoneIsSet) {
  // No value is set through the simulator here, since that would take precedence over the file.
  env_.root().WriteFile("/run/board/analog_value", "2048\n");
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  EXPECT_TRUE(WaitForValue(2048));
}

TEST_F(AngifWrapperTest, SecondStartRestartsTheLibraryAndKeepsTheOneTimer) {
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  EXPECT_EQ(angif_sim_call_count("angif_start"), 2);
  EXPECT_EQ(log_->Count("100ms timer thread start."), 1u);

  EXPECT_TRUE(wrapper_->StopGetAnalogValues());
  // Starts do not nest: after two of them a single stop shuts the library down and ends sampling.
  EXPECT_EQ(angif_sim_call_count("angif_stop"), 1);
  EXPECT_FALSE(angif_sim_is_started());
  EXPECT_TRUE(log_->Contains(kLogLevelD, kTag, "StopGetAnalogValues"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "100ms timer thread stop."));
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "angif_stop."));
  int32_t value = 0;
  EXPECT_FALSE(wrapper_->GetValue(&value));
  EXPECT_FALSE(wrapper_->IsStarted());
}

TEST_F(AngifWrapperTest, StopWithoutTimerLeavesTheLibraryAlone) {
  // Stopping when nothing runs counts as success, so callers need not check IsStarted first.
  EXPECT_TRUE(wrapper_->StopGetAnalogValues());
  EXPECT_EQ(angif_sim_call_count("angif_stop"), 0);
  EXPECT_FALSE(log_->ContainsText("StopGetAnalogValues"));
}

TEST_F(AngifWrapperTest, FailedStartLeavesSamplingOff) {
  // The forced code 3 must show up unchanged at the end of the log line.
  angif_sim_force_result("angif_start", 3);
  EXPECT_FALSE(wrapper_->StartGetAnalogValues());
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "StartGetAnalogValues angif_start err:3"));
  EXPECT_FALSE(wrapper_->IsStarted());
  int32_t value = 5;
  EXPECT_FALSE(wrapper_->GetValue(&value));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(log_->ContainsText("100ms timer thread start."));
}

TEST_F(AngifWrapperTest, FailedLibraryStopIsLoggedAndStillStops) {
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  angif_sim_force_result("angif_stop", 5);
  // The library's error is only logged: the wrapper still reports success and counts as stopped,
  // so readers get no further values.
  EXPECT_TRUE(wrapper_->StopGetAnalogValues());
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "StopGetAnalogValues angif_stop err:5"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "angif_stop."));
  EXPECT_FALSE(wrapper_->IsStarted());
}

TEST_F(AngifWrapperTest, ArmsEverySlotWithTheUprValueOfTheAnalogControl) {
  SetUpAnalogControl();
  ASSERT_TRUE(Arm(2));
  // Slots are numbered from 1, so the loop runs up to and including the last one.
  for (int slot = 1; slot <= AngifWrapper::kStopFrameSlots; ++slot) {
    EXPECT_EQ(Slot(2, slot), kFrame) << slot;
  }
  EXPECT_TRUE(Slot(1, 1).empty());
  int32_t trigger = 0;
  ASSERT_TRUE(angif_sim_get_trigger(&trigger));
  EXPECT_EQ(trigger, kUprValue);
  EXPECT_TRUE(angif_sim_has_callback());
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "[C2] SetFpgaCommand OK."));

  // Arming again starts from a cleared channel.
  const std::vector<uint8_t> shorter = {0x02, 0x06};
  ASSERT_TRUE(wrapper_->SetFpgaCommand(2, shorter.data(), shorter.size(), UprValue()));
  // The last slot must hold just the two new bytes, with nothing left of the eight-byte frame
  // armed before.
  EXPECT_EQ(Slot(2, 5), shorter);
}

TEST_F(AngifWrapperTest, UprEventIsLoggedAndRaisesTheFlag) {
  SetUpAnalogControl();
  ASSERT_TRUE(Arm(1));
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  // Starts as true so that the false checked below can only have come from the wrapper.
  bool flag = true;
  ASSERT_TRUE(wrapper_->GetUprFlag(&flag));
  EXPECT_FALSE(flag);

  // The simulator answers 0 only when a callback is registered, so the channel has to be armed
  // before an event can be fired.
  ASSERT_EQ(angif_sim_fire_upr(77), 0);
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "AngifFuncCallbackUPR Occur Current Value:77 %"));
  ASSERT_TRUE(wrapper_->GetUprFlag(&flag));
  EXPECT_TRUE(flag);

  wrapper_->ClearUprFlag();
  ASSERT_TRUE(wrapper_->GetUprFlag(&flag));
  EXPECT_FALSE(flag);

  // A start and a new arming each clear the flag.
  ASSERT_EQ(angif_sim_fire_upr(-3), 0);
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "AngifFuncCallbackUPR Occur Current Value:-3 %"));
  ASSERT_TRUE(wrapper_->StartGetAnalogValues());
  ASSERT_TRUE(wrapper_->GetUprFlag(&flag));
  EXPECT_FALSE(flag);
  // Raises the flag again after the restart; otherwise the arming below would have nothing to
  // clear.
  ASSERT_EQ(angif_sim_fire_upr(80), 0);
  ASSERT_TRUE(Arm(1));
  ASSERT_TRUE(wrapper_->GetUprFlag(&flag));
  EXPECT_FALSE(flag);
}

TEST_F(AngifWrapperTest, WithoutAnalogControlTheChannelIsClearedAndNothingArmed) {
  SetUpAnalogControl();
  ASSERT_TRUE(Arm(1));
  ASSERT_EQ(Slot(1, 1), kFrame);
  // From here UprValue gives nothing, so the next Arm reaches the wrapper without a threshold.
  SelfConsumptionControl::GetInstance()->DeleteAnalogControl();

  EXPECT_FALSE(Arm(1));
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "[C1] sc ang no object."));
  EXPECT_TRUE(Slot(1, 1).empty());
  // These calls all come from the first arming. The refused one cleared the channel and returned
  // before setting a slot or the trigger.
  EXPECT_EQ(angif_sim_call_count("angif_485_set_unicast"), AngifWrapper::kStopFrameSlots);
  EXPECT_EQ(angif_sim_call_count("angif_485_set_trigger"), 1);
}

TEST_F(AngifWrapperTest, LibraryFailuresWhileArmingStopAtOnce) {
  // The named function succeeds the given number of times and then returns rc; slotsSet is how
  // many slots still hold the frame afterwards.
  struct Case {
    const char* function;
    int successes;
    int rc;
    std::string line;
    int slotsSet;
  };
  // Filled slots are not rolled back. With 2 successes and rc 7, slots 1 and 2 are set, the third
  // call fails, the log says cnt:3 and two slots stay filled. A trigger failure comes after the
  // loop, so all five stay filled.
  const std::vector<Case> cases = {
      {"angif_485_port_reset_stop_cmd", 0, 4, "[C3] angif_485_port_reset_stop_cmd NG. ret:4", 0},
      {"angif_485_set_unicast", 0, -2, "[C3] angif_485_set_unicast NG. cnt:1 ret:-2", 0},
      {"angif_485_set_unicast", 2, 7, "[C3] angif_485_set_unicast NG. cnt:3 ret:7", 2},
      {"angif_485_set_trigger", 0, 9, "[C3] angif_485_set_trigger NG. no:1500 ret:9", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Drops the slots and the forced result of the case before, and the log is cleared so that an
    // old line cannot satisfy a check.
    angif_sim_reset();
    log_->Clear();
    SetUpAnalogControl();
    ASSERT_EQ(angif_sim_force_result_after(c.function, c.successes, c.rc), 0);
    EXPECT_FALSE(Arm(3));
    EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, c.line));
    for (int slot = 1; slot <= AngifWrapper::kStopFrameSlots; ++slot) {
      // Compares two truth values: with slotsSet 2, slot 2 must be filled and slot 3 empty.
      EXPECT_EQ(Slot(3, slot).empty(), slot > c.slotsSet) << slot;
    }
    // Holds for the trigger failure too: full slots alone do not leave a callback behind.
    EXPECT_FALSE(angif_sim_has_callback());
    EXPECT_FALSE(log_->ContainsText("SetFpgaCommand OK."));
  }
}

TEST_F(AngifWrapperTest, EmptyFrameNeverReachesTheBoard) {
  SetUpAnalogControl();
  ASSERT_TRUE(Arm(1));
  // A null frame is refused even with a plausible length, and a real frame is refused when its
  // length is 0 or negative.
  EXPECT_FALSE(wrapper_->SetFpgaCommand(1, nullptr, 8, UprValue()));
  EXPECT_FALSE(wrapper_->SetFpgaCommand(1, kFrame.data(), 0, UprValue()));
  EXPECT_FALSE(wrapper_->SetFpgaCommand(1, kFrame.data(), -1, UprValue()));
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "[C1] SetFpgaCommand frame invalid. len:-1"));
  EXPECT_EQ(angif_sim_call_count("angif_485_set_unicast"), AngifWrapper::kStopFrameSlots);
  // The channel's old frames are cleared all the same.
  EXPECT_TRUE(Slot(1, 1).empty());
}

TEST_F(AngifWrapperTest, ClearFpgaCommandDisarmsEveryChannel) {
  SetUpAnalogControl();
  ASSERT_TRUE(Arm(1));
  ASSERT_TRUE(Arm(4));
  EXPECT_TRUE(wrapper_->ClearFpgaCommand());
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "ClearFpgaCommand OK."));
  EXPECT_TRUE(Slot(1, 1).empty());
  EXPECT_TRUE(Slot(4, 5).empty());

  // Forced only after the good clear above, so the same call is seen both succeeding and failing.
  angif_sim_force_result("angif_485_all_reset_stop_cmd", 6);
  EXPECT_FALSE(wrapper_->ClearFpgaCommand());
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "angif_485_all_reset_stop_cmd NG. no:6"));
}

TEST_F(AngifWrapperTest, ClearingOneChannelKeepsTheOthersArmed) {
  SetUpAnalogControl();
  ASSERT_TRUE(Arm(1));
  ASSERT_TRUE(Arm(4));
  EXPECT_TRUE(wrapper_->ClearFpgaCommand(4));
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "[C4] ClearFpgaCommand OK."));
  EXPECT_FALSE(Slot(1, 1).empty());
  EXPECT_TRUE(Slot(4, 5).empty());
  // Clearing one channel must not go through the call that resets all of them, since that would
  // disarm channel 1 as well.
  EXPECT_EQ(angif_sim_call_count("angif_485_all_reset_stop_cmd"), 0);
}

// Readers on other threads while sampling starts and stops: nothing may hang or race.
TEST_F(AngifWrapperTest, ReadersRunBesideStartAndStop) {
  angif_sim_set_value(321);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        int32_t value = 0;
        std::shared_ptr<TimeStamp> time;
        bool flag = false;
        if (wrapper_->GetValueWithTime(&value, &time)) {
          // The library value is fixed at 321, so a reader may see only that or the 0 given before
          // the first sample.
          EXPECT_TRUE(value == 0 || value == 321);
        }
        wrapper_->GetUprFlag(&flag);
        wrapper_->IsStarted();
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(wrapper_->StartGetAnalogValues());
    // Shorter than the sampling period, so each stop arrives while the first window is still open.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(wrapper_->StopGetAnalogValues());
  }
  // Must be set before the joins, because the readers loop until they see it.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(angif_sim_call_count("angif_stop"), 5);
}

}  // namespace
}  // namespace velk

#endif  // VELK_BOARD_SIM
