/*
 * Drives the frequency containment reserve control from raw analog ticks through to the battery
 * commands it sends. A raw value becomes a frequency in the control's queue, ten ticks make one
 * control step, and the step turns the deviation from the grid frequency into a signed power per
 * battery, caught here by a recording door. The control is a process-wide singleton, so the
 * fixture resets it and the managers around it before and after each test. Settings must be loaded
 * and the driven flag set before StartLogging, which reads both. Further tests cover the meter
 * correction, the limit checks on a simulated board and the settings file.
 */
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "board/AngifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/ControlValueSink.h"
#include "server/ErrorManager.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"

#ifdef VELK_BOARD_SIM
#include "angif_sim.h"
#endif

namespace velk {
namespace {

using Fcr = FrequencyContainmentReserveControl;
const char kTag[] = "FCRctl";

// 2026-06-01 03:00:00 UTC.
constexpr int64_t kStartSeconds = 1780282800;

// What the control sends through the door.
class RecordingDoor : public ChannelDoor {
 public:
  // Commands are kept in call order. The lock is needed because the control may send from its
  // timer thread while the test thread reads.
  void SetBatteryLimitOnForFcr(const RateMap& commands) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(commands);
  }
  void RequestDeviceControl(int deviceId, const std::string& mode) override {
    std::lock_guard<std::mutex> lock(mutex);
    requests.emplace_back(deviceId, mode);
  }
  // Returns a copy taken under the lock, so a test can inspect it while the timer goes on sending.
  std::vector<RateMap> Sent() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }
  std::vector<std::pair<int, std::string>> Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<RateMap> sent;
  std::vector<std::pair<int, std::string>> requests;
};

class RecordingServices : public DaemonServices {
 public:
  // Only records the bit. GetFuncMode goes on answering kFcr afterwards, so a refused start does
  // not change the mode that the test runs in.
  void DisableFuncMode(int bit) override { disabled.push_back(bit); }
  int GetFuncMode() const override { return FunctionMode::kFcr; }
  std::vector<int> disabled;
};

// A clock whose monotonic time jumps at every read, so every tick looks long.
class SlowClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  // Two successive reads lie 150 ms apart, so a tick that reads the time at its start and at its
  // end measures at least 150 ms, more than its 100 ms period.
  int64_t MonotonicMicros() const override { return reads_.fetch_add(1) * 150000; }

 private:
  // Mutable because MonotonicMicros is const, and atomic so that concurrent readers still get
  // distinct, rising times.
  mutable std::atomic<int64_t> reads_{0};
};

// The `frequencyContainmentReserve` record with the given children (enabled unless told).
std::string FcrBlock(const std::string& children, const std::string& enabled = "1") {
  return "<frequencyContainmentReserve enabled=\"" + enabled + "\">" + children +
         "</frequencyContainmentReserve>";
}

// The key is a suffix to the record's own name: Child("Meter", "3") gives a
// frequencyContainmentReserveMeter element holding 3.
std::string Child(const std::string& key, const std::string& value) {
  return "<frequencyContainmentReserve" + key + ">" + value + "</frequencyContainmentReserve" +
         key + ">";
}

// The plant's usual test record: meter 3, measuring meter 5, range 45..55 Hz, 1 s over time.
std::string PlantBlock(const std::string& threshold = "1.0", const std::string& droop = "5.0") {
  // GridFrequency is left out, which means 50 Hz, so the usual droop of 5 % spans 2.5 Hz. The raw
  // limits 400 and 4000 decide when an input is out of range, and the over time of 1 s corresponds
  // to 10 ticks.
  return FcrBlock(Child("Meter", "3") + Child("MeasuringPowerMeter", "5") +
                  Child("DroopRate", droop) + Child("AbnormalThreshold", threshold) +
                  Child("RangeMax", "55") + Child("RangeMin", "45") +
                  Child("AnalogUpperLimit", "4000") + Child("AnalogLowerLimit", "400") +
                  Child("AnalogLimitOverTime", "1"));
}

// The raw value whose frequency is `hz` on the 45..55 Hz line.
int32_t RawOf(double hz) { return static_cast<int32_t>(std::lround((hz - 45.0) * 320.0 + 800.0)); }

// The recording door, the services and the clock are members installed into global slots, so they
// are valid there only for the lifetime of one test.
class FcrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFileOutput::SetStdoutEcho(false);
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
    DaemonServices::Install(&services_);
    ChannelDoor::Install(&door_);
    ErrorManager::GetInstance()->SetAnalogErrorOpen(false);
    ResetBoard();
    fcr_->ResetForTest();
  }
  void TearDown() override {
    // The control is reset first, while the door and the services it may use are still installed.
    fcr_->ResetForTest();
    ResetBoard();
    // door_ and services_ die with the fixture, so both global pointers have to be cleared here or
    // they would dangle into the next test.
    ChannelDoor::Install(nullptr);
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
    ErrorManager::GetInstance()->SetAnalogErrorOpen(false);
    LogFileOutput::SetStdoutEcho(true);
  }

  // Loads a SystemSetting.xml whose `general` holds `general`.
  static bool LoadGeneral(const std::string& general) {
    // Wraps the given markup in a minimal logger document and returns whether the settings manager
    // accepted it. The control itself sees the new settings only at its next Initialize or
    // StartLogging.
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(
        parser, "<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general>" + general +
                    "</general></logger>");
    return SystemSettingXmlManager::GetInstance()->LoadFromString(
        std::make_unique<XmlNode>(nullptr, document->documentElement()));
  }

  // Starts the control driven by battery mode control (no timer, no board input needed).
  void StartDriven(const std::string& block = PlantBlock()) {
    // A failing ASSERT leaves only this helper, not the calling test, which then carries on with a
    // control that was not started.
    ASSERT_TRUE(LoadGeneral(block));
    // The flag has to be set before StartLogging, because that call decides whether to create the
    // 100 ms timer.
    fcr_->SetBatteryModeDriven(true);
    StartBoard();
    ASSERT_TRUE(fcr_->StartLogging());
  }
  static void ResetBoard() {
    AngifWrapper::GetInstance()->ResetForTest();
#ifdef VELK_BOARD_SIM
    angif_sim_reset();
#endif
  }
  void StartBoard() {
#ifdef VELK_BOARD_SIM
    // Raw 2400 is 50.0 Hz on the 45..55 Hz line, so a freshly started board shows no deviation.
    angif_sim_set_value(2400);
#endif
    // The guard lets a test start the board itself and still use helpers that call this again.
    if (!AngifWrapper::GetInstance()->IsStarted()) {
      ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
    }
  }
  // Ten driven ticks of one raw value: one control step.
  void DrivenSecond(int32_t raw) {
    // The timer is never started and only satisfies the callback's signature; it brings no skipped
    // periods into the count. The tick count lives in the control, so a test that adds single
    // ticks in between shifts where the next step falls.
    Poco::Timer timer;
    for (int i = 0; i < 10; ++i) fcr_->OnTimer100msWithAnalog(timer, raw);
  }
  ChannelDoor::RateMap LastSent() {
    // Gives an empty map when nothing was sent, so a comparison with an expected command fails
    // instead of reading past the end of an empty vector.
    const auto sent = door_.Sent();
    return sent.empty() ? ChannelDoor::RateMap() : sent.back();
  }

  // ManualClock takes microseconds. It must be declared before scoped_clock_, since members are
  // built in declaration order and the latter installs it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStartSeconds * 1000000);
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  ScopedLogCapture log_;
  RecordingServices services_;
  RecordingDoor door_;
  Fcr* fcr_ = Fcr::GetInstance();
};

// ---- Initialize and start ----

struct RefusalCase {
  const char* name;
  std::string general;  // "" = no general record at all
  const char* error;
};
// Lets gtest print the case by its name; without it a failure would show the struct as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FcrRefusalTest : public FcrTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused start leaves two log entries, the specific cause and then the general one, asks the
// services to drop the FCR bit and creates no timer. For the case without a general record nothing
// is loaded, so the manager stays as SetUp reset it.
TEST_P(FcrRefusalTest, AStartThatCannotRunTakesFcrOutOfTheFunctionMode) {
  const RefusalCase& c = GetParam();
  if (!c.general.empty()) {
    ASSERT_TRUE(LoadGeneral(c.general));
  }
  EXPECT_FALSE(fcr_->StartLogging());
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, c.error)) << c.error;
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "StartLogging initialize error."));
  EXPECT_EQ(services_.disabled, std::vector<int>{FunctionMode::kFcr});
  EXPECT_FALSE(fcr_->IsTimerRunning());
}

// The name of each case becomes part of the test name, so it must be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FcrRefusalTest,
    ::testing::Values(
        RefusalCase{"NoGeneral", "", "Initialize SystemSetting.xml general not exist"},
        RefusalCase{"NoRecord", "<useMqtt>1</useMqtt>",
                    "Initialize SystemSetting.xml frequencyContainmentReserve not exist"},
        RefusalCase{"Disabled", FcrBlock(Child("Meter", "3"), "0"), "Initialize FCR disabled."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// GridFrequency is a code, not a number of hertz: 1 selects 60 Hz. Tags that are left out get
// defaults, seen here as the lower limit 400 and the measuring meter 0.
TEST_F(FcrTest, InitializeCopiesAndLogsTheSettings) {
  ASSERT_TRUE(LoadGeneral(
      FcrBlock(Child("GridFrequency", "1") + Child("DroopRate", "4.5") + Child("Meter", "3"))));
  ASSERT_TRUE(fcr_->Initialize());
  const Fcr::Settings s = fcr_->GetSettings();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.grid_frequency, 60);
  EXPECT_DOUBLE_EQ(s.droop_rate, 4.5);
  EXPECT_EQ(s.meter, 3);
  EXPECT_EQ(s.analog_lower_limit, 400);
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "droop_rate              [4.500000]"));
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "grid_frequency          [60]"));
  EXPECT_TRUE(log_->Contains(kLogLevelI, kTag, "measuring_power_meter   [0]"));
}

#ifdef VELK_BOARD_SIM

// The record itself is valid here, so the start gets past the settings and fails on the board.
TEST_F(FcrTest, WithoutAnalogAcquisitionTheStartIsRefused) {
  AngifWrapper::GetInstance()->ResetForTest();
  ASSERT_TRUE(LoadGeneral(PlantBlock()));
  fcr_->SetBatteryDevice("0201", -500, 500, 1);
  EXPECT_FALSE(fcr_->StartLogging());
  EXPECT_TRUE(log_->Contains(kLogLevelE, kTag, "StartLogging angif_start err."));
  EXPECT_EQ(services_.disabled, std::vector<int>{FunctionMode::kFcr});
  EXPECT_FALSE(fcr_->IsTimerRunning());
  // The battery registered before the failed start is gone: a refusal also clears the
  // registrations, so they have to be made again before another attempt.
  EXPECT_TRUE(fcr_->GetBatteries().empty());
}

// The second start needs no new LoadGeneral, because stopping the control leaves the loaded system
// settings in place. Only the driven flag differs between the two starts.
TEST_F(FcrTest, OwnTimerInFunctionModeAndNoneWhenDriven) {
  ASSERT_TRUE(LoadGeneral(PlantBlock()));
  StartBoard();
  ASSERT_TRUE(fcr_->StartLogging());
  EXPECT_TRUE(fcr_->IsTimerRunning());
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "StartLogging 100ms thread start."));
  fcr_->StopLogging();
  EXPECT_FALSE(fcr_->IsTimerRunning());
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "StopLogging 100ms thread stoped."));

  fcr_->SetBatteryModeDriven(true);
  ASSERT_TRUE(fcr_->StartLogging());
  EXPECT_FALSE(fcr_->IsTimerRunning());
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "StartLogging not create thread."));
}

#endif  // VELK_BOARD_SIM

// Limits arrive as integers with a decimal scale and are kept in kilowatts: -2000 at scale 2 is
// -20. Registering a known key again replaces its entry, so three calls leave two batteries.
TEST_F(FcrTest, BatteriesAreRegisteredInKilowattsAndForgottenAtTheStop) {
  fcr_->SetBatteryDevice("0201", -500, 500, 1);
  fcr_->SetBatteryDevice("0202", -30, 30, 0);
  fcr_->SetBatteryDevice("0201", -2000, 2000, 2);  // replaced
  const auto batteries = fcr_->GetBatteries();
  ASSERT_EQ(batteries.size(), 2u);
  EXPECT_EQ(batteries.at("0201").min, -20);
  EXPECT_EQ(batteries.at("0201").max, 20);
  EXPECT_EQ(batteries.at("0201").scale, 2);
  EXPECT_TRUE(
      log_->Contains(kLogLevelV, kTag, "batt init:[0202] min:-30, max:30, sc:0, rate:50.000000"));
  fcr_->StopLogging();
  EXPECT_TRUE(fcr_->GetBatteries().empty());
}

// ---- The control step ----

TEST_F(FcrTest, AnEmptyQueueSendsZeroToEveryBattery) {
  StartDriven();
  fcr_->SetBatteryDevice("0201", -500, 500, 1);
  fcr_->SetBatteryDevice("0202", -500, 500, 0);
  ASSERT_TRUE(fcr_->GetFrequencyQueue().empty());
  // Called directly, because no tick has run yet. Without a frequency the step commands 0 instead
  // of leaving the batteries at an earlier rate, and it returns true since something was sent.
  EXPECT_TRUE(fcr_->ControlBattery());
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 0.0}, {"0202", 0.0}}));
}

TEST_F(FcrTest, NoBatteryNoCommand) {
  StartDriven();
  DrivenSecond(RawOf(49.5));
  // The ticks have filled the queue, so it is the lack of batteries alone that makes the step
  // return false and send nothing.
  EXPECT_FALSE(fcr_->ControlBattery());
  EXPECT_TRUE(door_.Sent().empty());
}

// Both batteries hold 50 kW, 500 at scale 1 and 50 at scale 0, which makes the total of 100 kW.
// The 30 kW split into 15 kW each, and each share goes out in the battery's own scale: 150 for the
// first, 15 for the second.
TEST_F(FcrTest, TwoBatteriesShareThirtyKilowattsInTheirUnits) {
  StartDriven();
  fcr_->SetBatteryDevice("0201", -500, 500, 1);
  fcr_->SetBatteryDevice("0202", -50, 50, 0);
  // 49.25 Hz: 0.75 Hz below 50 Hz at a droop of 2.5 Hz gives 30 % of 100 kW.
  DrivenSecond(RawOf(49.25));
  ASSERT_EQ(door_.Sent().size(), 1u);
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 150.0}, {"0202", 15.0}}));
  EXPECT_EQ(fcr_->GetFrequencyQueue().size(), 10u);
  // Above the grid frequency the batteries charge.
  DrivenSecond(RawOf(50.75));
  // The full -30 kW shows that the ten values of the step before no longer count: averaged with
  // them the frequency would be 50 Hz and the output 0.
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", -150.0}, {"0202", -15.0}}));
}

// Pins the comparison as strictly greater: with a threshold of 0.25 Hz, a deviation of exactly
// 0.25 Hz still follows the droop.
TEST_F(FcrTest, ADeviationEqualToTheThresholdIsNormal) {
  StartDriven(PlantBlock("0.25"));
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  DrivenSecond(RawOf(49.75));
  // Normal: the droop share (0.25 / 2.5 of 50 kW), and the abnormal count stays normal.
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 5.0}}));
  // One more than the duration is the resting value of the count and means that no abnormal period
  // is running.
  EXPECT_EQ(fcr_->GetAbnormalStepCount(), Fcr::kDefaultAbnormalDuration + 1);
  // Beyond it: the whole abnormal power with the sign of the deviation.
  DrivenSecond(RawOf(49.5));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 50.0}}));
  // A count of 0 marks the first step of an abnormal period. The droop share at 49.5 Hz would have
  // been 10 kW, so the 50 kW sent can only come from the abnormal branch.
  EXPECT_EQ(fcr_->GetAbnormalStepCount(), 0);
}

// The threshold of 1.0 Hz keeps 0.75 Hz in the normal branch, so it is the droop result that gets
// limited. A droop of 1 % spans 0.5 Hz, and 0.75 / 0.5 of 50 kW asks for 75 kW, cut to 50.
TEST_F(FcrTest, AnOutputBeyondTheTotalIsLimitedKeepingItsSign) {
  // Droop 1 %: 0.75 Hz would ask for 150 % of the total.
  StartDriven(PlantBlock("1.0", "1.0"));
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  DrivenSecond(RawOf(49.25));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 50.0}}));
  EXPECT_TRUE(log_->ContainsText("ControlBattery gard abs 75.000000 >= 50.000000"));
  DrivenSecond(RawOf(50.75));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", -50.0}}));
}

// A droop of 0 would mean dividing the deviation by zero. The control uses only its sign instead:
// 0.1 Hz below the grid frequency already gives the full 50 kW, and no deviation gives 0.
TEST_F(FcrTest, AZeroDroopGivesTheWholeTotalBySign) {
  StartDriven(PlantBlock("1.0", "0"));
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  DrivenSecond(RawOf(49.9));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 50.0}}));
  DrivenSecond(RawOf(50.0));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 0.0}}));
}

TEST_F(FcrTest, TheAbnormalPeriodHoldsItsSignForTheDurationThenChoosesAnew) {
  // The first field is the abnormal power in kilowatts, the second the duration in control steps.
  // They are read before the start and survive it.
  root_.root().WriteFile("/mnt/system/FrequencyContainmentReserve/FCRChangeSettings.csv", "20,2");
  Poco::Timer timer;
  fcr_->FileAccess(timer);
  StartDriven(PlantBlock("0.2"));
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  // Low frequency: abnormal, discharge at 20 kW.
  DrivenSecond(RawOf(49.0));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 20.0}}));
  EXPECT_EQ(fcr_->GetAbnormalStepCount(), 0);
  // The frequency turns high, but the period (2 steps) keeps the held output.
  DrivenSecond(RawOf(51.0));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 20.0}}));
  DrivenSecond(RawOf(51.0));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 20.0}}));
  // The count rises by one with each step of the period: 0 when it began, then 1 and 2 while the
  // held sign is sent against a frequency that has turned.
  EXPECT_EQ(fcr_->GetAbnormalStepCount(), 2);
  // At the end still abnormal: the held output once more, then a new period with the new sign.
  DrivenSecond(RawOf(51.0));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 20.0}}));
  // At duration + 1 the period is over. Still being abnormal does not change the sign in this same
  // step; the new period starts with the next one, which sets the count back to 0.
  EXPECT_EQ(fcr_->GetAbnormalStepCount(), 3);
  DrivenSecond(RawOf(51.0));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", -20.0}}));
  EXPECT_EQ(fcr_->GetAbnormalStepCount(), 0);
  // Back in range after the period: normal again.
  for (int i = 0; i < 3; ++i) DrivenSecond(RawOf(50.0));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 0.0}}));
  // The three steps take the count through 1, 2 and 3. The last one finds the period over and no
  // deviation, so it sends the droop share of 0, and the count then rests at duration + 1.
  EXPECT_EQ(fcr_->GetAbnormalStepCount(), 3);
}

// With a duration of 2 the count rests at 3. If it stayed at 3 when the file raises the duration
// to 300, it would look like the fourth step of a running abnormal period and the control would
// hold an output that was never abnormal.
TEST_F(FcrTest, ALongerDurationFromTheFileDoesNotTurnANormalPlantAbnormal) {
  const std::string csv = "/mnt/system/FrequencyContainmentReserve/FCRChangeSettings.csv";
  root_.root().WriteFile(csv, "50,2");
  Poco::Timer timer;
  fcr_->FileAccess(timer);
  StartDriven();
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  DrivenSecond(RawOf(49.75));
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 5.0}}));
  root_.root().WriteFile(csv, "50,300");
  fcr_->FileAccess(timer);
  ASSERT_EQ(fcr_->GetAbnormalDuration(), 300);
  // Still the droop share of the new frequency, not a held abnormal output.
  DrivenSecond(RawOf(49.5));
  // 0.5 Hz of the 2.5 Hz droop span is 20 % of 50 kW.
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 10.0}}));
}

// In driven mode the caller supplies the raw value. Values beyond the configured limits are
// dropped before they reach the queue.
TEST_F(FcrTest, DrivenValuesOutsideTheLimitsGiveNoFrequency) {
  StartDriven();
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  DrivenSecond(300);   // below the lower limit 400
  DrivenSecond(4050);  // above the upper limit 4000
  EXPECT_TRUE(fcr_->GetFrequencyQueue().empty());
  // An empty queue alone would make ControlBattery send 0 to the battery, so no command at all
  // shows that ticks without a frequency do not reach the control step.
  EXPECT_TRUE(door_.Sent().empty());
  // Inside the limits but below 800: converted as it is, on the extended line.
  DrivenSecond(700);
  ASSERT_EQ(fcr_->GetFrequencyQueue().size(), 10u);
  // (700 - 800) / 3200 * 10 + 45 = 44.6875. The control's own input behaves differently and counts
  // the same raw value as 800.
  EXPECT_NEAR(fcr_->GetFrequencyQueue().back(), 44.6875, 1e-9);
}

TEST_F(FcrTest, TheMeasuringMeterIsAskedOnceASecond) {
  StartDriven();
  Poco::Timer timer;
  for (int i = 0; i < 25; ++i) fcr_->OnTimer100msWithAnalog(timer, 300);  // no frequency either
  const auto requests = door_.Requests();
  // Requests fall due at ticks 10 and 20, and the remaining five ticks are not enough for a third.
  // Raw 300 yields no frequency, so the request does not depend on a usable input.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], std::make_pair(5, std::string("1s_Measure")));
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, "dev:5, md:1s_Measure request 10"));
}

// Drives the control from a real timer whose first run overruns by three periods.
class OverrunningTicks {
 public:
  explicit OverrunningTicks(Fcr* fcr) : fcr_(fcr) {}
  // Runs on the timer's thread. Calls after the seventh are counted but not passed on, so the
  // control gets a known number of ticks however long the test waits.
  void OnTick(Poco::Timer& timer) {
    const int call = ++calls;
    if (call > kRuns) return;
    // 350 ms against a period of 100 ms makes the timer skip at least three periods.
    if (call == 1) std::this_thread::sleep_for(std::chrono::milliseconds(350));
    fcr_->OnTimer100msWithAnalog(timer, 300);
  }
  // Seven runs plus three skipped periods just make the ten that a request needs.
  static constexpr int kRuns = 7;
  std::atomic<int> calls{0};

 private:
  Fcr* fcr_;
};

TEST_F(FcrTest, SkippedPeriodsCountTowardsTheSecond) {
  StartDriven();
  OverrunningTicks ticks(fcr_);
  Poco::Timer timer(0, 100);
  timer.start(Poco::TimerCallback<OverrunningTicks>(ticks, &OverrunningTicks::OnTick));
  // The eighth call can begin only after the seventh has returned, so by then all the ticks meant
  // for the control are complete.
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return ticks.calls > OverrunningTicks::kRuns; }));
  // Stopped before the checks, and before ticks goes out of scope while the timer still holds a
  // callback into it.
  timer.stop();
  // Seven runs alone would not reach the request; the three or more skipped periods do, and
  // they are not run again.
  EXPECT_GE(door_.Requests().size(), 1u);
}

TEST_F(FcrTest, NoMeasuringMeterNoRequest) {
  // Without the MeasuringPowerMeter tag the device is 0, which means that none is configured; the
  // two seconds of ticks below would otherwise bring two requests.
  StartDriven(FcrBlock(Child("Meter", "3")));
  DrivenSecond(2400);
  DrivenSecond(2400);
  EXPECT_TRUE(door_.Requests().empty());
}

TEST_F(FcrTest, ALongTickIsLogged) {
  StartDriven();
  auto slow = std::make_shared<SlowClock>(kStartSeconds * 1000000);
  // Installed only now, so that the start still runs on the manual clock, and replaced by clock_
  // again right after the one tick under test.
  Clock::Install(slow);
  Poco::Timer timer;
  fcr_->OnTimer100msWithAnalog(timer, 2400);
  Clock::Install(clock_);
  EXPECT_TRUE(log_->ContainsText("100ms over "));
  // ContainsText does not look at the level, so the loop also checks that the message is a warning
  // and begins with this text.
  bool found = false;
  for (const auto& line : log_->Lines()) {
    found = found || (line.level == kLogLevelW && line.message.rfind("100ms over ", 0) == 0);
  }
  EXPECT_TRUE(found);
}

// ---- Meter readings and the correction ----

// A value of a device as the device controllers hand it over.
struct Reading {
  // The value is an integer reading with a decimal scale: 5000 at scale 2 is 50.00. The control
  // compares device_id with the meters in its settings to decide whether the reading concerns it.
  std::string key;
  std::string id;
  double value;
  int32_t scale;
  int32_t device_id;
};
void Deliver(const Reading& r) {
  static const std::shared_ptr<TimeStamp> kNoTime;
  static const std::string kBranch = "01";
  static const std::string kUnit = "Hz";
  static const std::string kName = "value";
  const ControlValue value{kNoTime, r.key,       kBranch, r.value, r.id,
                           r.scale, r.device_id, kUnit,   kName,   FunctionMode::kFcr};
  // The sink reports a value as taken even when the control then ignores it, so tests have to look
  // at the log or the offset to see the effect.
  EXPECT_TRUE(Fcr::ValueSink().TakeValue(value));
}

TEST_F(FcrTest, TheMeterReadingCorrectsTheAnalogFrequency) {
  StartDriven();
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  // The analog input reads 49.0 Hz when the meter reads 50.00 Hz (5000 at scale 2).
  DrivenSecond(RawOf(49.0));
  // The fraction of the raw reading is dropped: 5000.4 at scale 2 counts as 50.00 Hz, which is why
  // the offset below is exactly 1.0.
  Deliver({"0103", "131006", 5000.4, 2, 3});
  // Another device's frequency and a value that is no number are ignored.
  Deliver({"0104", "131006", 4000.0, 2, 4});
  // This one comes from the right meter, so only the check for a finite number can reject it.
  // Accepted, it would make the offset and every later frequency infinite.
  Deliver({"0103", "131006", std::numeric_limits<double>::infinity(), 2, 3});
  // The measuring meter's active power is only logged.
  Deliver({"0105", "601202", 1234.0, 2, 5});
  // 1234 at scale 2 is 12.34; the log shows it reduced to one decimal.
  EXPECT_TRUE(log_->Contains(kLogLevelD, kTag, "Rcv set ID[0105] active power:12.300000"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag,
                             "Rcv set ID[0103] frequency:50.000000, analog frequency:49.000000"));

  double raw = 0.0;
  double corrected = 0.0;
  fcr_->ConvertAnalogValueToRawFrequency(RawOf(49.5), &raw, &corrected);
  EXPECT_DOUBLE_EQ(raw, 49.5);
  // The offset is meter minus analog, 50.0 - 49.0 = 1.0, and is added to the converted value: 49.5
  // becomes 50.5. The raw result stays uncorrected.
  EXPECT_DOUBLE_EQ(corrected, 50.5);

  // The next tick takes the offset over: 49.0 Hz reads as 50.0 Hz, so nothing is sent.
  DrivenSecond(RawOf(49.0));
  EXPECT_DOUBLE_EQ(fcr_->GetFrequencyOffset(), 1.0);
  for (double f : fcr_->GetFrequencyQueue()) EXPECT_DOUBLE_EQ(f, 50.0);
  EXPECT_EQ(LastSent(), (ChannelDoor::RateMap{{"0201", 0.0}}));
  // The start forgets the offset.
  fcr_->StopLogging();
  ASSERT_TRUE(fcr_->StartLogging());
  EXPECT_DOUBLE_EQ(fcr_->GetFrequencyOffset(), 0.0);
}

TEST_F(FcrTest, ADisabledRecordTakesNoValues) {
  ASSERT_TRUE(LoadGeneral(FcrBlock(Child("Meter", "3"), "0")));
  EXPECT_FALSE(fcr_->StartLogging());
  Deliver({"0103", "131006", 5000.0, 2, 3});
  EXPECT_FALSE(log_->ContainsText("Rcv set ID"));
  // Battery mode control's ticks find the control disabled.
  fcr_->SetBatteryModeDriven(true);
  // Raw 2400 is a valid 50.0 Hz, so an enabled control would have queued it; the empty queue comes
  // from the disabled record.
  DrivenSecond(2400);
  EXPECT_TRUE(fcr_->GetFrequencyQueue().empty());
}

// ---- The analog limits of the own input ----

#ifdef VELK_BOARD_SIM

class FcrAnalogTest : public FcrTest {
 protected:
  // Starts on the own input without the own timer: the test's ticks are the only ones.
  void StartWithoutTimer(const std::string& block) {
    ASSERT_TRUE(LoadGeneral(block));
    StartBoard();
    // Being driven at the moment of the start is what keeps StartLogging from creating the timer.
    fcr_->SetBatteryModeDriven(true);
    ASSERT_TRUE(fcr_->StartLogging());
    // Cleared after the start, so that the ticks from Tick are handled as those of a control on
    // its own input.
    fcr_->SetBatteryModeDriven(false);
  }
  void Feed(int32_t raw) {
    angif_sim_set_value(raw);
    // The board is sampled in the background, so a tick right after the change could still see the
    // previous value. Waiting for the new one makes the following ticks repeatable.
    ASSERT_TRUE(test::LogTestRoot::WaitFor([&] {
      int32_t value = 0;
      return AngifWrapper::GetInstance()->GetValue(&value) && value == raw;
    }));
  }
  void Tick() {
    Poco::Timer timer;
    // Unlike OnTimer100msWithAnalog this takes no value: the control fetches it from the board and
    // applies the limit check.
    fcr_->OnTimer100ms(timer);
  }
};

// One raw value with the configured limits, the tag expected in the log, the raw value used after
// clamping and whether the input counts as out of range.
struct LimitCase {
  const char* name;
  int32_t raw;
  int upper;
  int lower;
  const char* tag;
  int32_t used;
  bool out;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FcrLimitTest : public FcrAnalogTest, public ::testing::WithParamInterface<LimitCase> {};

// A single tick leaves exactly one counter at 1. Values between a configured limit and the end of
// the line are clamped and still count as normal; values beyond the limit stop the conversion.
TEST_P(FcrLimitTest, OneTickOfTheLimitCheck) {
  const LimitCase& c = GetParam();
  StartWithoutTimer(FcrBlock(Child("AnalogUpperLimit", std::to_string(c.upper)) +
                             Child("AnalogLowerLimit", std::to_string(c.lower))));
  Feed(c.raw);
  Tick();
  const auto counters = fcr_->GetAnalogCounters();
  EXPECT_EQ(counters.normal, c.out ? 0 : 1);
  EXPECT_EQ(counters.over + counters.under, c.out ? 1 : 0);
  // The expected line lists the counters as under, over, normal and shows the raw value before and
  // after clamping, for example [700->800].
  const std::string line = "limit chk " + std::to_string(c.lower) + " < 800 < [" +
                           std::to_string(c.raw) + "->" + std::to_string(c.used) + "] < 4000 < " +
                           std::to_string(c.upper) + " , cnt:" + std::to_string(counters.under) +
                           ":" + std::to_string(counters.over) + ":" +
                           std::to_string(counters.normal) + " " + c.tag;
  EXPECT_TRUE(log_->Contains(kLogLevelV, kTag, line)) << line;
  const auto queue = fcr_->GetFrequencyQueue();
  if (c.out) {
    EXPECT_TRUE(queue.empty());
  } else {
    ASSERT_EQ(queue.size(), 1u);
    // The record sets no range, so this also pins the default of 45..55 Hz. Raw 700 is used as 800
    // and gives 45.0 Hz; 4050 with an upper limit of 4095 is used as 4000 and gives 55.0 Hz.
    EXPECT_DOUBLE_EQ(queue[0], (c.used - 800) / 3200.0 * 10.0 + 45.0);
  }
}

// The last two cases feed the same raw 4050. Only the configured upper limit decides whether it is
// clamped to 4000 or counted as over.
INSTANTIATE_TEST_SUITE_P(
    Table, FcrLimitTest,
    ::testing::Values(
        LimitCase{"Normal", 2400, 4000, 400, "", 2400, false},
        LimitCase{"LowerLimitCountsAs800", 700, 4000, 400, "[LOWER LIMIT]", 800, false},
        LimitCase{"UnderStopsControl", 300, 4000, 400, "[UNDER]", 300, true},
        LimitCase{"UpperLimitCountsAs4000", 4050, 4095, 400, "[UPPER LIMIT]", 4000, false},
        LimitCase{"OverAt4000", 4050, 4000, 400, "[OVER]", 4050, true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(FcrAnalogTest, AnInputOutOfRangeReportsOnceAndRecoversOnce) {
  StartWithoutTimer(PlantBlock());  // over time 1 s: 10 ticks
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  Feed(300);
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_TRUE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
  // The count stops one above the 10 ticks of the over time, so a lasting fault neither overflows
  // it nor reports again.
  EXPECT_EQ(fcr_->GetAnalogCounters().under, 11);  // saturated
  EXPECT_TRUE(door_.Sent().empty());
  const auto path = StatusLogDataBase::GetInstance()->GetTodayFilePath();
  // Joining the columns into one text lets a single comparison check the whole row, and the number
  // of rows shows that 30 bad ticks wrote just one error.
  const auto rows = test::SqliteProbe::Column(
      path,
      "SELECT errorLevel || '|' || physicalId || '|' || errorCode || '|' || errorDetail || '|' || "
      "deviceName FROM status_log");
  ASSERT_EQ(rows.size(), 1u);
  // The fourth field is the detail: 2 stands for an input below the lower limit, 1 for one above
  // the upper limit, and a recovery is written with 0.
  EXPECT_EQ(rows[0], "7|0000|8|2|anlg1");

  // Back in range: one recovery after as long, then the control step runs again.
  Feed(2400);
  // Ten good ticks are needed for the recovery; the rest leaves room for a full control step after
  // it.
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_FALSE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
  EXPECT_EQ(test::SqliteProbe::Int(path,
                                   "SELECT COUNT(*) FROM status_log WHERE errorLevel='R7' "
                                   "AND errorDetail='0'"),
            1);
  EXPECT_FALSE(door_.Sent().empty());

  // Above the upper limit: detail "1".
  Feed(4090);
  // Fifteen ticks are enough to pass the over time of ten once. The earlier low input does not
  // disturb the query, because its row carries detail 2.
  for (int i = 0; i < 15; ++i) Tick();
  EXPECT_EQ(test::SqliteProbe::Int(path,
                                   "SELECT COUNT(*) FROM status_log WHERE errorLevel='7' "
                                   "AND errorDetail='1'"),
            1);
}

// An over time of 0 switches the reporting off instead of reporting at the first bad tick. The
// open flag lives in ErrorManager and is shared, so this control can also close an error it did
// not open.
TEST_F(FcrAnalogTest, AZeroOverTimeNeverReportsAndRecoversAtOnce) {
  StartWithoutTimer(FcrBlock(Child("AnalogLimitOverTime", "0")));
  Feed(300);
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_FALSE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
  // An error left open (by another control) is recovered on the first good tick.
  ErrorManager::GetInstance()->SetAnalogErrorOpen(true);
  Feed(2400);
  Tick();
  EXPECT_FALSE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
}

TEST_F(FcrAnalogTest, TheOwnTimerSendsOnceASecondWhileValuesComeAndGo) {
  ASSERT_TRUE(LoadGeneral(PlantBlock()));
  fcr_->SetBatteryDevice("0201", -500, 500, 0);
  StartBoard();
  // Fed before the start, so the timer's first tick already finds a usable value.
  Feed(RawOf(49.25));
  ASSERT_TRUE(fcr_->StartLogging());
  // Readers on other threads while the timer ticks.
  std::atomic<bool> done{false};
  // These calls touch the offset, the file settings and the queue while the timer thread uses
  // them, so the test exercises the control's locking as well as its timing.
  std::thread readers([&] {
    Poco::Timer timer;
    while (!done) {
      Deliver({"0103", "131006", 5000.0, 2, 3});
      double raw = 0.0;
      double corrected = 0.0;
      fcr_->ConvertAnalogValueToRawFrequency(2400, &raw, &corrected);
      fcr_->FileAccess(timer);
      (void)fcr_->GetFrequencyQueue();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The result is kept and checked only after the join. An ASSERT here would leave the test with a
  // joinable thread, whose destructor ends the whole process.
  const bool sent = test::LogTestRoot::WaitFor([&] { return door_.Sent().size() >= 2; });
  done = true;
  readers.join();
  fcr_->StopLogging();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(fcr_->IsTimerRunning());
}

#endif  // VELK_BOARD_SIM

// ---- FCRChangeSettings.csv ----

struct CsvCase {
  const char* name;
  const char* text;
  double power;
  int duration;
};
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class FcrCsvTest : public FcrTest, public ::testing::WithParamInterface<CsvCase> {};

// Each text goes through the file and directly through ParseChangeSettings, so both ways must
// agree on the values and on the defaults of 50 kW and 300 steps.
TEST_P(FcrCsvTest, TheFileGivesEachFieldOrItsDefault) {
  const CsvCase& c = GetParam();
  const std::string path = root_.root().WriteFile(
      "/mnt/system/FrequencyContainmentReserve/FCRChangeSettings.csv", c.text);
  Poco::Timer timer;
  fcr_->FileAccess(timer);
  EXPECT_DOUBLE_EQ(fcr_->GetAbnormalPower(), c.power);
  EXPECT_EQ(fcr_->GetAbnormalDuration(), c.duration);
  const Fcr::ChangeSettings parsed = Fcr::ParseChangeSettings(c.text);
  EXPECT_DOUBLE_EQ(parsed.abnormal_power, c.power);
  EXPECT_EQ(parsed.abnormal_duration, c.duration);
}

// The two fields are judged separately: 100000 is rejected for the power while the 5 beside it is
// kept. A fraction is cut towards zero, so -12.7 becomes -12, and trailing letters make a field
// invalid instead of being cut off.
INSTANTIATE_TEST_SUITE_P(Table, FcrCsvTest,
                         ::testing::Values(CsvCase{"Truncated", "12.7,30", 12.0, 30},
                                           CsvCase{"Negative", "-12.7,30", -12.0, 30},
                                           CsvCase{"LettersInPower", "x,30", 50.0, 30},
                                           CsvCase{"PowerOutOfRange", "100000,5", 50.0, 5},
                                           CsvCase{"DurationOutOfRange", "10,601", 10.0, 300},
                                           CsvCase{"ExtraFieldsIgnored", "10,20,abc,40", 10.0, 20},
                                           CsvCase{"TrailingLetters", "10kW,20s", 50.0, 300},
                                           CsvCase{"Huge", "1e400,1e400", 50.0, 300},
                                           CsvCase{"Empty", "", 50.0, 300},
                                           CsvCase{"OneField", "25", 25.0, 300}),
                         [](const ::testing::TestParamInfo<CsvCase>& info) {
                           return std::string(info.param.name);
                         });

// A change is recognised by the modification time down to its fraction of a second or by the
// file's length; each rewrite below alters only one of the two.
TEST_F(FcrTest, TheFileIsReadOnlyWhenItChanged) {
  const std::string csv = "/mnt/system/FrequencyContainmentReserve/FCRChangeSettings.csv";
  Poco::Timer timer;
  fcr_->FileAccess(timer);
  EXPECT_TRUE(log_->ContainsText("FileAccess file none. set:50.000000,300, file:" + csv));

  const std::string path = root_.root().WriteFile(csv, "12.7,30\n");
  // Pinned to a whole second, so that the rewrite below falls in the same second.
  const struct timespec first[2] = {{kStartSeconds, 100}, {kStartSeconds, 100}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), first, 0), 0);
  fcr_->FileAccess(timer);
  const std::string time = FileUtil::GetLastModifiedText(path);
  // Fourteen characters give the time to the second only, so this text cannot tell apart two
  // writes within one second.
  EXPECT_EQ(time.size(), 14u);
  bool read = false;
  // Only the start of the message is compared, up to the space after the time, because more text
  // follows it.
  for (const auto& line : log_->Lines()) {
    read = read ||
           (line.level == kLogLevelI &&
            line.message.rfind(
                "FileAccess read set:12.000000,30, data:12.7,30, file:" + csv + " " + time + " ",
                0) == 0);
  }
  EXPECT_TRUE(read);

  // Cleared so that the next check can only match what the second access logs.
  log_->Clear();
  fcr_->FileAccess(timer);
  EXPECT_TRUE(log_->ContainsText("FileAccess same timestamp. not set:12.000000,30"));

  // Rewritten within the same second, with the same length.
  root_.root().WriteFile(csv, "14.7,30\n");
  const struct timespec second[2] = {{kStartSeconds, 900}, {kStartSeconds, 900}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), second, 0), 0);
  // Makes sure that the premise holds: the time text and the length are the same as before, and
  // only the nanoseconds differ, 900 against 100.
  ASSERT_EQ(FileUtil::GetLastModifiedText(path), time);
  fcr_->FileAccess(timer);
  EXPECT_DOUBLE_EQ(fcr_->GetAbnormalPower(), 14.0);

  // Rewritten with the same time but another length.
  root_.root().WriteFile(csv, "9,30\n");
  // Sets exactly the time of the previous version, so the shorter text is the only difference
  // left.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), second, 0), 0);
  fcr_->FileAccess(timer);
  EXPECT_DOUBLE_EQ(fcr_->GetAbnormalPower(), 9.0);

  // Removed: the defaults again.
  std::remove(path.c_str());
  fcr_->FileAccess(timer);
  // A missing file restores the defaults instead of keeping the 9 kW and 30 steps read last.
  EXPECT_DOUBLE_EQ(fcr_->GetAbnormalPower(), 50.0);
  EXPECT_EQ(fcr_->GetAbnormalDuration(), 300);
}

}  // namespace
}  // namespace velk
