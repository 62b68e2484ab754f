// The digital self-consumption control: settings load, the control step on purchase-meter values,
// the rate setters and the 30 s history cycle, on a manual clock.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "devicedef/ControlValueSink.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataChannelList.h"
#include "storage/OCHistoryDatabase.h"
#include "support/CloseLogs.h"
#include "support/SelfConsumptionPlant.h"
#include "support/TempRoot.h"
#include "support/WallClock.h"

namespace velk {
namespace {

class DisableRecorder : public DaemonServices {
 public:
  // Masks are OR-ed together, so bits from several calls add up and a test sees every mode that
  // was switched off since the fixture was built.
  void DisableFuncMode(int mask) override { disabled_ |= mask; }
  int disabled_ = 0;
};

// Each test loads its own settings into the one shared control and feeds it readings through Give,
// then checks the output rate. Nothing is loaded in SetUp, so a test that skips Load would run
// with the mode off.
class SelfConsumptionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    VaildTimeManager::GetInstance()->ResetForTest();
    // The history store outlives a test, and the cycle test counts its samples from zero.
    OCHistoryDatabase::GetInstance()->ClearRate();
  }
  void TearDown() override {
    // Ends a cycle that a test left running after a failed assertion. The settings are then
    // removed and read again while services_ is still installed, because a load with the mode off
    // calls DisableFuncMode on it.
    control()->StopLogging();
    SystemSettingXmlManager::GetInstance()->SetGeneral(nullptr);
    control()->UdSCSetting();
    DaemonServices::Install(nullptr);
    test::CloseAllLogs();
  }

  static SelfConsumptionControl* control() { return SelfConsumptionControl::GetInstance(); }

  // Loads the block and runs the settings load; the caller checks the mode.
  void Load(const std::string& block, const std::string& devices = "") {
    // The helper fills in the tags a block leaves out. A block with only enabled="1" therefore
    // gives meter 7, threshold 20, steps of 2 and interval 0, and several tests rely on these
    // values.
    test::InstallSelfConsumptionPlant(block, devices);
    control()->UdSCSetting();
  }

  // One value of a device, as the device controllers hand it on.
  static void Give(int deviceId, const std::string& id, double value,
                   const std::string& branch = "01", int scale = 0) {
    const auto time = TimeStamp::Now();
    const std::string key = "0101";
    const std::string unit = "kW";
    const std::string name = "meter";
    // The control decides before this call returns, so the rate can be checked straight after
    // Give. The scale is a power of ten to divide by: 2050 with scale 2 counts as 20.5.
    control()->Control(ControlValue{time, key, branch, value, id, scale, deviceId, unit, name, 1});
  }

  test::TempRoot root_;
  test::WallClock clock_{"2024-05-01 03:00:10"};
  DisableRecorder services_;
};

// The low threshold of 5 lets small readings from the two meters fall on either side of it once
// they are added up.
const char* const kTwoMeters =
    "<selfConsumptionControl enabled=\"1\"><purchaseMeterList>"
    "<purchaseMeter no=\"1\">7</purchaseMeter><purchaseMeter no=\"2\">8</purchaseMeter>"
    "</purchaseMeterList><threshold>5</threshold></selfConsumptionControl>";

TEST_F(SelfConsumptionControlTest, ModeOffReadsHundredWhateverIsStored) {
  Load("<selfConsumptionControl enabled=\"0\"/>");
  EXPECT_FALSE(control()->IsEnabled());
  // Both low bits are set: loading with the mode off disables the two function modes that they
  // select.
  EXPECT_EQ(services_.disabled_, 3);
  // The stored 40 must not show through, since a plant without this control is not held back.
  control()->SetOutputRate(40.0f);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 100.0f);
  EXPECT_EQ(control()->GetUprBehavior(), 0);
}

TEST_F(SelfConsumptionControlTest, EachRequiredTagMissingDisables) {
  const std::vector<std::string> tags = {"<purchaseMeter>7</purchaseMeter>",
                                         "<purchaseMeterInterval>0</purchaseMeterInterval>",
                                         "<threshold>20</threshold>",
                                         "<raiseRate>2</raiseRate>",
                                         "<loweringRate>2</loweringRate>",
                                         "<broadcast>0</broadcast>",
                                         "<uprControlBehavior>0</uprControlBehavior>"};
  // Each pass leaves out exactly one tag. The XML is written out here because Load would fill the
  // gap with a default.
  for (size_t missing = 0; missing < tags.size(); ++missing) {
    std::string block;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (i != missing) block += tags[i];
    }
    // Cuts the name out of the opening tag: in "<purchaseMeter>7..." the '>' is at index 14, so 13
    // characters are taken from index 1.
    const std::string tag = tags[missing].substr(1, tags[missing].find('>') - 1);
    SCOPED_TRACE(tag);
    ScopedLogCapture log;
    // A complete PCS entry is included so that the missing tag is the only reason left for the
    // control to switch off.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(
        "<logger><general><selfConsumptionControl enabled=\"1\">" + block +
        "</selfConsumptionControl></general><deviceList><pcsList><pcs pcsName=\"P\"><pcsGeneral>"
        "<ratedOutput>10</ratedOutput><solarBatteryPower>10</solarBatteryPower></pcsGeneral>"
        "</pcs></pcsList></deviceList></logger>")));
    control()->UdSCSetting();
    EXPECT_FALSE(control()->IsEnabled());
    EXPECT_TRUE(log->ContainsText(
        "selfconsumptioncontrol systemsetting.xml read digital tag not find:" + tag));
  }
}

TEST_F(SelfConsumptionControlTest, NoPcsListDisables) {
  ScopedLogCapture log;
  // All seven required tags are present this time, so only the empty device list can disable the
  // control.
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(
      "<logger><general><selfConsumptionControl enabled=\"1\"><purchaseMeter>7</purchaseMeter>"
      "<purchaseMeterInterval>0</purchaseMeterInterval><threshold>20</threshold>"
      "<raiseRate>2</raiseRate><loweringRate>2</loweringRate><broadcast>0</broadcast>"
      "<uprControlBehavior>0</uprControlBehavior></selfConsumptionControl></general>"
      "<deviceList/></logger>")));
  control()->UdSCSetting();
  EXPECT_FALSE(control()->IsEnabled());
  EXPECT_TRUE(log->ContainsText("pcs_list is null!"));
}

TEST_F(SelfConsumptionControlTest, DigitalStartsAtZeroWithTheWorkingThreshold) {
  // 40 % of the 10 kW PCS.
  Load(
      "<selfConsumptionControl enabled=\"1\"><threshold>40</threshold>"
      "<thresholdUnit>0</thresholdUnit></selfConsumptionControl>");
  ASSERT_TRUE(control()->IsDigitalMode());
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
  // Readings are compared with this value, 10 kW x 40 / 100 = 4.0, while GetThreshold goes on
  // returning the configured 40.
  EXPECT_DOUBLE_EQ(control()->GetWorkingThreshold(), 4.0);
  EXPECT_DOUBLE_EQ(control()->GetThreshold(), 40.0);
  EXPECT_EQ(control()->GetThresholdUnit(), 0);
  EXPECT_FLOAT_EQ(control()->GetPlantCapacity(), 10.0f);
}

TEST_F(SelfConsumptionControlTest, TwoMetersDecideOnlyWhenBothReported) {
  Load(kTwoMeters);
  ASSERT_TRUE(control()->IsDigitalMode());
  // Starts in mid-range, so a step up or down shows and is not swallowed by the limits at 0 and
  // 100.
  control()->SetOutputRate(50.0f);
  Give(7, "601202", 1.0);
  Give(7, "601202", 9.0);  // replaces meter 7's entry, still one meter
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 50.0f);
  Give(8, "601202", 1.0);  // 9 + 1 > 5: raise
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 52.0f);
  // Other value ids, branches and devices leave nothing behind.
  Give(7, "601302", 100.0);
  Give(7, "601202", 100.0, "02");
  Give(9, "601202", 100.0);
  // One meter alone decides nothing. Had one of the 100s above been kept for meter 7, this reading
  // would complete the set with 101 and raise the rate to 54.
  Give(8, "601202", 1.0);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 52.0f);
  // A partial set is dropped when the next polling block starts.
  control()->NotifyStartCommunication(1);
  Give(7, "601202", 0.5);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 52.0f);
  Give(8, "601202", 0.5);  // 1.0 <= 5: lower
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 50.0f);
}

TEST_F(SelfConsumptionControlTest, StepTable) {
  struct Case {
    const char* name;
    float start;
    double value;
    int scale;
    float expected;
  };
  // Against threshold 20 only a greater value raises; an equal one lowers. Steps are 2 and the
  // result is held within 0 to 100: 99.5 + 2 = 101.5 becomes 100, and 1.0 - 2 = -1 becomes 0.
  const Case cases[] = {
      {"above raises", 50.0f, 21.0, 0, 52.0f},
      {"equal lowers", 50.0f, 20.0, 0, 48.0f},
      {"99.5 + 2 caps at 100", 99.5f, 30.0, 0, 100.0f},
      {"1.0 - 2 floors at 0", 1.0f, 3.0, 0, 0.0f},
      {"scaled down: 2050 x 10^-2 = 20.5 raises", 50.0f, 2050.0, 2, 52.0f},
      {"non-finite value ignored", 50.0f, std::numeric_limits<double>::quiet_NaN(), 0, 50.0f},
  };
  Load("<selfConsumptionControl enabled=\"1\"/>");
  ASSERT_TRUE(control()->IsDigitalMode());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the rate anew keeps the cases independent. With a single meter configured, each
    // reading is a full set and decides at once.
    control()->SetOutputRate(c.start);
    Give(7, "601202", c.value, "01", c.scale);
    EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), c.expected);
  }
}

TEST_F(SelfConsumptionControlTest, PhasesTheSmallestTotalDecides) {
  // Replacing zero characters inserts the phase tag just in front of the threshold and leaves the
  // rest of the block as it was.
  Load(std::string(kTwoMeters)
           .replace(std::string(kTwoMeters).find("<threshold>"), 0,
                    "<targetPhasePower>1</targetPhasePower>"));
  ASSERT_TRUE(control()->IsDigitalMode());
  control()->SetOutputRate(50.0f);
  // Phase sums 10, 4 and 12 against threshold 5: the smallest (4) lowers.
  for (int meter : {7, 8}) {
    Give(meter, "601302", 5.0);
    Give(meter, "601402", 2.0);
    EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 50.0f);
    Give(meter, "601502", 6.0);
  }
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 48.0f);
  // The total value id is not looked at with phases on.
  Give(7, "601202", 100.0);
  Give(8, "601202", 100.0);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 48.0f);
}

TEST_F(SelfConsumptionControlTest, UprContactAndForbiddenStateDecideNothing) {
  Load("<selfConsumptionControl enabled=\"1\"/>");
  control()->SetOutputRate(50.0f);
  // 30 is above the threshold of 20 and would raise the rate, so an unchanged 50 shows that the
  // flag stopped the decision.
  control()->SetUprContactFlag(true);
  Give(7, "601202", 30.0);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 50.0f);
  control()->SetUprContactFlag(false);
  // The callback refuses output by returning false, and the state it writes appears in the log as
  // "st:3". It is set on the class and not on this fixture, so it has to be cleared again or later
  // tests would be refused too.
  SelfConsumptionControl::SetOutputPermission([](int32_t* state) {
    *state = 3;
    return false;
  });
  ScopedLogCapture log;
  Give(7, "601202", 30.0);
  SelfConsumptionControl::SetOutputPermission(nullptr);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 50.0f);
  EXPECT_TRUE(log->ContainsText(" Ct In Occurring st:3"));
  // The same reading now gives a single step to 52: the two readings refused earlier were not
  // saved up.
  Give(7, "601202", 30.0);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 52.0f);
}

TEST_F(SelfConsumptionControlTest, SameRateLogsNothing) {
  Load("<selfConsumptionControl enabled=\"1\"/>");
  // Rates are rounded to one decimal before they are compared. 30.04 is held as 30.0, so setting
  // 30.0 is no change, while 30.06 becomes 30.1 and is logged.
  control()->SetOutputRate(30.04f);
  ScopedLogCapture log;
  control()->SetOutputRate(30.0f);
  EXPECT_EQ(log->Count("Set Output Rate"), 0u);
  control()->SetOutputRate(30.06f);
  EXPECT_EQ(log->Count("Set Output Rate"), 1u);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 30.1f);
}

// Samples are due at seconds 29 and 59. A tick that comes after a missed mark adds that one sample
// late, and further ticks before the next mark add nothing.
TEST_F(SelfConsumptionControlTest, HistoryCycleAddsOneSampleEveryHalfMinute) {
  struct Tick {
    const char* time;
    int64_t samples;  // after the tick, counting the one StartCycle adds
  };
  const Tick ticks[] = {
      {"2024-05-01 03:00:10", 1}, {"2024-05-01 03:00:29", 2},
      {"2024-05-01 03:00:59", 3}, {"2024-05-01 03:01:10", 3},  // second 10 after 59: nothing
      {"2024-05-01 03:01:30", 4},                              // 29 was missed: its sample now
      {"2024-05-01 03:01:45", 4}, {"2024-05-01 03:02:05", 5},  // 59 missed, added at 5
      {"2024-05-01 03:02:06", 5},
  };
  Load("<selfConsumptionControl enabled=\"1\"/>");
  control()->StartCycle();
  control()->StartCycle();  // a running cycle is kept
  // The first StartCycle adds one sample at once. The second call adds none, so the count is 1
  // before any tick.
  EXPECT_EQ(OCHistoryDatabase::GetInstance()->GetRateCount(), 1);
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.time);
    // The clock moves only here, so each tick sees exactly the listed second and the gaps between
    // entries stand for missed ticks.
    clock_.Set(tick.time);
    control()->CycleTick();
    EXPECT_EQ(OCHistoryDatabase::GetInstance()->GetRateCount(), tick.samples);
  }
  control()->StopLogging();
}

TEST_F(SelfConsumptionControlTest, BroadcastIntervals) {
  Load("<selfConsumptionControl enabled=\"1\"/>");
  // With broadcast off, the configured interval of 0 is returned whatever polling interval is
  // passed in.
  EXPECT_EQ(control()->GetPurchaseMeterIntervalMs(5000), 0);
  EXPECT_EQ(control()->GetUprBehavior(), 0);
  Load("<selfConsumptionControl enabled=\"1\"><broadcast>1</broadcast></selfConsumptionControl>");
  EXPECT_EQ(control()->GetUprBehavior(), 1);
  // With broadcast on and no interval configured, the caller's value is capped at 1000 ms: 5000
  // becomes 1000, while 400 is below the cap and stays.
  EXPECT_EQ(control()->GetPurchaseMeterIntervalMs(5000), 1000);
  EXPECT_EQ(control()->GetPurchaseMeterIntervalMs(400), 400);
  Load(
      "<selfConsumptionControl enabled=\"1\"><broadcast>1</broadcast>"
      "<purchaseMeterInterval>2.5</purchaseMeterInterval></selfConsumptionControl>");
  // A configured interval is in seconds and takes the place of the 1000 ms cap: 2.5 s gives 2500.
  EXPECT_EQ(control()->GetPurchaseMeterIntervalMs(5000), 2500);
}

TEST_F(SelfConsumptionControlTest, PulseMeterNamesItsSlot) {
  // The pulse meter asks for slot 3 through useSelfConsumption. The settings give only its
  // interface 2 and address 6, not a device id.
  Load(
      "<selfConsumptionControl enabled=\"1\"><purchaseMeterList>"
      "<purchaseMeter no=\"1\">7</purchaseMeter></purchaseMeterList></selfConsumptionControl>",
      "<pulseElectricityMeterList><pulseElectricityMeter meterName=\"Pulse-1\">"
      "<rs485Interface>2</rs485Interface><communicationAddress>6</communicationAddress>"
      "<useSelfConsumption>3</useSelfConsumption></pulseElectricityMeter>"
      "</pulseElectricityMeterList>");
  // Channel 2 with address 6 leads to device 42. The list is installed after Load, so the settings
  // have to be read a second time for the meter to be found.
  SystemSettingXmlManager::GetInstance()->SetChannelList(XmlDataChannelList::Parse(*test::Tree(
      "<channelList><channel no=\"2\"><addressList><address no=\"6\"><deviceId>42</deviceId>"
      "<deviceName>Pulse-1</deviceName></address></addressList></channel></channelList>")));
  ScopedLogCapture log;
  control()->UdSCSetting();
  // Cleared before the first ASSERT, because a failed one leaves the test at once and the list
  // would stay behind for later tests.
  SystemSettingXmlManager::GetInstance()->SetChannelList(nullptr);
  ASSERT_TRUE(control()->IsDigitalMode());
  EXPECT_EQ(control()->GetPurchaseMeterDeviceId(), std::vector<int>{42});
  // The five slots as loaded: the meter's id in the third, the configured "7" gone.
  std::vector<std::string> slots;
  for (const auto& line : log->Lines()) {
    // rfind with start position 0 can match only at the beginning, so this keeps just the lines
    // that start with the slot prefix, in the order they were logged.
    if (line.message.rfind("purchaseMeterId[", 0) == 0) slots.push_back(line.message);
  }
  EXPECT_EQ(slots, (std::vector<std::string>{"purchaseMeterId[]", "purchaseMeterId[]",
                                             "purchaseMeterId[42]", "purchaseMeterId[]",
                                             "purchaseMeterId[]"}));
  EXPECT_TRUE(log->ContainsText("GetUseSelfConsumption tag:1 Did:42 Pid:0206,"));
}

TEST_F(SelfConsumptionControlTest, AnAnalogControlLivesOnlyWhileTheModeIsAnalog) {
  Load("<selfConsumptionControl enabled=\"2\"/>");
  ASSERT_TRUE(control()->IsAnalogMode());
  // The shared pointer is held across the next load on purpose. While the old object lives, the
  // new one cannot be given the same address, so the comparison below is meaningful.
  const auto analog = control()->GetAnalogControl();
  ASSERT_NE(analog, nullptr);
  EXPECT_FLOAT_EQ(control()->GetCurrentOutputRate(), 0.0f);
  // A holder keeps the replaced control alive.
  Load("<selfConsumptionControl enabled=\"2\"/>");
  EXPECT_NE(control()->GetAnalogControl(), analog);
  // The replaced control can still be called: its holder does not depend on the control singleton
  // keeping it.
  EXPECT_EQ(analog->GetUprState(), 0);
  for (const char* block :
       {"<selfConsumptionControl enabled=\"1\"/>", "<selfConsumptionControl enabled=\"0\"/>"}) {
    SCOPED_TRACE(block);
    // Starts each pass from analog mode again, so that both ways out of it, to digital and to off,
    // are seen to drop the analog control.
    Load("<selfConsumptionControl enabled=\"2\"/>");
    ASSERT_NE(control()->GetAnalogControl(), nullptr);
    Load(block);
    EXPECT_EQ(control()->GetAnalogControl(), nullptr);
    EXPECT_FALSE(control()->IsAnalogMode());
  }
}

}  // namespace
}  // namespace velk
