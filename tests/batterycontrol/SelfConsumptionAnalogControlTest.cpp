// The analog self-consumption control on the simulated analog-input board and a manual clock:
// the limit checks and their analog errors, the UPR states, the battery-mode-driven tick and
// the PD step with its output ceiling.

#include <Poco/Format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "angif_sim.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AngifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "devicedef/ChannelDoor.h"
#include "server/ErrorManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataChannelList.h"
#include "support/CloseLogs.h"
#include "support/SelfConsumptionPlant.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

// What the control asks of the channels.
class RecordingDoor : public ChannelDoor {
 public:
  void RequestExecute() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++executes_;
  }
  void SetPcsLimitOn(const RateMap& rates) override {
    std::lock_guard<std::mutex> lock(mutex_);
    limits_.push_back(rates);
  }
  int executes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return executes_;
  }
  std::vector<RateMap> limits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return limits_;
  }

 private:
  std::mutex mutex_;
  int executes_ = 0;
  std::vector<RateMap> limits_;
};

// The contact changes the control reports to the daemon's top.
class ContactServices : public DaemonServices {
 public:
  void OvgrUprRprContactChanged(bool on, int kind) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back((on ? "on:" : "off:") + std::to_string(kind));
  }
  std::vector<std::string> changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> changes_;
};

// Two PCS of 50 kW on channel 1 (addresses 1 and 2, polled every second): 100 kW.
const char kTwoPcs[] =
    "<pcsList>"
    "<pcs pcsName=\"A\"><pcsGeneral><rs485Interface>1</rs485Interface><communicationAddress>1"
    "</communicationAddress><ratedOutput>50</ratedOutput><solarBatteryPower>60"
    "</solarBatteryPower></pcsGeneral></pcs>"
    "<pcs pcsName=\"B\"><pcsGeneral><rs485Interface>1</rs485Interface><communicationAddress>2"
    "</communicationAddress><ratedOutput>55</ratedOutput><solarBatteryPower>50"
    "</solarBatteryPower></pcsGeneral></pcs></pcsList>";
const char kChannel[] =
    "<channelList><channel no=\"1\"><receptionInterval>1</receptionInterval><addressList>"
    "<address no=\"1\"><deviceId>1</deviceId></address>"
    "<address no=\"2\"><deviceId>2</deviceId></address></addressList></channel></channelList>";

class SelfConsumptionAnalogControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileUtil::GetInstance()->ResetForTest();
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
    ErrorManager::GetInstance()->SetAnalogErrorOpen(false);
    DaemonServices::Install(&services_);
    previous_door_ = &ChannelDoor::Get();
    ChannelDoor::Install(&door_);
    AngifWrapper::GetInstance()->ResetForTest();
    angif_sim_reset();
  }
  void TearDown() override {
    SystemSettingXmlManager::GetInstance()->SetGeneral(nullptr);
    SystemSettingXmlManager::GetInstance()->SetChannelList(nullptr);
    control()->UdSCSetting();
    AngifWrapper::GetInstance()->ResetForTest();
    angif_sim_reset();
    ChannelDoor::Install(previous_door_);
    DaemonServices::Install(nullptr);
    ErrorManager::GetInstance()->SetAnalogErrorOpen(false);
    FileUtil::GetInstance()->ResetForTest();
    test::CloseAllLogs();
  }

  static SelfConsumptionControl* control() { return SelfConsumptionControl::GetInstance(); }

  // Analog self-consumption with the tags of the plant helper (`tags` override them), the two
  // PCS and their channel; the analog control that the settings load made.
  std::shared_ptr<SelfConsumptionAnalogControl> Load(const std::string& tags) {
    test::InstallSelfConsumptionPlant(
        "<selfConsumptionControl enabled=\"2\">" + tags + "</selfConsumptionControl>", kTwoPcs);
    SystemSettingXmlManager::GetInstance()->SetChannelList(
        XmlDataChannelList::Parse(*test::Tree(kChannel)));
    control()->UdSCSetting();
    return control()->GetAnalogControl();
  }

  // The board samples `raw` from now on.
  static void Sample(int raw) {
    angif_sim_set_value(raw);
    int32_t value = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (AngifWrapper::GetInstance()->GetValue(&value) && value == raw) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the board did not sample " << raw;
  }

  static void Ticks(SelfConsumptionAnalogControl& analog, int count) {
    for (int i = 0; i < count; ++i) analog.ControlTick();
  }

  test::TempRoot root_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1714532410LL * 1000000);
  ScopedClock installed_clock_{clock_};
  ContactServices services_;
  RecordingDoor door_;
  ChannelDoor* previous_door_ = nullptr;
};

// Power from 0 W at raw 800 to 320 kW at raw 4000 (100 W a raw unit), threshold 10 kW.
const char kLine[] =
    "<powerValueMax>320</powerValueMax><powerValueMaxUnit>1</powerValueMaxUnit>"
    "<powerValueMin>0</powerValueMin><powerValueMinUnit>1</powerValueMinUnit>"
    "<threshold>10</threshold><thresholdUnit>1</thresholdUnit>";

TEST_F(SelfConsumptionAnalogControlTest, RawValuesOutsideTheLimitsReportOnceAndRecoverOnce) {
  const auto analog = Load(std::string(kLine) +
                           "<analogLowerLimit>700</analogLowerLimit><analogUpperLimit>4095"
                           "</analogUpperLimit><analogLimitOverTime>1</analogLimitOverTime>");
  ASSERT_NE(analog, nullptr);
  ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
  Sample(500);
  {
    ScopedLogCapture log;
    Ticks(*analog, 25);
    EXPECT_TRUE(
        log->ContainsText("limit chk 700 < 800 < [500->500] < 4000 < 4095 , cnt:1:0:0 "
                          "[UNDER]"));
    EXPECT_EQ(log->Count("SetAnalogError error detail:2"), 2u);  // this control's and the manager's
    EXPECT_TRUE(log->ContainsText("ana limit over srv snd  up:0, low:10, max:10"));
    EXPECT_TRUE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
    EXPECT_EQ(log->Count("SetAnalogError"), 2u);
  }
  Sample(2000);
  ScopedLogCapture log;
  Ticks(*analog, 9);
  EXPECT_TRUE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
  Ticks(*analog, 15);
  EXPECT_FALSE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
  EXPECT_EQ(log->Count("SetAnalogError recover detail:0"), 2u);
  EXPECT_EQ(log->Count("SetAnalogError"), 2u);
}

TEST_F(SelfConsumptionAnalogControlTest, ValuesBeyondTheLineAreHeldAtItsEnds) {
  struct Case {
    int raw;
    const char* text;
  };
  const Case cases[] = {
      {750, "limit chk 700 < 800 < [750->800] < 4000 < 4095 , cnt:0:0:1 [LOWER LIMIT]"},
      {4050, "limit chk 700 < 800 < [4050->4000] < 4000 < 4095 , cnt:0:0:1 [UPPER LIMIT]"},
      {4096, "limit chk 700 < 800 < [4096->4096] < 4000 < 4095 , cnt:0:1:0 [OVER]"},
      {-5, "limit chk 700 < 800 < [-5->-5] < 4000 < 4095 , cnt:1:0:0 [UNDER]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto analog = Load(std::string(kLine) +
                             "<analogLowerLimit>700</analogLowerLimit><analogUpperLimit>4095"
                             "</analogUpperLimit>");
    ASSERT_NE(analog, nullptr);
    ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
    Sample(c.raw);
    ScopedLogCapture log;
    analog->ControlTick();
    EXPECT_TRUE(log->ContainsText(c.text));
    // The owner keeps the raw value as it came and gives it in watts.
    int raw = 0;
    std::shared_ptr<TimeStamp> time;
    ASSERT_TRUE(control()->GetLatestAnalogValue(raw, time));
    EXPECT_EQ(raw, c.raw);
    double power = 0.0;
    ASSERT_TRUE(control()->GetLatestPurchaseValue(power, time));
    EXPECT_DOUBLE_EQ(power, analog->AnalogToPower(c.raw));
    AngifWrapper::GetInstance()->StopGetAnalogValues();
  }
  const auto analog = Load(kLine);
  EXPECT_DOUBLE_EQ(analog->AnalogToPower(800), 0.0);
  EXPECT_DOUBLE_EQ(analog->AnalogToPower(4000), 320000.0);
}

TEST_F(SelfConsumptionAnalogControlTest, TheOwnTimerRunsOnlyWithTheAnalogInput) {
  const auto analog = Load(kLine);
  ASSERT_NE(analog, nullptr);
  {
    ScopedLogCapture log;
    analog->StartLogging();
    EXPECT_TRUE(log->Contains(kLogLevelE, SelfConsumptionAnalogControl::kLogTag,
                              "StartLogging angif_start err"));
  }
  ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
  Sample(1234);
  control()->StartCycle();
  int raw = 0;
  std::shared_ptr<TimeStamp> time;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!control()->GetLatestAnalogValue(raw, time) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(raw, 1234);
  control()->StopLogging();
  EXPECT_FALSE(control()->GetLatestAnalogValue(raw, time));
  // Stopped: no tick stores a value any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(control()->GetLatestAnalogValue(raw, time));
}

// UPR at 2 kW (raw 820) and one second of release wait.
const char kUpr[] = "<uprThreshold>2</uprThreshold><uprThresholdUnit>1</uprThresholdUnit>";

TEST_F(SelfConsumptionAnalogControlTest, UprWithTheZeroSettingResumesAfterThreeSeconds) {
  LoggerSettingXmlManager::GetInstance()->SetValue("SelfConsumptionAnalogPcsReleaseTime", "1");
  const auto analog =
      Load(std::string(kLine) + kUpr + "<uprControlBehavior>1</uprControlBehavior>");
  ASSERT_NE(analog, nullptr);
  EXPECT_EQ(analog->GetUprAnalogThreshold(), 820);
  ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
  // 14 kW bought against the 10 kW threshold: the step raises the rate.
  Sample(940);
  control()->SetOutputRate(40.0f);
  AngifWrapper::AngifFuncCallback(1);
  analog->ControlTick();
  EXPECT_EQ(analog->GetUprState(), 1);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
  EXPECT_EQ(services_.changes(), std::vector<std::string>{"on:3"});
  // 3 s at or above the UPR value end it (the control cycle is due meanwhile); the rate stays
  // 0 until then.
  analog->ControlTick(48);
  Ticks(*analog, 27);
  EXPECT_EQ(analog->GetUprState(), 1);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
  // The release wait was never broken off: the step follows at once.
  analog->ControlTick();
  EXPECT_EQ(analog->GetUprState(), 0);
  EXPECT_EQ(services_.changes(), (std::vector<std::string>{"on:3", "off:3"}));
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 2.0f);
}

TEST_F(SelfConsumptionAnalogControlTest, UprWithTheStopSettingWaitsForTheReverseFlowClearing) {
  LoggerSettingXmlManager::GetInstance()->SetValue("SelfConsumptionAnalogPcsReleaseTime", "1");
  const auto analog = Load(std::string(kLine) + kUpr);
  ASSERT_NE(analog, nullptr);
  ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
  Sample(940);
  AngifWrapper::AngifFuncCallback(1);
  Ticks(*analog, 30);
  EXPECT_EQ(analog->GetUprState(), 2);
  analog->ControlTick(100);
  Ticks(*analog, 20);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
  analog->ResetUprCounter();
  EXPECT_EQ(analog->GetUprState(), 0);
  analog->ControlTick(8);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
  analog->ControlTick(49);
  EXPECT_GT(control()->GetCurrentOutputRate(), 0.0f);
}

TEST_F(SelfConsumptionAnalogControlTest, BatteryModeDrivenTicksCheckNoLimitsAndBroadcastEachRate) {
  const auto analog = Load(std::string(kLine) +
                           "<broadcast>1</broadcast><broadcastInterval>1</broadcastInterval>"
                           "<analogLowerLimit>700</analogLowerLimit>");
  ASSERT_NE(analog, nullptr);
  analog->SetBatteryModeDriven(true);
  ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
  ScopedLogCapture log;
  analog->StartLogging();
  EXPECT_TRUE(log->ContainsText("StartLogging not create thread."));
  // Raw 500 lies below the lower limit; driven, it is only a power.
  for (int i = 0; i < 150; ++i) analog->ControlTickWithAnalog(500);
  EXPECT_FALSE(log->ContainsText("limit chk"));
  EXPECT_FALSE(ErrorManager::GetInstance()->IsAnalogErrorOpen());
  // 50 kW bought: the rate rises every control cycle, each rate also to "0000".
  analog->ControlTickWithAnalog(1300, 9);
  analog->ControlTickWithAnalog(1300, 9);
  const auto limits = door_.limits();
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[1].begin()->first, "0000");
  EXPECT_DOUBLE_EQ(limits[1].begin()->second, control()->GetCurrentOutputRate());
  EXPECT_GT(limits[1].begin()->second, limits[0].begin()->second);
  EXPECT_EQ(door_.executes(), 0);
  EXPECT_LE(analog->GetControlValue(), 100.0f);
}

// kp 0.5, kd 0, 100 kW, responses of 1 % a second and a 5 s step: at most 5 kW a step.
struct StepCase {
  const char* name;
  int raw;             // 100 W a raw unit above 800; the threshold is 10 kW
  const char* logger;  // LoggerSetting.xml value of the dead ratio
  float expected;      // from 40 %
};

TEST_F(SelfConsumptionAnalogControlTest, PdStepTable) {
  const StepCase cases[] = {
      {"at the threshold", 900, "0.0", 40.0f},
      {"Pro 4 kW: +2 points", 940, "0.0", 42.0f},
      {"Pro 20 kW: clamped to +5", 1100, "0.0", 45.0f},
      {"Pro -4 kW: -2 points", 860, "0.0", 38.0f},
      {"Delta 0.3 kW in a 0.5 kW dead zone", 906, "0.5", 40.0f},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoggerSettingXmlManager::GetInstance()->SetValue("SelfConsumptionAnalogDeadRatio", c.logger);
    const auto analog = Load(kLine);
    ASSERT_NE(analog, nullptr);
    EXPECT_DOUBLE_EQ(analog->GetPlantCapacity(), 100.0);
    control()->SetOutputRate(40.0f);
    analog->SetBatteryModeDriven(true);
    const int executes_before = door_.executes();
    ScopedLogCapture log;
    analog->ControlTickWithAnalog(c.raw, 49);
    EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), c.expected);
    const int executes = door_.executes();
    EXPECT_EQ(executes - executes_before, c.expected == 40.0f ? 0 : 1);
    // A new rate logs the purchase power in W in the P slot and the rate in the E slot.
    const std::string changed =
        Poco::format("P:%f, E:%f", (c.raw - 800) * 100.0, static_cast<double>(c.expected));
    EXPECT_EQ(log->Contains(kLogLevelD, SelfConsumptionAnalogControl::kLogTag, changed),
              c.expected != 40.0f)
        << changed;
  }
}

TEST_F(SelfConsumptionAnalogControlTest, TheCeilingFollowsWhatThePcsDeliver) {
  const auto analog = Load(kLine);
  ASSERT_NE(analog, nullptr);
  analog->SetBatteryModeDriven(true);
  control()->SetOutputRate(40.0f);
  clock_->AdvanceMillis(10);
  // Both PCS respond: 20 and 30 kW of 50 kW each, 50 %; the margin is the up ratio, 5.
  analog->SetPcsOutputValue("0101", "111202", 0, 20.0, "kW");
  analog->SetPcsOutputValue("0102", "111202", 0, 30000.0, "W");
  analog->SetPcsOutputValue("0102", "111302", 0, 99.0, "kW");          // not an output
  analog->SetPcsOutputValue("0103", "111202", 0, 50.0, "kW");          // no such PCS
  analog->SetPcsOutputValue("0101", "111202", 0, std::nan(""), "kW");  // ignored
  analog->SetPcsOutputValue("0101", "111202", 0, std::numeric_limits<double>::infinity(), "kW");
  analog->ControlTickWithAnalog(900, 49);
  EXPECT_DOUBLE_EQ(analog->GetLatestPcsRatio(), 50.0);
  EXPECT_DOUBLE_EQ(analog->GetControlValueMax(), 55.0);
  // Pro 4 kW would give 56; the margin stays the up ratio and the ceiling holds it at 55.
  control()->SetOutputRate(54.0f);
  clock_->AdvanceMillis(10);
  analog->SetPcsOutputValue("0101", "111202", 0, 20.0, "kW");
  analog->SetPcsOutputValue("0102", "111202", 0, 30.0, "kW");
  analog->ControlTickWithAnalog(940, 49);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 55.0f);
  // Nothing measured since, and what there was has gone stale: the ceiling stays.
  clock_->AdvanceMillis(5000);
  analog->ControlTickWithAnalog(900, 49);
  EXPECT_DOUBLE_EQ(analog->GetControlValueMax(), 55.0);
}

TEST_F(SelfConsumptionAnalogControlTest, SetUpFaults) {
  {
    // A flat line gives no power for a raw value.
    ScopedLogCapture log;
    EXPECT_EQ(Load("<powerValueMax>5</powerValueMax><powerValueMin>5</powerValueMin>"), nullptr);
    EXPECT_FALSE(control()->IsEnabled());
    EXPECT_TRUE(log->ContainsText("Initialize power_value_max_ equals power_value_min_ [5000]"));
  }
  {
    ScopedLogCapture log;
    EXPECT_EQ(Load("<kp>0.5</kp>").get() != nullptr, true);
    test::InstallSelfConsumptionPlant(
        "<selfConsumptionControl enabled=\"2\"><powerValueMax>320</powerValueMax>"
        "</selfConsumptionControl>",
        "<pcsList><pcs pcsName=\"Z\"><pcsGeneral><ratedOutput>x</ratedOutput>"
        "<solarBatteryPower>0</solarBatteryPower></pcsGeneral></pcs></pcsList>");
    control()->UdSCSetting();
    const auto analog = control()->GetAnalogControl();
    ASSERT_NE(analog, nullptr);
    EXPECT_TRUE(log->ContainsText("Initialize plant capacity is not positive"));
    // No capacity, no step: the rate stays where the zero setting left it.
    analog->SetBatteryModeDriven(true);
    analog->ControlTickWithAnalog(4000, 49);
    EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
    EXPECT_FALSE(std::isnan(analog->GetControlValue()));
  }
  // Each of the analog tags is required.
  ScopedLogCapture log;
  SystemSettingXmlManager::GetInstance()->SetGeneral(nullptr);
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
      test::Tree("<logger><general><selfConsumptionControl enabled=\"2\"><threshold>1</threshold>"
                 "</selfConsumptionControl></general><deviceList>" +
                 std::string(kTwoPcs) + "</deviceList></logger>")));
  control()->UdSCSetting();
  EXPECT_FALSE(control()->IsEnabled());
  EXPECT_TRUE(
      log->ContainsText("selfconsumptioncontrol systemsetting.xml read analog tag not find:"
                        "powerValueMax"));
}

}  // namespace
}  // namespace velk
