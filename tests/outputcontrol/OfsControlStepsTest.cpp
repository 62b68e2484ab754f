// The control steps of fluctuation suppression: the battery split, the PV-PCS rate with its
// inhibition ratio, NOD counting with the combined power history, and the stop state. The
// decisions are read from the control's own state, its stores and its log lines.
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board/AngifWrapper.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "core/TimeUtil.h"
#include "core/XmlNode.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/LoggingManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/CombinedPowerHistoryDatabase.h"
#include "storage/NodCountDatabase.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"

#ifdef VELK_BOARD_SIM
#include "angif_sim.h"
#endif

namespace velk {
namespace {

namespace fs = std::filesystem;
using Block = XmlDataGeneralOutputFluctuationSuppression;
using Ofs = OutputFluctuationSuppressionControl;

// The node wraps the document's root element rather than the document, so the settings loader sees
// the logger element directly as its top node.
std::unique_ptr<XmlNode> Tree(const std::string& text) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

// Makes a new block for each call with only the enabled flag changed. Tests that need other limits
// change the returned block before handing it to Start.
std::shared_ptr<Block> EnabledBlock() {
  auto block = std::make_shared<Block>(XmlNode("outputFluctuationSuppression"));
  block->enabled_ = true;
  return block;
}

// The parse result is dereferenced unchecked, so the text must be a valid date-time. Whole seconds
// are scaled to microseconds, the unit the manual clock takes.
int64_t UtcMicros(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text)->EpochSeconds() * 1000000LL;
}

// A plant of 1000 kW of PCS capacity; the PV load capacity is solar / rated.
void LoadPlant(const std::string& rated, const std::string& solar) {
  // ASSERT_TRUE returns from this helper only, not from a test body that calls it. Called from
  // SetUp, a failure still keeps the test body from running. With rated 1000 and solar 1200 the PV
  // load capacity becomes 1.2.
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
      Tree("<logger serial=\"S\" loggerId=\"L\" plantId=\"P\"><general/><deviceList><pcsList>"
           "<pcs pcsName=\"P1\"><pcsGeneral><ratedOutput>" +
           rated + "</ratedOutput><solarBatteryPower>" + solar +
           "</solarBatteryPower></pcsGeneral></pcs></pcsList></deviceList></logger>")));
}

// Fixture around the process-wide control object. Because that object and its stores outlive a
// test, state is cleared on both sides of the test body. Time comes from a manual clock and files
// go below a test root, so ticks and dates are driven by hand.
class OfsStepsTest : public ::testing::Test {
 protected:
  // Logging is stopped before the control is reset, and the default plant is loaded last, after
  // the settings manager has been emptied. That plant has a PV load capacity of 1000 / 1000 = 1.
  void SetUp() override {
    LogFileOutput::SetStdoutEcho(false);
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
    NodCountDatabase::GetInstance()->ResetForTest();
    LoggingManager::GetInstance()->SetAnalogError(false);
    ofs_->StopLogging();
    ofs_->ResetForTest();
    ofs_->SetBatteryModeDriven(false);
    ofs_->SetConnectedSubDeviceNames({});
    LoadPlant("1000", "1000");
  }
  // The battery data file and the queued history rows are written out before the reset, while
  // root_ still exists, since members are destroyed only after TearDown. The null setting then
  // takes the test's block away from the control that lives on.
  void TearDown() override {
    ofs_->StopLogging();
    ofs_->WriteBattDataFile();
    ofs_->FlushCombinedPowerHistory();
    ofs_->ResetForTest();
    ofs_->ApplySystemSetting(nullptr);
    ofs_->SetConnectedSubDeviceNames({});
    ofs_->SetBatteryModeDriven(false);
    SystemSettingXmlManager::ResetForTest();
    LogFileOutput::SetStdoutEcho(true);
  }

  // The settings, the derived values of a start and an active control at `rate`.
  void Start(const std::vector<std::string>& batteries,
             std::shared_ptr<Block> block = EnabledBlock(), double rate = 100.0) {
    // The order matters: names and block are in place before ReadLoggerSetting and InitCalculation
    // derive values from them, and the control becomes active last. A test that changes a logger
    // setting must therefore do so before Start. StartLogging is not called here, so the steps run
    // only when a test calls them.
    ofs_->SetConnectedSubDeviceNames(batteries);
    ofs_->ApplySystemSetting(block);
    ofs_->ReadLoggerSetting();
    ofs_->InitCalculation();
    ofs_->UpdateSocAverage();
    ofs_->SetActiveControl(true, rate);
  }
  // Stands for one 100 ms timer period without waiting. The Poco timer is never started; it is
  // there only because the callback's signature asks for one.
  void Tick() {
    Poco::Timer timer;
    ofs_->OnTimer100ms(timer);
  }
  std::string StatePath() { return FileUtil::GetInstance()->GetOfsStatePath(); }

  // Members are initialised in declaration order, so the zone is set before clock_ parses its
  // start time. In the same way scoped_clock_ needs a finished clock_.
  test::ScopedTimeZone zone_{"UTC"};
  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(UtcMicros("2023-05-02 10:00:00"));
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  // Declared after root_, so the capture is destroyed before the directory tree it was opened
  // under.
  ScopedLogCapture log_;
  Ofs* ofs_ = Ofs::GetInstance();
};

// ---- Battery control ----

struct SplitCase {
  const char* name;
  int batteries;  // 2 or 3; SOC 30, 50 (, 70) in id order
  // Measured battery total in kW. Positive discharges, negative charges.
  double batt_kw;
  // 0 rounds the total to tenths of a kW and hands out the remainder. 1 rounds each share down and
  // gives one battery a further tenth.
  int switching;
  // Expected command in W for each battery id, in multiples of 100 because the split works in
  // tenths of a kW.
  std::map<std::string, double> want_w;
};
// googletest finds this overload by argument type and prints the case name in a failure message
// instead of the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that already derives from ::testing::Test.
// TestWithParam would bring in a second Test base.
class OfsSplitTest : public OfsStepsTest, public ::testing::WithParamInterface<SplitCase> {};

// One battery step with a known total. The ids are passed out of order, while the expected values
// depend on SOC: the extra tenth goes to the fullest battery when discharging and to the emptiest
// when charging.
TEST_P(OfsSplitTest, TotalIsSplitInTenthsOfAKilowattInSocOrder) {
  const SplitCase& c = GetParam();
  // Has to come before Start, which reads the logger settings into the control.
  LoggerSettingXmlManager::GetInstance()->SetValue(
      "OutputFluctuationSuppressionControlCalculationSwitching", std::to_string(c.switching));
  Start(c.batteries == 3 ? std::vector<std::string>{"0103", "0101", "0102"}
                         : std::vector<std::string>{"0102", "0101"});
  // SOC rises with the id, so 0101 is the emptiest battery and the last id used is the fullest.
  const double socs[] = {30.0, 50.0, 70.0};
  for (int i = 0; i < c.batteries; ++i) {
    const std::string id = "010" + std::to_string(i + 1);
    ofs_->SetDeviceData(id, "721035", socs[i], 0, "SOC");
    // The limits are in register units. With scale 1 a unit is a tenth of a kW, so 500 stands for
    // 50 kW and none of the table's shares reaches a limit.
    ofs_->SetBatteryMinMax(id, -500, 500, 1);
  }
  // The first step after an activation starts from the measured battery power with no error.
  ofs_->SetDeviceData("0101", "601237", c.batt_kw, 0, "p_batt");
  // Only 0101 has a measured power, so the sum over the batteries equals batt_kw of the case.
  ofs_->ProcControlChargeDischarge();

  const auto state = ofs_->GetControlState();
  EXPECT_NEAR(state.batt_w, c.batt_kw * 1000.0, 1e-6);
  EXPECT_EQ(state.eligible_count, c.batteries);
  ASSERT_EQ(state.bat_w.size(), c.want_w.size());
  for (const auto& want : c.want_w) {
    EXPECT_NEAR(state.bat_w.at(want.first), want.second, 1e-6) << want.first;
    // Scale 1: tenths of a kW, within the register limits.
    EXPECT_DOUBLE_EQ(state.device_values.at(want.first), std::round(want.second / 100.0))
        << want.first;
  }
  // 0 shows that the counter was restarted by a send. It stays at -1 when no command goes out, as
  // the test without an eligible battery shows.
  EXPECT_EQ(ofs_->GetAnalogCounters().after_send, 0);
  // A normal step leaves a retry count of 1, against 3 after a stop.
  EXPECT_EQ(ofs_->GetSendRetryCount(true), 1);
  EXPECT_TRUE(log_->ContainsText("SetBatteryLimitOn ["));
  // After the send the stored battery power is the commanded value, no longer the measured one: in
  // the first case 12340 W turns into 4100 W for 0101.
  EXPECT_DOUBLE_EQ(ofs_->GetMeasuredValues().batt_w.at("0101"), c.want_w.at("0101"));
}

// 12.36 kW is 123.6 tenths. Mode 0 rounds it to 124, which is 3 * 41 with 1 left over, so the
// fullest battery gets 42. 12.34 kW rounds to 123 and leaves nothing, but mode 1 floors 41.13 to
// 41 and still adds one, giving 124 in all. For two batteries 124 / 2 is 62 each. That total also
// lies inside the adjustment band, which adds 1 kW to the fullest: 72.
INSTANTIATE_TEST_SUITE_P(
    Table, OfsSplitTest,
    ::testing::Values(
        SplitCase{"RoundEven", 3, 12.34, 0, {{"0101", 4100}, {"0102", 4100}, {"0103", 4100}}},
        SplitCase{"RoundOneUpToHighestSoc",
                  3,
                  12.36,
                  0,
                  {{"0101", 4100}, {"0102", 4100}, {"0103", 4200}}},
        SplitCase{"FloorPlusOne", 3, 12.36, 1, {{"0101", 4100}, {"0102", 4100}, {"0103", 4200}}},
        SplitCase{"FloorSmallRemainderStillAddsOne",
                  3,
                  12.34,
                  1,
                  {{"0101", 4100}, {"0102", 4100}, {"0103", 4200}}},
        SplitCase{"RoundChargeLowestSocTakesMore",
                  3,
                  -12.36,
                  0,
                  {{"0101", -4200}, {"0102", -4100}, {"0103", -4100}}},
        SplitCase{"TwoBatteriesDischargeAdjustmentToHighestSoc",
                  2,
                  12.36,
                  0,
                  {{"0101", 6200}, {"0102", 7200}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Checks both sides of the lower edge for two batteries. 9.9 kW lies below the 10 kW threshold and
// logs no band line, while exactly 10 kW is inside, so the lower bound is inclusive.
TEST_F(OfsStepsTest, AdjustmentBandRunsFromTheThresholdToTheRatingLessTheAdjustment) {
  Start({"0101", "0102"});
  for (const char* id : {"0101", "0102"}) {
    ofs_->SetDeviceData(id, "721035", 50.0, 0, "SOC");
    ofs_->SetBatteryMinMax(id, -500, 500, 1);
  }
  ofs_->SetDeviceData("0101", "601237", 9.9, 0, "p_batt");
  ofs_->ProcControlChargeDischarge();
  EXPECT_FALSE(log_->ContainsText("CHG 21 battery threshold min:"));
  // Activating again makes the next step start afresh from the measured power. Otherwise the
  // second value would be reached through the control's own calculation and would not be exactly
  // 10 kW.
  ofs_->SetActiveControl(true, 100.0);
  ofs_->SetDeviceData("0101", "601237", 10.0, 0, "p_batt");
  ofs_->ProcControlChargeDischarge();
  EXPECT_TRUE(log_->ContainsText(
      "CHG 21 battery threshold min:10000.000000 <= bat:10000.000000 <= max:98000.000000"));
}

// Eligibility depends on the direction. A discharge leaves out batteries at the lower SOC limit, a
// charge those at the upper one, and a stopped battery is left out of both. The batteries that
// remain carry the whole total.
TEST_F(OfsStepsTest, ABatteryAtItsLowerLimitOrStoppedIsNotEligible) {
  Start({"0101", "0102", "0103"});
  ofs_->SetDeviceData("0101", "721035", 10.0, 0, "SOC");  // exactly ofsMinRate
  ofs_->SetDeviceData("0102", "721035", 40.0, 0, "SOC");
  ofs_->SetDeviceData("0103", "721035", 60.0, 0, "SOC");
  for (const char* id : {"0101", "0102", "0103"}) ofs_->SetBatteryMinMax(id, -500, 500, 1);
  // This status marks the battery as stopped. At 60 % SOC, 0103 would otherwise take part in the
  // discharge.
  ofs_->SetBatteryStatus("0103", "020100");
  ofs_->SetDeviceData("0101", "601237", 8.0, 0, "p_batt");
  ofs_->ProcControlChargeDischarge();
  auto state = ofs_->GetControlState();
  EXPECT_EQ(state.eligible, std::vector<std::string>{"0102"});
  // A battery that is left out still has an entry, with 0 W, so lookups by id work for the whole
  // list.
  EXPECT_DOUBLE_EQ(state.bat_w.at("0101"), 0.0);
  EXPECT_DOUBLE_EQ(state.bat_w.at("0102"), 8000.0);
  EXPECT_DOUBLE_EQ(state.bat_w.at("0103"), 0.0);

  // Charging: the limit is the upper one; a battery at it is left out.
  ofs_->SetActiveControl(true, 100.0);
  // 0102 now sits at 90 %, the upper limit, while 0101 at 10 % has room to charge. 0103 is still
  // stopped from the first half, so 0101 alone takes the -8 kW.
  ofs_->SetDeviceData("0102", "721035", 90.0, 0, "SOC");
  ofs_->SetDeviceData("0101", "601237", -8.0, 0, "p_batt");
  ofs_->ProcControlChargeDischarge();
  state = ofs_->GetControlState();
  EXPECT_EQ(state.eligible, std::vector<std::string>{"0101"});
  EXPECT_DOUBLE_EQ(state.bat_w.at("0101"), -8000.0);
}

// Commands are kept per battery id. A second Start with a shorter list has to drop the entries of
// the battery that went away, or later sends would still address it.
TEST_F(OfsStepsTest, ABatteryThatLeavesTheListGetsNoFurtherCommand) {
  Start({"0101", "0102"});
  for (const char* id : {"0101", "0102"}) {
    ofs_->SetDeviceData(id, "721035", 50.0, 0, "SOC");
    ofs_->SetBatteryMinMax(id, -500, 500, 1);
  }
  ofs_->SetDeviceData("0101", "601237", 4.0, 0, "p_batt");
  ofs_->ProcControlChargeDischarge();
  // Makes sure that both batteries had a command, so that the missing 0102 below is the effect of
  // the new list.
  ASSERT_EQ(ofs_->GetControlState().device_values.size(), 2u);
  // No reset comes between the two starts. The entry of 0101 survives the change of list.
  Start({"0101"});
  const auto state = ofs_->GetControlState();
  EXPECT_EQ(state.bat_w.count("0102"), 0u);
  EXPECT_EQ(state.device_values.count("0102"), 0u);
  EXPECT_EQ(state.device_values.count("0101"), 1u);
}

// Even with 5 kW to discharge, an empty eligible set ends the step before the send: no log line
// and a send counter still at -1.
TEST_F(OfsStepsTest, NoEligibleBatterySendsNothing) {
  Start({"0101"});
  ofs_->SetBatteryMinMax("0101", -500, 500, 1);
  ofs_->SetDeviceData("0101", "601237", 5.0, 0, "p_batt");  // SOC 0: nothing to discharge
  ofs_->ProcControlChargeDischarge();
  EXPECT_EQ(ofs_->GetControlState().eligible_count, 0);
  EXPECT_EQ(ofs_->GetAnalogCounters().after_send, -1);
  EXPECT_FALSE(log_->ContainsText("SetBatteryLimitOn ["));
}

// With all batteries stopped the step raises the threshold p_th instead of splitting power. It
// does so only once the renew time is over, hence the ticks before the call.
TEST_F(OfsStepsTest, AllStoppedRaisesTheThresholdByOneStep) {
  Start({"0101"});
  ofs_->SetBatteryStatus("0101", "020100");
  ASSERT_TRUE(ofs_->GetMeasuredValues().all_stop);
  // The renew time (5 ticks) has passed.
  for (int i = 0; i < 5; ++i) Tick();
  ofs_->ProcControlChargeDischarge();
  const auto state = ofs_->GetControlState();
  // The level is a factor, not a power. 1000000 W * 2 % / 60 is 333.33 W per second, times 0.5 s
  // is 166.67 W, and half of that gives the 83.33 W of p_th. The log line prints the factor itself
  // as its second term.
  EXPECT_DOUBLE_EQ(state.lev_cd, 0.5);
  // 0.5 * (1000000 W * 2 % / 60 * 0.5 s)
  EXPECT_NEAR(state.p_th, 83.3333333, 1e-6);
  EXPECT_TRUE(
      log_->ContainsText("CHG 20 p_th(t):83.333333 = p_th_old_:0.000000 + lev_cd_:0.500000"));
  // The tick counter starts again after the raise, so a further raise has to wait for another
  // renew time.
  EXPECT_EQ(ofs_->GetAnalogCounters().threshold_tick, 0);
}

// Runs the whole path from raw analog value to stop. Battery steps fall on ticks 5, 10 and 15, and
// the stop comes with the third one.
TEST_F(OfsStepsTest, OutputBelowItsLowerBoundWithPvGeneratingStopsAfterBatStopTime) {
  auto block = EnabledBlock();
  block->bat_stop_time_ = 1;  // 10 ticks
  Start({"0101"}, block);
  // The test itself feeds the 100 ms ticks along with their analog value, in place of the
  // control's own timer.
  ofs_->SetBatteryModeDriven(true);
  // Some PV power is needed, as the stop under test applies to a low output while PV is
  // generating.
  ofs_->SetDeviceData("0000", "601259", 1.0, 0, "p_pv");
  int ticks = 0;
  // Raw 800 is -100 W, below rev_CO (about -1 W); a battery step every 5 ticks adds 5.
  while (!ofs_->IsStopState() && ticks < 100) {
    // The limit of 100 ticks in the loop condition ends the test with a plain failure if the stop
    // does not come.
    ofs_->OnTimer100msWithAnalog(800);
    ++ticks;
  }
  EXPECT_EQ(ticks, 15);
  EXPECT_TRUE(fs::exists(StatePath()));
  EXPECT_TRUE(log_->ContainsText("[->08][->09]"));
}

// Runs the inactive case: the step is entered and logs its start line, but leaves before it takes
// over the measured 5 kW. The stop state is covered further down, in the test whose state file
// cannot be created.
TEST_F(OfsStepsTest, StopAndInactiveSkipTheStep) {
  Start({"0101"});
  ofs_->SetActiveControl(false, 0.0);
  ofs_->SetDeviceData("0101", "601237", 5.0, 0, "p_batt");
  ofs_->ProcControlChargeDischarge();
  EXPECT_DOUBLE_EQ(ofs_->GetControlState().batt_w, 0.0);
  EXPECT_TRUE(log_->ContainsText("Control charge discharge proc:"));
  EXPECT_FALSE(log_->ContainsText("CHG 21"));
}

// ---- PV-PCS rate and inhibition ratio ----

TEST_F(OfsStepsTest, MonthValueExtrapolatesThePeriodCount) {
  // Japan 2023-05-16: day 15 of the period that starts on 2023-05-01.
  clock_->SetWallMicros(UtcMicros("2023-05-16 01:00:00"));
  // Stored before the boot and start calls, so that the control finds the 400 events when it reads
  // its counters.
  NodCountDatabase::GetInstance()->SetNodCount(400, 400);
  ofs_->SetBootSetting();
  Start({"0101"});
  ofs_->StartLogging();  // the elapsed days (no analog input: no timers)
  ASSERT_EQ(ofs_->GetControlState().nod30_elapsed_days, 15);
  ASSERT_EQ(ofs_->GetControlState().nod_period_count, 400);
  ofs_->ProcControlPvPcs();
  EXPECT_TRUE(log_->ContainsText("NOD_month:100.000000 = (NOD_month:400"));
  EXPECT_DOUBLE_EQ(ofs_->GetControlState().inhibition_ratio, 20.0);  // the floor
}

// Counterpart of the test above: with no events counted the ratio stays at 100 and does not reduce
// the rate.
TEST_F(OfsStepsTest, NoCountsLeaveTheFullInhibitionRatio) {
  Start({"0101"});
  ofs_->ProcControlPvPcs();
  EXPECT_DOUBLE_EQ(ofs_->GetControlState().inhibition_ratio, 100.0);
}

struct IrradianceCase {
  const char* name;
  double irradiance;
  const char* line;  // the rate sent, as the D line shows it
};
void PrintTo(const IrradianceCase& c, std::ostream* os) { *os << c.name; }

// Each case loads its own plant in the body, replacing the 1000 / 1000 plant of SetUp before Start
// derives the capacity from it.
class OfsIrradianceTest : public OfsStepsTest,
                          public ::testing::WithParamInterface<IrradianceCase> {};

// The cap follows the irradiance and is scaled by the PV load capacity. For 800 the smaller of 80
// and 75 is taken, and 75 * 1.2 gives 90. Irradiance 0 gives 0.
TEST_P(OfsIrradianceTest, IrradianceCapsTheRate) {
  const IrradianceCase& c = GetParam();
  LoadPlant("1000", "1200");  // PV load capacity 1.2
  Start({"0101"});
  ofs_->SetDeviceData("0000", "401006", c.irradiance, 0, "irradiance");
  ofs_->ProcControlPvPcs();
  // The old value in the line is 100, the rate that Start set when it activated the control.
  EXPECT_TRUE(log_->Contains(kLogLevelD, "OFSCtrl", c.line)) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Table, OfsIrradianceTest,
                         ::testing::Values(IrradianceCase{"NoSunLimitsToZero", 0.0,
                                                          "pv-pcs ctrl val:0 old:100"},
                                           // expected min(80, 75) = 75, upper 1.2 * 75 = 90
                                           IrradianceCase{"Irradiance800GivesUpper90", 800.0,
                                                          "pv-pcs ctrl val:90 old:100"}),
                         [](const ::testing::TestParamInfo<IrradianceCase>& info) {
                           return std::string(info.param.name);
                         });

// Follows three commands through one NOD period. The rates of 80, 70 and 60 come from the
// irradiance alone, because the load capacity is 1.
TEST_F(OfsStepsTest, ARateDropSavesAReductionAndTheThirdCommandOfANodStepIsHeld) {
  Start({"0101"}, EnabledBlock(), 80.0);
  ofs_->SetDeviceData("0000", "401006", 850.0, 0, "irradiance");  // upper 80
  ofs_->ProcControlPvPcs();
  auto state = ofs_->GetControlState();
  // The rate starts at 80 and stays there, so no reduction is saved. The command still counts
  // towards the limit of two.
  EXPECT_DOUBLE_EQ(state.rate_old, 80.0);
  EXPECT_DOUBLE_EQ(state.saved_c, 0.0);

  ofs_->SetDeviceData("0000", "401006", 750.0, 0, "irradiance");  // upper 70
  ofs_->ProcControlPvPcs();
  state = ofs_->GetControlState();
  // rate_old holds the last rate that was sent. The 10 % drop from 80 to 70 is what the saved
  // power below is worked out from.
  EXPECT_DOUBLE_EQ(state.rate_old, 70.0);
  // 1000000 W * 10 % / 100 * 0.25
  EXPECT_DOUBLE_EQ(state.saved_c, 25000.0);
  EXPECT_EQ(state.pvpcs_command_count, 2);

  // The next battery step takes C once.
  log_->Clear();
  ofs_->SetDeviceData("0000", "401006", 650.0, 0, "irradiance");  // upper 60
  ofs_->ProcControlPvPcs();
  state = ofs_->GetControlState();
  // The held command shows in the difference between the two fields: rate has the newly calculated
  // 60, while rate_old stays at 70 because nothing was sent.
  EXPECT_DOUBLE_EQ(state.rate, 60.0);
  EXPECT_DOUBLE_EQ(state.rate_old, 70.0);
  EXPECT_FALSE(log_->ContainsText("pv-pcs ctrl val:"));
  EXPECT_FALSE(log_->ContainsText("SetPvPcsLimitOn rate:"));

  // A NOD step opens the next two commands.
  ofs_->ProcNodCountCalculation();
  ofs_->ProcControlPvPcs();
  EXPECT_TRUE(log_->Contains(kLogLevelD, "OFSCtrl", "pv-pcs ctrl val:60 old:70"));
}

// The zero rate for a plant with all batteries stopped takes precedence over the command limit.
// Two ordinary steps use the limit up first, and the cleared log proves that the zero comes from
// the third call.
TEST_F(OfsStepsTest, AllStoppedSendsZeroEvenPastTheCommandLimit) {
  Start({"0101"});
  ofs_->ProcControlPvPcs();
  ofs_->ProcControlPvPcs();
  // Another status value than in the tests above, also treated as stopped.
  ofs_->SetBatteryStatus("0101", "020102");
  log_->Clear();
  ofs_->ProcControlPvPcs();
  EXPECT_DOUBLE_EQ(ofs_->GetControlState().rate_old, 0.0);
  EXPECT_TRUE(log_->ContainsText("SetPvPcsLimitOn rate:0.000000"));
}

// The two steps are paced by meter receptions. An irradiance reply arms one rate step for the next
// co meter reception, and the NOD step runs on each second reception.
TEST_F(OfsStepsTest, CoMeterReceptionsRunThePvPcsStepWithIrradianceAndTheNodStepEverySecond) {
  Start({"0101"});
  ofs_->SetBootSetting();
  ofs_->OnIrrMeterReceived();
  // The first reception uses up the irradiance reply. The meter count is 1, so the NOD step is not
  // due yet.
  ofs_->OnCoMeterReceived();
  EXPECT_TRUE(log_->ContainsText("Control pv-pcs proc start."));
  EXPECT_FALSE(log_->ContainsText("Nod calc proc start."));
  log_->Clear();
  ofs_->OnCoMeterReceived();  // no irradiance reply since the last one
  EXPECT_FALSE(log_->ContainsText("Control pv-pcs proc start."));
  EXPECT_TRUE(log_->ContainsText("Nod calc proc start."));
  EXPECT_EQ(ofs_->GetControlState().meter_count, 2);
}

// ---- NOD counting and combined power history ----

struct WindowCase {
  const char* name;
  // Power of the second sample. The first is fixed at 500 kW, so the difference between the two is
  // the change that is judged.
  double max_kw;
  bool event;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// Uses the default way of counting, which judges the largest change within a window of samples,
// unlike the two-sample tests below that switch the count type.
class OfsWindowJudgeTest : public OfsStepsTest, public ::testing::WithParamInterface<WindowCase> {};

// Samples at 100 s and 160 s fall into the window that ends at 600 s. The change is taken against
// the 1000 kW plant: 530 - 500 = 30 kW is 3 % and counts, 15 kW is 1.5 % and does not.
TEST_P(OfsWindowJudgeTest, ChangeRateOverTheWindow) {
  const WindowCase& c = GetParam();
  Start({"0101"});
  ofs_->InitPCoHistory("test");  // uptime 0: due at 600
  clock_->AdvanceMillis(100000);
  ofs_->UpdateCombinedPowerDb("500000");
  clock_->AdvanceMillis(60000);
  ofs_->UpdateCombinedPowerDb(std::to_string(c.max_kw * 1000.0));
  // 100 + 60 + 440 brings the uptime to exactly 600 s, the due time, so this also shows that a
  // judgement runs at the due time and not only after it.
  clock_->AdvanceMillis(440000);
  ofs_->ProcNodCountCalculation();
  const auto state = ofs_->GetControlState();
  EXPECT_EQ(state.nod_day_count, c.event ? 1 : 0);
  // The next judgement is due 60 s later, with or without an event.
  EXPECT_EQ(state.nod_due_time, 660);
  if (c.event) {
    EXPECT_TRUE(log_->Contains(kLogLevelI, "OFSCtrl", "nod cnt up:1"));
    // The event reaches the database as well as the counter in memory.
    EXPECT_EQ(NodCountDatabase::GetInstance()->GetDayNodCount(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OfsWindowJudgeTest,
                         ::testing::Values(WindowCase{"Rate3IsAnEvent", 530.0, true},
                                           WindowCase{"Rate1Point5IsNone", 515.0, false},
                                           WindowCase{"ConstantIsNone", 500.0, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           return std::string(info.param.name);
                         });

struct TwoSampleCase {
  const char* name;
  // Second combined power sample. It is compared with the 500 kW taken one NOD step earlier.
  double p_co_kw;
  // Irradiance during the judgement. Below the configured threshold of 100 a change is not
  // counted.
  double flux;
  bool event;
};
void PrintTo(const TwoSampleCase& c, std::ostream* os) { *os << c.name; }

class OfsTwoSampleTest : public OfsStepsTest,
                         public ::testing::WithParamInterface<TwoSampleCase> {};

// With count type 0 a NOD step compares the present power with the one of the step before. 20 kW
// up or down counts, 1 kW does not, and 20 kW at an irradiance of 50 does not either.
TEST_P(OfsTwoSampleTest, ChangeBetweenTwoNodSteps) {
  const TwoSampleCase& c = GetParam();
  auto* settings = LoggerSettingXmlManager::GetInstance();
  // Both values are set before Start, which is where the control reads them.
  settings->SetValue("OutputFluctuationSuppressionCountTypeNOD", "0");
  settings->SetValue("OutputFluctuationSuppressionRadThreshold", "100");
  Start({"0101"});
  ofs_->SetDeviceData("0000", "401006", c.flux, 0, "irradiance");
  // The previous sample, taken while inactive (no judgement).
  ofs_->SetActiveControl(false, 0.0);
  // The inactive step only records 500 kW as the previous sample. Without it the judged change
  // would start from the reset value.
  ofs_->SetDeviceData("0000", "601260", 500.0, 0, "p_co");
  ofs_->ProcNodCountCalculation();
  ofs_->SetActiveControl(true, 100.0);
  ofs_->SetDeviceData("0000", "601260", c.p_co_kw, 0, "p_co");
  ofs_->ProcNodCountCalculation();
  EXPECT_EQ(ofs_->GetControlState().nod_day_count, c.event ? 1 : 0);
  // The present sample becomes the previous one whether or not an event was counted, so a change
  // is judged against the last step only.
  EXPECT_DOUBLE_EQ(ofs_->GetMeasuredValues().p_co_old, c.p_co_kw * 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Table, OfsTwoSampleTest,
                         ::testing::Values(TwoSampleCase{"RiseOf12", 520.0, 500.0, true},
                                           TwoSampleCase{"FallOf12", 480.0, 500.0, true},
                                           TwoSampleCase{"Below2IsNone", 501.0, 500.0, false},
                                           TwoSampleCase{"BelowRadThresholdIsNone", 520.0, 50.0,
                                                         false}),
                         [](const ::testing::TestParamInfo<TwoSampleCase>& info) {
                           return std::string(info.param.name);
                         });

// After a failed reception the previous sample is not usable. The jump to 900 kW would count as an
// event, but the judgement is skipped and logged.
TEST_F(OfsStepsTest, ASilentMeterSkipsTheTwoSampleJudgement) {
  LoggerSettingXmlManager::GetInstance()->SetValue("OutputFluctuationSuppressionCountTypeNOD", "0");
  Start({"0101"});
  // The failure comes first and the new request after it, which makes the failed reception the
  // previous one for the NOD step.
  ofs_->CountCoMeterFailure();
  ofs_->CountCoMeterRequest();
  ofs_->SetDeviceData("0000", "601260", 900.0, 0, "p_co");
  ofs_->ProcNodCountCalculation();
  EXPECT_TRUE(log_->ContainsText("previous co meter equipment communication failure."));
  EXPECT_EQ(ofs_->GetControlState().nod_day_count, 0);
}

struct ControlTimeCase {
  const char* time;
  bool inside;
};

// The window is half open, from 08:00:00 up to but not including 18:00:00, with the hours that an
// unchanged block supplies.
TEST_F(OfsStepsTest, ControlWindowIncludesItsStartAndExcludesItsEnd) {
  Start({"0101"});
  const std::vector<ControlTimeCase> cases = {{"2023-05-02 07:59:59", false},
                                              {"2023-05-02 08:00:00", true},
                                              {"2023-05-02 17:59:59", true},
                                              {"2023-05-02 18:00:00", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ofs_->IsControlTime(*TimeStamp::CreateFromDateTimeString(c.time)), c.inside)
        << c.time;
  }
}

// Follows samples into two places that differ: the history table takes what came, including empty
// and non-finite values, while the judgement window takes finite numbers only.
TEST_F(OfsStepsTest, SamplesOutsideTheWindowAreNotKeptAndRowsAreFlushedEachSecond) {
  Start({"0101"});
  // 18:00:00 is the first second outside the window, so this sample shows up in neither place. The
  // clock is then set back by ten seconds for the samples that are kept.
  clock_->SetWallMicros(UtcMicros("2023-05-02 18:00:00"));
  ofs_->UpdateCombinedPowerDb("100.000000");
  clock_->SetWallMicros(UtcMicros("2023-05-02 17:59:50"));
  ofs_->UpdateCombinedPowerDb("200.000000");
  // The meter failed at the NOD cadence: an empty value.
  ofs_->CountCoMeterFailure();
  // The empty row becomes due with the second failure, in step with a NOD step on each second
  // meter reception.
  ofs_->UpdateCombinedPowerDbIfDue();  // one failure: not due yet
  ofs_->CountCoMeterFailure();
  clock_->AdvanceMillis(1000);
  ofs_->UpdateCombinedPowerDbIfDue();
  // Not a finite number: stored as it came, kept out of the window.
  clock_->AdvanceMillis(1000);
  ofs_->UpdateCombinedPowerDb("inf");
  ofs_->FlushCombinedPowerHistory();
  const std::string path = CombinedPowerHistoryDatabase::GetInstance()->GetFilePath();
  // In SQLite, joining text with NULL gives NULL, so the entry ending in an equals sign proves
  // that an empty text was stored. The 200.0 shows a value held as a real number, while inf stays
  // text.
  EXPECT_EQ(
      test::SqliteProbe::Column(
          path, "SELECT time||'='||CAST(value AS TEXT) FROM combined_power_history ORDER BY time"),
      (std::vector<std::string>{"2023-05-02 17:59:50=200.0",
                                "2023-05-02 17:59:51=", "2023-05-02 17:59:52=inf"}));
  // Of the three rows only the 200 kW sample is in the window.
  EXPECT_EQ(ofs_->GetControlState().nod_window.size(), 1u);
  // Flushed once: nothing is written twice.
  ofs_->FlushCombinedPowerHistory();
  EXPECT_EQ(test::SqliteProbe::Int(path, "SELECT count(*) FROM combined_power_history"), 3);
}

// The first judgement waits for a full period of 600 s after the history was set up, later ones
// follow in steps of 60 s.
TEST_F(OfsStepsTest, JudgementsFollowTheWindowPeriodThenItsStep) {
  Start({"0101"});
  clock_->SetWallMicros(UtcMicros("2023-05-02 10:00:00"));
  // Brings the uptime to exactly 1000 s from whatever it was, so the due times are round numbers:
  // 1000 + 600 = 1600, then 1660 and 1720. The next, 1780, lies beyond the loop.
  clock_->AdvanceMillis(1000000 - TimeUtil::GetUptimeSeconds() * 1000);
  ASSERT_EQ(TimeUtil::GetUptimeSeconds(), 1000);
  ofs_->InitPCoHistory("test");
  std::vector<int64_t> judged;
  for (int64_t t = 1000; t <= 1750; t += 10) {
    ofs_->UpdateCombinedPowerDb("400000.000000");
    // Read before the step, since a changed due time is the sign that a judgement took place.
    const int64_t due = ofs_->GetControlState().nod_due_time;
    ofs_->ProcNodCountCalculation();
    const auto state = ofs_->GetControlState();
    if (state.nod_due_time != due) {
      judged.push_back(t);
      // Samples older than the new due time minus the period are gone.
      EXPECT_GE(state.nod_window.begin()->first, state.nod_due_time - 600) << t;
    }
    clock_->AdvanceMillis(10000);
  }
  EXPECT_EQ(judged, (std::vector<int64_t>{1600, 1660, 1720}));
}

// A single sample gives no minimum and maximum to compare. The judgement is given up with two
// warnings, but the due time still moves on to 660, so the shortage is not reported again at the
// very next step.
TEST_F(OfsStepsTest, AShortWindowIsJudgedAsAShortage) {
  Start({"0101"});
  ofs_->InitPCoHistory("test");
  ofs_->UpdateCombinedPowerDb("1.0");
  clock_->AdvanceMillis(600000);
  ofs_->ProcNodCountCalculation();
  EXPECT_TRUE(log_->Contains(kLogLevelW, "OFSCtrl", "GetMinMaxPCo failed. num:1"));
  EXPECT_TRUE(log_->Contains(kLogLevelW, "OFSCtrl", "ProcNodCountCalculation shortage of data."));
  EXPECT_EQ(ofs_->GetControlState().nod_due_time, 660);
}

// The stop follows directly from the NOD step that reaches the limit, with no timer involved.
TEST_F(OfsStepsTest, ReachingNodMaxStopsAtOnceAndCreatesTheStateFile) {
  LoggerSettingXmlManager::GetInstance()->SetValue("OutputFluctuationSuppressionCountTypeNOD", "0");
  auto block = EnabledBlock();
  // Two events are allowed, so both steps of the loop must count. Each sample is 100 kW above the
  // one before, 10 % of the plant.
  block->nod_max_ = 2;
  Start({"0101"}, block);
  double kw = 500.0;
  for (int i = 0; i < 2; ++i) {
    // Checked at the top of the loop, so it also proves that one event alone does not stop the
    // plant.
    EXPECT_FALSE(ofs_->IsStopState());
    kw += 100.0;
    ofs_->SetDeviceData("0000", "601260", kw, 0, "p_co");
    ofs_->ProcNodCountCalculation();
  }
  EXPECT_TRUE(ofs_->IsStopState());
  EXPECT_TRUE(fs::exists(StatePath()));
  // Stop commands are set up with a retry count of 3 instead of the 1 of a normal step.
  EXPECT_EQ(ofs_->GetSendRetryCount(false), 3);
  EXPECT_TRUE(log_->ContainsText("StopPvPcs "));
  EXPECT_TRUE(log_->ContainsText("StopBattery "));
}

// ---- Stop state and recovery ----

TEST_F(OfsStepsTest, LimitBehaviourStopsWithZerosAndRecoversWithoutCommands) {
  auto block = EnabledBlock();
  block->pvpcs_behavior_ = true;
  block->battery_behavior_ = true;
  Start({"0102", "0101"}, block);
  ofs_->StopPvPcsBattery();
  auto state = ofs_->GetControlState();
  EXPECT_TRUE(state.stop_state);
  EXPECT_DOUBLE_EQ(state.rate, 0.0);
  // The stop overwrites the commands of all connected batteries with 0, although no battery step
  // had run before it.
  EXPECT_EQ(state.device_values, (std::map<std::string, double>{{"0101", 0.0}, {"0102", 0.0}}));
  EXPECT_EQ(state.battery_retry_count, 3);
  EXPECT_TRUE(log_->ContainsText("SetPvPcsLimitOn rate:0.000000"));
  EXPECT_TRUE(log_->ContainsText("SetBatteryLimitOn [0101:0.000000,0102:0.000000,]"));
  EXPECT_FALSE(log_->ContainsText("StopPvPcs ") || log_->ContainsText("StopBattery "));
  EXPECT_TRUE(fs::exists(StatePath()));

  // The file is removed before the recovery is requested: its deletion is what signals that the
  // plant may start again.
  fs::remove(StatePath());
  log_->Clear();
  ofs_->RecoverRequestPvpcsBattery();
  state = ofs_->GetControlState();
  EXPECT_FALSE(state.stop_state);
  // Both retry counts fall back from 3 to 1, the value for normal sending.
  EXPECT_EQ(state.pvpcs_retry_count, 1);
  EXPECT_EQ(state.battery_retry_count, 1);
  EXPECT_TRUE(log_->ContainsText("pvpcs no send recover command."));
  EXPECT_TRUE(log_->ContainsText("battery no send recover command."));
  EXPECT_FALSE(log_->ContainsText("RestartPvPcs ") || log_->ContainsText("RestartBattery "));
}

// Same sequence with the behaviour flags left unset: the stop uses stop commands, so the recovery
// has to send restart commands for both sides.
TEST_F(OfsStepsTest, StopBehaviourSendsStopAndRestartCommands) {
  Start({"0101"});
  ofs_->SetBatteryMinMax("0101", -500, 500, 1);
  ofs_->SetDeviceData("0101", "721035", 50.0, 0, "SOC");
  ofs_->SetDeviceData("0101", "601237", 5.0, 0, "p_batt");
  ofs_->ProcControlChargeDischarge();
  // 5 kW is the threshold of one battery: the discharge adjustment adds 1 kW.
  ASSERT_DOUBLE_EQ(ofs_->GetMeasuredValues().batt_w.at("0101"), 6000.0);
  ofs_->StopPvPcsBattery();
  EXPECT_TRUE(log_->ContainsText("StopPvPcs "));
  EXPECT_TRUE(log_->ContainsText("StopBattery "));
  fs::remove(StatePath());
  ofs_->RecoverRequestPvpcsBattery();
  EXPECT_TRUE(log_->ContainsText("pvpcs send recover command.[0%->restart]"));
  EXPECT_TRUE(log_->ContainsText("RestartPvPcs "));
  EXPECT_TRUE(log_->ContainsText("RestartBattery "));
  // The restart does not bring back the earlier power. Rate and battery value remain 0 until a
  // later step calculates new ones.
  EXPECT_DOUBLE_EQ(ofs_->GetControlState().rate, 0.0);
  EXPECT_DOUBLE_EQ(ofs_->GetMeasuredValues().batt_w.at("0101"), 0.0);
  // The file content shows that the 6000 W from before the stop does not reach the saved battery
  // data.
  ofs_->WriteBattDataFile();
  EXPECT_EQ(test::LogTestRoot::Read(FileUtil::GetInstance()->GetOfsBattDataPath()), "0.000000\n");
}

// Recovery depends on a stop that the control made itself. The file is seen while it exists, but
// looking at it sets no stop state, so its deletion leads to no restart commands.
TEST_F(OfsStepsTest, AHandMadeStateFileDeletedWhileRunningMakesNoRecovery) {
  Start({"0101"});
  ASSERT_TRUE(FileUtil::CreateFile(StatePath()));
  EXPECT_TRUE(ofs_->IsStopStateFileExist());
  fs::remove(StatePath());
  EXPECT_FALSE(ofs_->IsStopStateFileExist());
  ofs_->RecoverRequestPvpcsBattery();
  EXPECT_FALSE(log_->ContainsText("recover command"));
  EXPECT_FALSE(log_->ContainsText("RestartPvPcs ") || log_->ContainsText("RestartBattery "));
}

// The check asks only whether something exists at the path, not what kind of entry it is. A
// directory there therefore sets the stop state like a file would.
TEST_F(OfsStepsTest, AStatePathThatIsADirectoryCountsAsPresent) {
  Start({"0101"});
  fs::create_directories(StatePath());
  EXPECT_TRUE(ofs_->IsStopStateFileExist());
  EXPECT_TRUE(ofs_->IsExistSetStopState());
  EXPECT_TRUE(log_->ContainsText(" is exist:1"));
  EXPECT_TRUE(log_->ContainsText("Is exist set stop state:1"));
}

// If the state file cannot be written, the stop is held in memory. The two queries differ on
// purpose: the stop state is true while the file-made flag is false, so a missing file is not
// taken for a deletion.
TEST_F(OfsStepsTest, AStateFileThatCannotBeCreatedStillStopsUntilLoggingRestarts) {
  Start({"0101"});
  // The function directory is a plain file: nothing can be created below it.
  const std::string dir = FileUtil::GetInstance()->GetOfsFunctionDir();
  fs::remove_all(dir);
  // WriteFile takes a path below the test root, so the root prefix is stripped first. A plain file
  // in place of the directory makes the creation of anything below it fail.
  root_.root().WriteFile(RootPath::Strip(dir), "not a directory");
  ofs_->StopPvPcsBattery();
  EXPECT_TRUE(ofs_->IsStopState());
  // Without a file there is nothing whose deletion could recover the plant.
  EXPECT_FALSE(ofs_->IsStopStateFileMade());
  EXPECT_TRUE(log_->Contains(
      kLogLevelE, "OFSCtrl",
      "[/var/local/kestahome/function/output_fluctuation_suppression/state] not created. stop "
      "state kept in memory until logging restarts."));
  // The control stays stopped: no battery step, no judgement.
  ofs_->SetDeviceData("0101", "601237", 5.0, 0, "p_batt");
  // Although 5 kW is measured, the step leaves the battery power at 0, so the stop held in memory
  // works like one with a file.
  ofs_->ProcControlChargeDischarge();
  EXPECT_DOUBLE_EQ(ofs_->GetControlState().batt_w, 0.0);
  // The next start of logging finds no file and ends the stop.
  EXPECT_FALSE(ofs_->IsExistSetStopState());
  EXPECT_TRUE(log_->ContainsText("IsExistSetStopState init next:"));
  // Clears the blocking entry before TearDown does its own file writing.
  fs::remove(dir);
}

// The command path leads to the same state as an ordinary stop. Repeating it with the file present
// is harmless: the state stays set and only the log line appears again.
TEST_F(OfsStepsTest, CreateStopStateFileByCommandSetsTheStopState) {
  Start({"0101"});
  ofs_->CreateStopStateFile();
  EXPECT_TRUE(ofs_->IsStopState());
  EXPECT_TRUE(fs::exists(StatePath()));
  // Again with the file present.
  ofs_->CreateStopStateFile();
  EXPECT_TRUE(ofs_->IsStopState());
  EXPECT_EQ(
      log_->Count("create file:/var/local/kestahome/function/output_fluctuation_suppression/state"),
      2u);
  // The stop stands on the file until the recovery.
  EXPECT_TRUE(ofs_->IsStopStateFileMade());
  // Deleting the file alone changes nothing in memory. The recovery call ends the stop and also
  // clears the file-made flag.
  fs::remove(StatePath());
  ofs_->RecoverRequestPvpcsBattery();
  EXPECT_FALSE(ofs_->IsStopState());
  EXPECT_FALSE(ofs_->IsStopStateFileMade());
}

#ifdef VELK_BOARD_SIM

// A stop has to survive a restart of logging. The file is created by hand before StartLogging,
// which finds it, sets the stop state and sends the stop commands again.
TEST_F(OfsStepsTest, AStartWithTheStateFilePresentStopsAgain) {
  AngifWrapper::GetInstance()->ResetForTest();
  angif_sim_reset();
  angif_sim_set_value(2400);
  // StartLogging needs a running analog input to succeed, so the simulated one is given a value
  // and started first.
  ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
  Start({"0101"});
  ASSERT_TRUE(FileUtil::CreateFile(StatePath()));
  ofs_->SetBatteryModeDriven(true);  // no timers of its own
  EXPECT_TRUE(ofs_->StartLogging());
  EXPECT_TRUE(ofs_->IsStopState());
  EXPECT_TRUE(log_->ContainsText("stop pvpcs, battery."));
  EXPECT_TRUE(log_->ContainsText("StopPvPcs "));
  // Both the wrapper and the simulation are reset, because they outlive the test and the other
  // tests count on having no analog input.
  AngifWrapper::GetInstance()->ResetForTest();
  angif_sim_reset();
}

#endif  // VELK_BOARD_SIM

}  // namespace
}  // namespace velk
