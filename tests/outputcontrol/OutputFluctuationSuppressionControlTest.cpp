/*
 * Exercises the output fluctuation suppression control from settings through to measured values
 * and control ticks. The control is one process-wide instance, so fixtures put it and the other
 * shared managers back to a known state around a test. A typical test applies a settings block,
 * reads the logger settings, initialises the calculation, feeds device or analog values, and then
 * compares snapshots, log lines and written files. The derivation of figures is also tested alone
 * through static functions that need no instance. The analog tests build only with the simulated
 * board, and most of them call the 100 ms callback by hand so that tick counts are exact.
 */
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board/AngifWrapper.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/LoggingManager.h"
#include "settings/LoggerSettingXmlManager.h"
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

using Block = XmlDataGeneralOutputFluctuationSuppression;
using Ofs = OutputFluctuationSuppressionControl;

// Parses the text and wraps its root element. The parser and the document reference are local, so
// the caller is left with just the node tree.
std::unique_ptr<XmlNode> Tree(const std::string& text) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

// A block that enables suppression, with the defaults unless the caller changes them.
std::shared_ptr<Block> EnabledBlock() {
  // The node has no children, so fields other than the enable flag keep what the block takes for
  // missing elements. Tests then override single fields before applying it.
  auto block = std::make_shared<Block>(XmlNode("outputFluctuationSuppression"));
  block->enabled_ = true;
  return block;
}

// Stands in for the daemon's services and keeps the mode bits the control asks to disable, in call
// order.
class RecordingServices : public DaemonServices {
 public:
  void DisableFuncMode(int bit) override { disabled.push_back(bit); }
  std::vector<int> disabled;
};

// Base fixture for tests on the shared control instance. Since that instance outlives a test,
// whatever a test sets on it is undone here, or it would carry over into the next one.
class OfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFileOutput::SetStdoutEcho(false);
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
    // The address of a fixture member is installed, so TearDown has to install null before the
    // fixture is destroyed.
    DaemonServices::Install(&services_);
    LoggingManager::GetInstance()->SetAnalogError(false);
    // The timers are stopped before the reset, so that no running tick works on state while it is
    // being cleared.
    ofs_->StopLogging();
    ofs_->ResetForTest();
    ofs_->SetBatteryModeDriven(false);
    ofs_->SetActiveControl(true, 100.0);
    ofs_->SetConnectedSubDeviceNames({});
  }
  void TearDown() override {
    ofs_->StopLogging();
    // This comes after the timers have stopped and while root_ still exists, so a pending write
    // ends up in the temporary root and not in a later test's.
    ofs_->WriteBattDataFile();  // drops whatever is pending
    ofs_->ApplySystemSetting(nullptr);
    ofs_->SetConnectedSubDeviceNames({});
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
    LoggingManager::GetInstance()->SetAnalogError(false);
    LogFileOutput::SetStdoutEcho(true);
  }

  // Applies the block and the logger settings and runs the derived values of a start.
  void Apply(const std::shared_ptr<Block>& block) {
    // The order matters. The battery threshold is capped by the rated output in the block, so the
    // block has to be in place before the logger settings are read, and the last step builds on
    // both.
    ofs_->ApplySystemSetting(block);
    ofs_->ReadLoggerSetting();
    ofs_->InitCalculation();
  }

  // Declared first, so it is built before the other members and destroyed after them. The file
  // root is therefore in place for the whole life of the log capture and the services.
  test::LogTestRoot root_;
  ScopedLogCapture log_;
  RecordingServices services_;
  Ofs* ofs_ = Ofs::GetInstance();
};

// ---- Settings and derived values ----

struct IntervalCase {
  // The first two strings are the configured periods in seconds, the want values are the periods
  // in force after checking. A divisor is the number of base intervals in a period, the base being
  // the shorter period. With 5 and 10 the base is 5 s, giving divisors 1 and 2 and two PV-PCS
  // commands per NOD period; with 10 and 5 the divisors are 2 and 1, and the command count stays
  // at 1.
  const char* name;
  std::string pvpcs;
  std::string nod;
  int want_pvpcs;
  int want_nod;
  int pvpcs_divisor;
  int nod_divisor;
  int commands_per_nod;
};
// Found by googletest through the namespace of the argument. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

// Not built on OfsTest, because the logger settings differ per case and are handed to the test
// root when it is constructed, which the test body does itself.
class OfsIntervalTest : public ::testing::TestWithParam<IntervalCase> {
 protected:
  void SetUp() override { LogFileOutput::SetStdoutEcho(false); }
  void TearDown() override {
    Ofs::GetInstance()->ApplySystemSetting(nullptr);
    LogFileOutput::SetStdoutEcho(true);
  }
};

// Periods are kept when one divides the other. 4 and 6 do not, so both are replaced, giving 5 and
// 10, and not just the one that does not fit.
TEST_P(OfsIntervalTest, IntervalsAndDivisors) {
  const IntervalCase& c = GetParam();
  test::LogTestRoot root({{"OutputFluctuationSuppressionTimeCalculatePvPcs", c.pvpcs},
                          {"OutputFluctuationSuppressionTimeCalculateNOD", c.nod}});
  RecordingServices services;
  DaemonServices::Install(&services);
  Ofs* ofs = Ofs::GetInstance();
  ofs->ApplySystemSetting(EnabledBlock());
  // The periods and divisors are complete after this step; InitCalculation is not needed for them.
  ofs->ReadLoggerSetting();
  const Ofs::Calculation calc = ofs->GetCalculation();
  EXPECT_EQ(calc.time_calculate_pvpcs, c.want_pvpcs);
  EXPECT_EQ(calc.time_calculate_nod, c.want_nod);
  EXPECT_EQ(calc.pvpcs_divisor, c.pvpcs_divisor);
  EXPECT_EQ(calc.nod_divisor, c.nod_divisor);
  EXPECT_EQ(calc.pvpcs_commands_per_nod, c.commands_per_nod);
  // The calculation runs at the shorter of the two periods, so 10 s and 5 s give 5000 ms.
  EXPECT_EQ(ofs->GetCalculateIntervalMs(), std::min(c.want_pvpcs, c.want_nod) * 1000);
  // The services object lives in this function while TearDown still calls the control afterwards,
  // so the pointer is cleared here. The checks above are EXPECT and do not return early, so this
  // line is reached after a mismatch too.
  DaemonServices::Install(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OfsIntervalTest,
    ::testing::Values(IntervalCase{"NeitherDividesResetsToDefaults", "4", "6", 5, 10, 1, 2, 2},
                      IntervalCase{"PvPcsSlowerThanNod", "10", "5", 10, 5, 2, 1, 1},
                      IntervalCase{"Defaults", "5", "10", 5, 10, 1, 2, 2},
                      IntervalCase{"Equal", "3", "3", 3, 3, 1, 1, 1}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) {
      // The case name becomes part of the test name, so it may hold only letters, digits and
      // underscores and has to be unique in its table.
      return std::string(info.param.name);
    });

// The default rated output of one battery is 50 kW, so a threshold of 80 kW is held as 50000 W,
// while the 1.5 kW adjustment lies below the cap and becomes 1500 W. The logged figure is the
// capped one, still in kW.
TEST_F(OfsTest, BatteryThresholdIsCappedAtOneBatteryAndHeldInWatts) {
  LoggerSettingXmlManager::GetInstance()->SetValue("OutputFluctuationSuppressionBatteryThresholdKw",
                                                   "80");
  LoggerSettingXmlManager::GetInstance()->SetValue(
      "OutputFluctuationSuppressionBatteryAdjustmentKw", "1.5");
  Apply(EnabledBlock());
  const auto calc = ofs_->GetCalculation();
  EXPECT_DOUBLE_EQ(calc.battery_threshold_w, 50000.0);
  EXPECT_DOUBLE_EQ(calc.battery_adjustment_w, 1500.0);
  EXPECT_TRUE(log_->Contains(kLogLevelI, "OFSCtrl",
                             "OutputFluctuationSuppressionBatteryThresholdKw [50.000000]"));
}

// Inputs are the control window and the yearly limit figure nod_max; results are the window length
// in hours and the three coefficients. For 8:00 to 18:00 and 700, k_hour is 80 / (700 / 30 / 10 x
// 0.95), about 36.09, k_day is 80 / (700 / 30), about 3.43, and k_month is 80 / (700 x 2), about
// 0.057.
struct WindowCase {
  const char* name;
  int start_hour, start_minute, end_hour, end_minute, nod_max;
  double delta, k_hour, k_day, k_month;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter interface and not TestWithParam, which derives from the googletest base
// class itself and would bring that base in twice next to OfsTest.
class OfsWindowTest : public OfsTest, public ::testing::WithParamInterface<WindowCase> {};

// A divisor of zero is replaced by a coefficient of 100. An empty window does this to k_hour
// alone, since the other two do not use the window length; a nod_max of 0 does it to all three. A
// window whose end lies before its start, such as 18:00 to 8:00, counts as 0 hours and does not
// wrap past midnight.
TEST_P(OfsWindowTest, WindowHoursAndInhibitionCoefficients) {
  const WindowCase& c = GetParam();
  auto block = EnabledBlock();
  block->start_hour_ = c.start_hour;
  block->start_minute_ = c.start_minute;
  block->end_hour_ = c.end_hour;
  block->end_minute_ = c.end_minute;
  block->nod_max_ = c.nod_max;
  Apply(block);
  const auto calc = ofs_->GetCalculation();
  EXPECT_DOUBLE_EQ(calc.delta_ofs_hour, c.delta);
  // The coefficients come from chained divisions, so they are compared with a tolerance and not
  // bit for bit.
  EXPECT_NEAR(calc.k_hour, c.k_hour, 1e-9);
  EXPECT_NEAR(calc.k_day, c.k_day, 1e-9);
  EXPECT_NEAR(calc.k_month, c.k_month, 1e-9);
}

// Defaults: inhibition 100 - 20 = 80, margins 0.95 / 1.00 / 2.00.
INSTANTIATE_TEST_SUITE_P(
    Table, OfsWindowTest,
    ::testing::Values(WindowCase{"DayWindow", 8, 0, 18, 0, 700, 10.0,
                                 80.0 / (700 / 30.0 / 10.0 * 0.95), 80.0 / (700 / 30.0),
                                 80.0 / 1400.0},
                      WindowCase{"NightWindowClampsToZero", 18, 0, 8, 0, 700, 0.0, 100.0,
                                 80.0 / (700 / 30.0), 80.0 / 1400.0},
                      WindowCase{"UnderOneHourIsZero", 8, 0, 8, 59, 700, 0.0, 100.0,
                                 80.0 / (700 / 30.0), 80.0 / 1400.0},
                      WindowCase{"NodMaxZero", 8, 0, 18, 0, 0, 10.0, 100.0, 100.0, 100.0}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// Unit 1 means the range is given in kilowatts, so the default -100 to 1000 becomes -100000 to
// 1000000 W. The slope spreads that span over the 3200 raw steps from 800 to 4000: 1100000 / 3200
// = 343.75 W per step. The intercept is the power at raw 800.
TEST_F(OfsTest, AnalogRangeInKilowattsGivesWattsAndSlope) {
  auto block = EnabledBlock();
  block->analog_power_value_unit_ = 1;
  Apply(block);
  const auto calc = ofs_->GetCalculation();
  EXPECT_EQ(calc.analog_power_min_w, -100000);
  EXPECT_EQ(calc.analog_power_max_w, 1000000);
  EXPECT_DOUBLE_EQ(calc.slope, 343.75);
  EXPECT_DOUBLE_EQ(calc.intercept, -100000.0);
  // Counted in 100 ms ticks, so 600 ticks are 60 s.
  EXPECT_EQ(calc.limit_over_ticks, 600);
  EXPECT_TRUE(log_->Contains(kLogLevelV, "OFSCtrl",
                             "analog meter slope:343.750000, intercept:-100000.000000"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "OFSCtrl", "power value meter max:1000000, min:-100000"));
}

// The derivation alone, from the settings block, the logger values and the plant figures.
struct DeriveCase {
  const char* name;
  // Changes the default inputs in place, so a case states just what differs from the defaults.
  std::function<void(Block*, Ofs::Tuning*, Ofs::PlantFigures*)> inputs;
  int pvpcs, nod;
  int64_t battery_rated_w, total_battery_rated_w;
  double threshold_w, adjustment_w, total_pcs_battery;
  int64_t analog_min_w, analog_max_w;
  double slope, rev_co, max_pv_up;
  int bat_send_after_ticks;
  double renew_ticks;
};
void PrintTo(const DeriveCase& c, std::ostream* os) { *os << c.name; }

class OfsDeriveTest : public ::testing::TestWithParam<DeriveCase> {};

// Calls the static derivation with local inputs and leaves the shared instance alone, so this
// fixture needs no reset.
TEST_P(OfsDeriveTest, FiguresFollowFromTheSettingsAlone) {
  const DeriveCase& c = GetParam();
  Block system{XmlNode(kGeneralControlBlockOutputFluctuationSuppression)};
  Ofs::Tuning tuning;
  Ofs::PlantFigures plant;
  // Baseline plant of 100 kW and two batteries. It is set before the case's own changes so that a
  // case can override it.
  plant.pcs_capacity_w = 100000.0;
  plant.battery_count = 2;
  c.inputs(&system, &tuning, &plant);
  const Ofs::Calculation calc = Ofs::DeriveCalculation(system, tuning, plant);
  EXPECT_EQ(calc.time_calculate_pvpcs, c.pvpcs);
  EXPECT_EQ(calc.time_calculate_nod, c.nod);
  EXPECT_EQ(calc.battery_rated_output_w, c.battery_rated_w);
  EXPECT_EQ(calc.total_battery_rated_w, c.total_battery_rated_w);
  EXPECT_DOUBLE_EQ(calc.battery_threshold_w, c.threshold_w);
  EXPECT_DOUBLE_EQ(calc.battery_adjustment_w, c.adjustment_w);
  EXPECT_DOUBLE_EQ(calc.total_pcs_battery_capacity, c.total_pcs_battery);
  EXPECT_EQ(calc.analog_power_min_w, c.analog_min_w);
  EXPECT_EQ(calc.analog_power_max_w, c.analog_max_w);
  EXPECT_DOUBLE_EQ(calc.slope, c.slope);
  // The power at the low end of the raw range is the lower bound itself, so the table has no
  // column for it.
  EXPECT_DOUBLE_EQ(calc.intercept, static_cast<double>(c.analog_min_w));
  EXPECT_DOUBLE_EQ(calc.rev_co, c.rev_co);
  EXPECT_DOUBLE_EQ(calc.max_pv_up, c.max_pv_up);
  EXPECT_EQ(calc.bat_send_after_ticks, c.bat_send_after_ticks);
  EXPECT_DOUBLE_EQ(calc.time_threshold_renew_ticks, c.renew_ticks);
  // The settings-read part is the same derivation.
  const Ofs::SettingsFigures part = Ofs::DeriveSettingsFigures(system, tuning);
  EXPECT_EQ(part.pvpcs_commands_per_nod, calc.pvpcs_commands_per_nod);
  EXPECT_DOUBLE_EQ(part.battery_threshold_w, calc.battery_threshold_w);
}

// The analog span follows the transformer ratios: a first voltage figure of 220 doubles the range
// to -200 to 2000, and a current divisor of 0 is taken as ratio 1, leaving it at -100 to 1000.
// rev_co is the slope times the negated n_adc, which gives -3 x 0.34375 = -1.03125 by default.
INSTANTIATE_TEST_SUITE_P(
    Table, OfsDeriveTest,
    ::testing::Values(
        // 2 x 50 kW batteries beside 100 kW of PCS; analog -100..1000 W over 3200 steps.
        DeriveCase{"Defaults", [](Block*, Ofs::Tuning*, Ofs::PlantFigures*) {}, 5, 10, 50000,
                   100000, 5000.0, 1000.0, 200000.0, -100, 1000, 1100.0 / 3200.0,
                   -3.0 * 1100.0 / 3200.0, 2.0 * 1.6666666666666667, 2, 5.0},
        DeriveCase{"VoltageRatioScalesTheAnalogRange",
                   [](Block* s, Ofs::Tuning*, Ofs::PlantFigures*) { s->analog_vt1_ = 220; }, 5, 10,
                   50000, 100000, 5000.0, 1000.0, 200000.0, -200, 2000, 2200.0 / 3200.0,
                   -3.0 * 2200.0 / 3200.0, 2.0 * 1.6666666666666667, 2, 5.0},
        DeriveCase{"ZeroCurrentDivisorCountsAsRatioOne",
                   [](Block* s, Ofs::Tuning*, Ofs::PlantFigures*) { s->analog_ct2_ = 0; }, 5, 10,
                   50000, 100000, 5000.0, 1000.0, 200000.0, -100, 1000, 1100.0 / 3200.0,
                   -3.0 * 1100.0 / 3200.0, 2.0 * 1.6666666666666667, 2, 5.0},
        DeriveCase{"BatteryLimitsCappedAtOneSmallBattery",
                   [](Block* s, Ofs::Tuning* t, Ofs::PlantFigures* p) {
                     // One battery is rated 10 kW here, so the 80 kW threshold is cut to 10000 W
                     // while 1.5 kW stays. The cap is one battery's rating and not the 30 kW of
                     // all three. With ratio 50 half of the 100 kW PCS capacity counts, and 50000
                     // + 30000 W gives 80000.
                     s->battery_rated_output_ = 10;
                     s->inhibition_ratio_ = 50;
                     t->battery_threshold_kw = 80.0;
                     t->battery_adjustment_kw = 1.5;
                     p->battery_count = 3;
                   },
                   5, 10, 10000, 30000, 10000.0, 1500.0, 80000.0, -100, 1000, 1100.0 / 3200.0,
                   -3.0 * 1100.0 / 3200.0, 2.0 * 1.6666666666666667, 2, 5.0},
        DeriveCase{"NonPositiveCadenceFallsBack",
                   [](Block*, Ofs::Tuning* t, Ofs::PlantFigures*) {
                     // A single unusable period resets both, so the valid 7 is dropped as well and
                     // 5 and 10 apply.
                     t->time_calculate_pvpcs = 0;
                     t->time_calculate_nod = 7;
                   },
                   5, 10, 50000, 100000, 5000.0, 1000.0, 200000.0, -100, 1000, 1100.0 / 3200.0,
                   -3.0 * 1100.0 / 3200.0, 2.0 * 1.6666666666666667, 2, 5.0},
        DeriveCase{"TicksOfTheLoggerTimes",
                   [](Block*, Ofs::Tuning* t, Ofs::PlantFigures* p) {
                     // The usable ramp time is the PV-PCS period less the margin, 10 - 4 = 6,
                     // which is the factor in max_pv_up.
                     t->time_calculate_pvpcs = 10;
                     t->time_calculate_nod = 5;
                     t->time_pcs_margin = 4.0;
                     t->n_adc = 1.0;
                     // Whole 100 ms ticks are counted and the rest is cut off, so 350 ms gives 3
                     // ticks. The renew time below is kept as a floating-point tick count, 1.2 s
                     // giving 12.0.
                     t->bat_send_after_ms = 350;
                     t->time_threshold_renew_s = 1.2;
                     // Without batteries the total rating is 0 and the combined capacity is that
                     // of the PCS alone, but the rating of one battery stays 50000 W, and so does
                     // the cap on the threshold.
                     p->battery_count = 0;
                   },
                   10, 5, 50000, 0, 5000.0, 1000.0, 100000.0, -100, 1000, 1100.0 / 3200.0,
                   -1100.0 / 3200.0, 6.0 * 1.6666666666666667, 3, 12.0}),
    [](const ::testing::TestParamInfo<DeriveCase>& info) { return std::string(info.param.name); });

// Starts from an enabled control so that the fallback is a real change: reading with nothing
// loaded has to drop the earlier block, not keep it.
TEST_F(OfsTest, NoBlockFallsBackToDefaultsAndDropsTheModeBit) {
  ofs_->ApplySystemSetting(EnabledBlock());
  EXPECT_TRUE(ofs_->IsEnabled());
  ofs_->ReadSystemSetting();  // no settings loaded
  EXPECT_FALSE(ofs_->IsEnabled());
  EXPECT_EQ(ofs_->GetSettings(), nullptr);
  // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
  ASSERT_FALSE(services_.disabled.empty());
  EXPECT_EQ(services_.disabled.back(), 8);
}

// ---- Device type check ----

struct TypeCase {
  const char* name;
  std::vector<std::string> types;  // one definition file each; "" = no type tag, "!" = broken
  // The expected verdict, and whether the log has to report a repeated type while Batt-Meter is
  // missing.
  bool ok;
  bool warns;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class OfsTypeCheckTest : public OfsTest, public ::testing::WithParamInterface<TypeCase> {};

// Writes one device definition per entry, points the system settings at them, and checks the
// verdict together with the log lines that explain it.
TEST_P(OfsTypeCheckTest, FiveRequiredEntries) {
  const TypeCase& c = GetParam();
  std::string addresses;
  for (size_t i = 0; i < c.types.size(); ++i) {
    const std::string file = "dev" + std::to_string(i);
    std::string content;
    if (c.types[i] == "!") {
      // Ends inside a tag, so the parser fails on it. Such a file has to count as having no type
      // and must not end the check for the others.
      content = "<lggrdev:Devices xmlns:lggrdev=\"urn:x\"><broken";
    } else {
      content = "<lggrdev:Devices xmlns:lggrdev=\"urn:x\"><lggrdev:Device><lggrdev:DeviceInfo>" +
                (c.types[i].empty() ? std::string()
                                    : "<lggrdev:OutputFluctuationSuppressionType>" + c.types[i] +
                                          "</lggrdev:OutputFluctuationSuppressionType>") +
                "</lggrdev:DeviceInfo></lggrdev:Device></lggrdev:Devices>";
    }
    // WriteFile takes a path as seen inside the test root, so the root prefix is stripped from the
    // directory first.
    root_.root().WriteFile(
        RootPath::Strip(FileUtil::GetInstance()->GetDeviceXmlDir()) + "/" + file + ".xml", content);
    // Addresses count from 1 while files and names count from 0. The missing file uses number 20,
    // which stays clear of the generated ones.
    addresses += "<address no=\"" + std::to_string(i + 1) + "\"><deviceName>D" + std::to_string(i) +
                 "</deviceName><deviceSettingFile>" + file + "</deviceSettingFile></address>";
  }
  // A file named by the settings but missing counts as no type.
  addresses += "<address no=\"20\"><deviceSettingFile>missing</deviceSettingFile></address>";
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
      Tree("<logger serial=\"S\" loggerId=\"L\" plantId=\"P\"><general/><channelList>"
           "<channel no=\"1\"><addressList>" +
           addresses + "</addressList></channel></channelList></logger>")));
  EXPECT_EQ(ofs_->CheckDeviceXmlType(), c.ok);
  EXPECT_TRUE(log_->ContainsText(std::string("need device result:") + (c.ok ? "1" : "0")));
  EXPECT_TRUE(
      log_->ContainsText("XML error. file name:[/usr/local/etc/kestahome/DeviceXML/missing.xml]"));
  EXPECT_EQ(log_->ContainsText("need device type repeated while missing:[Batt-Meter]"), c.warns);
}

// The check counts matching entries and not distinct types. Two CO-Meter entries with three other
// required types make five and pass although Batt-Meter is absent, which is the case that logs the
// warning. Battery is not one of the required names, so FourTypes stops at four.
INSTANTIATE_TEST_SUITE_P(
    Table, OfsTypeCheckTest,
    ::testing::Values(TypeCase{"AllFive",
                               {"Irr-Meter", "Grid-Meter", "CO-Meter", "PV-Meter", "Batt-Meter"},
                               true,
                               false},
                      TypeCase{"TwoCoMetersCountTwice",
                               {"CO-Meter", "CO-Meter", "Irr-Meter", "Grid-Meter", "PV-Meter"},
                               true,
                               true},
                      TypeCase{"FourTypes",
                               {"Irr-Meter", "Grid-Meter", "CO-Meter", "PV-Meter", "Battery"},
                               false,
                               false},
                      TypeCase{"BrokenAndUntagged",
                               {"Irr-Meter", "Grid-Meter", "CO-Meter", "!", ""},
                               false,
                               false}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// ---- Batteries and measured values ----

class OfsBatteryTest : public OfsTest {
 protected:
  // The ids come first, because the number of batteries enters the derived totals and the saved
  // file is matched to the batteries by line. A test that needs a saved file writes it before
  // calling this.
  void Start(const std::vector<std::string>& ids) {
    ofs_->SetConnectedSubDeviceNames(ids);
    Apply(EnabledBlock());
    ofs_->ReadBattDataFile();
  }
  std::string BattPath() { return FileUtil::GetInstance()->GetOfsBattDataPath(); }
};

// The fourth argument is the number of decimal places in the value: 45.67 at scale 0 and 457 at
// scale 1 both become 45.7. soc_t is the mean over the batteries.
TEST_F(OfsBatteryTest, SocIsRoundedToOneDecimalAtAnyScale) {
  Start({"0101", "0102"});
  ofs_->SetDeviceData("0101", "721035", 45.67, 0, "SOC");
  ofs_->SetDeviceData("0102", "721035", 457, 1, "SOC");
  auto v = ofs_->GetMeasuredValues();
  EXPECT_DOUBLE_EQ(v.soc["0101"], 45.7);
  EXPECT_DOUBLE_EQ(v.soc["0102"], 45.7);
  EXPECT_DOUBLE_EQ(v.soc_t, 45.7);
  ofs_->SetDeviceData("0101", "721035", 10.0, 0, "SOC");
  v = ofs_->GetMeasuredValues();
  ASSERT_EQ(v.soc_order.size(), 2u);
  // soc_order runs from the lowest charge up, so the battery just set to 10.0 moves to the front.
  EXPECT_EQ(v.soc_order.front().second, "0101");
  // A value by name, a non-finite value and an unknown id.
  ofs_->SetDeviceData("0101", "999999", 95.0, 0, "Upper limit SOC level 1");
  // A value that is not finite is dropped, so the earlier 10.0 is still there below.
  ofs_->SetDeviceData("0101", "721035", std::nan(""), 0, "SOC");
  ofs_->SetDeviceData("0101", "123456", 1.0, 0, "x");
  v = ofs_->GetMeasuredValues();
  EXPECT_DOUBLE_EQ(v.soc_max["0101"], 95.0);
  EXPECT_DOUBLE_EQ(v.soc["0101"], 10.0);
}

// 12.5 kW on a 50 kW battery is a ratio of 0.25, while old is the sum over the total rating, 12500
// / 100000 = 0.125.
TEST_F(OfsBatteryTest, BattTMinusOneGivesRatioAndOldAndAPendingFile) {
  Start({"0102", "0101"});
  ofs_->SetDeviceData("0101", "753102", 12.5, 0, "BATT");
  const auto v = ofs_->GetMeasuredValues();
  EXPECT_DOUBLE_EQ(v.batt_ratio.at("0101"), 0.25);
  EXPECT_DOUBLE_EQ(v.old, 0.125);
  ofs_->WriteBattDataFile();
  // Lines are in ascending id order although the ids were given the other way round. The battery
  // without a value still gets its line, as 0, which keeps the line count equal to the number of
  // batteries.
  EXPECT_EQ(test::LogTestRoot::Read(BattPath()), "12500.000000\n0.000000\n");
  EXPECT_TRUE(
      log_->ContainsText("/var/local/kestahome/function/output_fluctuation_suppression/"
                         "batt_data] write success."));
  // Nothing pending: the file stays as it is.
  ofs_->WriteBattDataFile();
  EXPECT_EQ(test::LogTestRoot::Read(BattPath()), "12500.000000\n0.000000\n");
}

// The mean charge covers running batteries only: 50 and 30 give 40, stopping the first leaves 30,
// and stopping the second leaves none, which is reported as 0 and not as a division by zero. Codes
// 020100 and 020102 stop a battery and 020101 starts it again.
TEST_F(OfsBatteryTest, StopCodesStopBatteriesAndTheLastStopZeroesSoc) {
  Start({"0101", "0102"});
  ofs_->SetDeviceData("0101", "721035", 50.0, 0, "SOC");
  ofs_->SetDeviceData("0102", "721035", 30.0, 0, "SOC");
  EXPECT_DOUBLE_EQ(ofs_->GetMeasuredValues().soc_t, 40.0);
  ofs_->SetBatteryStatus("0101", "020100");
  auto v = ofs_->GetMeasuredValues();
  EXPECT_FALSE(v.all_stop);
  EXPECT_DOUBLE_EQ(v.soc_t, 30.0);
  ofs_->SetBatteryStatus("0102", "020102");
  v = ofs_->GetMeasuredValues();
  EXPECT_TRUE(v.all_stop);
  EXPECT_DOUBLE_EQ(v.soc_t, 0.0);
  ofs_->SetBatteryStatus("0102", "020199");  // no state: nothing changes
  EXPECT_TRUE(ofs_->GetMeasuredValues().all_stop);
  ofs_->SetBatteryStatus("0102", "020101");
  EXPECT_FALSE(ofs_->GetMeasuredValues().all_stop);
  // An id that is not among the connected batteries is refused and logged.
  EXPECT_FALSE(ofs_->SetBatteryDriveState("0909", 1));
  EXPECT_TRUE(log_->Contains(kLogLevelE, "OFSCtrl", "undefined pid:0909"));
}

// The file has no ids, so the position alone assigns a line: the first goes to 0101 even though
// 0102 was named first. The signs are kept in the sum, so old is (1000 - 500) / 100000 = 0.005.
TEST_F(OfsBatteryTest, BatteryFileLinesFollowAscendingIds) {
  root_.root().WriteFile("/var/local/kestahome/function/output_fluctuation_suppression/batt_data",
                         "1000.000000\n-500.000000\n");
  Start({"0102", "0101"});
  const auto v = ofs_->GetMeasuredValues();
  EXPECT_DOUBLE_EQ(v.batt_w.at("0101"), 1000.0);
  EXPECT_DOUBLE_EQ(v.batt_w.at("0102"), -500.0);
  EXPECT_DOUBLE_EQ(v.batt_ratio.at("0101"), 0.02);
  EXPECT_DOUBLE_EQ(v.old, 500.0 / 100000.0);
}

// Three lines for two batteries cannot be matched by position, so the whole file is rejected
// instead of using the first two. No power is stored, and the ratios start at 0.
TEST_F(OfsBatteryTest, BatteryFileOfTheWrongLineCountIsIgnored) {
  root_.root().WriteFile("/var/local/kestahome/function/output_fluctuation_suppression/batt_data",
                         "1.0\n2.0\n3.0\n");
  Start({"0101", "0102"});
  const auto v = ofs_->GetMeasuredValues();
  EXPECT_EQ(v.batt_w.count("0101"), 0u);
  EXPECT_DOUBLE_EQ(v.batt_ratio.at("0101"), 0.0);
  EXPECT_DOUBLE_EQ(v.old, 0.0);
  EXPECT_TRUE(log_->ContainsText("batt(t-1)[0101]:0.0(file read failed)"));
}

// A bad line still counts as a line. The count therefore matches, and the second battery keeps its
// own value instead of moving up.
TEST_F(OfsBatteryTest, AnUnparsableLineReadsAsZero) {
  root_.root().WriteFile("/var/local/kestahome/function/output_fluctuation_suppression/batt_data",
                         "abc\n2000\n");
  Start({"0101", "0102"});
  const auto v = ofs_->GetMeasuredValues();
  EXPECT_DOUBLE_EQ(v.batt_w.at("0101"), 0.0);
  EXPECT_DOUBLE_EQ(v.batt_w.at("0102"), 2000.0);
}

// Blank lines at both ends are trimmed before counting, and nan and inf parse as numbers but are
// turned into 0. The output vector is replaced on each call, as the second call shows, and empty
// text still yields one line with the value 0.
TEST(OfsBattDataTextTest, LinesAreTrimmedAndBadNumbersReadAsZero) {
  std::vector<double> watts;
  EXPECT_EQ(OfsBattDataFile::Parse("\n 1.5\nnan\ninf\n-2\n\n", &watts), 4u);
  EXPECT_EQ(watts, (std::vector<double>{1.5, 0.0, 0.0, -2.0}));
  EXPECT_EQ(OfsBattDataFile::Parse("", &watts), 1u);
  EXPECT_EQ(watts, (std::vector<double>{0.0}));
}

// The values fit in six decimals and are exact in binary, so they can be compared for equality.
// The final newline does not add a fourth line.
TEST(OfsBattDataTextTest, FormattedValuesReadBackAsWritten) {
  const std::vector<double> written{1500.25, -2000.0, 0.0};
  const std::string text = OfsBattDataFile::Format(written);
  EXPECT_EQ(text, "1500.250000\n-2000.000000\n0.000000\n");
  std::vector<double> watts;
  EXPECT_EQ(OfsBattDataFile::Parse(text, &watts), 3u);
  EXPECT_EQ(watts, written);
}

TEST_F(OfsBatteryTest, ValuesOutsideTheValidTimeOrWhileDisabledChangeNothing) {
  Start({"0101"});
  // Without a block the control is disabled, and the value sent next is dropped, not stored for
  // later. The same call after enabling stores 5.0 kW as 5000 W.
  ofs_->ApplySystemSetting(nullptr);
  ofs_->SetDeviceData("0101", "601260", 5.0, 0, "CO");
  EXPECT_DOUBLE_EQ(ofs_->GetMeasuredValues().p_co, 0.0);
  ofs_->ApplySystemSetting(EnabledBlock());
  ofs_->SetDeviceData("0101", "601260", 5.0, 0, "CO");
  EXPECT_DOUBLE_EQ(ofs_->GetMeasuredValues().p_co, 5000.0);
}

// The limits arrive in kW with the given number of decimal places, so 500 at scale 1 is 50.0 kW,
// or 50000 W. The register figures are kept unchanged beside them.
TEST_F(OfsBatteryTest, MinMaxAreHeldInWattsAndRegisterUnits) {
  Start({"0101"});
  ofs_->SetBatteryMinMax("0101", -500, 500, 1);
  const auto v = ofs_->GetMeasuredValues();
  EXPECT_EQ(v.power_limits.at("0101"), std::make_pair(-50000, 50000));
  EXPECT_EQ(v.register_limits.at("0101"), std::make_pair(-500, 500));
  EXPECT_EQ(v.scale.at("0101"), 1);
}

// ---- Analog input and control tick ----

#ifdef VELK_BOARD_SIM

class OfsAnalogTest : public OfsTest {
 protected:
  // The wrapper and the simulated board are process-wide as well, so both are cleared before and
  // after a test. Otherwise acquisition could still be running in a test that expects none.
  void SetUp() override {
    OfsTest::SetUp();
    AngifWrapper::GetInstance()->ResetForTest();
    angif_sim_reset();
  }
  void TearDown() override {
    AngifWrapper::GetInstance()->ResetForTest();
    angif_sim_reset();
    OfsTest::TearDown();
  }
  // Sets the raw limits beyond which the input counts as faulty. The default unit of 1 gives the
  // slope of 343.75 W per step that the tests below compute with.
  void Configure(int upper, int lower, int unit = 1) {
    auto block = EnabledBlock();
    block->analog_upper_limit_ = upper;
    block->analog_lower_limit_ = lower;
    block->analog_power_value_unit_ = unit;
    Apply(block);
  }
  // Acquisition runs on its own, so setting the simulated value is not enough: this waits until
  // the wrapper returns it, or the next tick could still see the previous one. A failed ASSERT
  // leaves this helper only, not the calling test.
  void Feed(int32_t raw) {
    angif_sim_set_value(raw);
    auto* wrapper = AngifWrapper::GetInstance();
    if (!wrapper->IsStarted()) {
      ASSERT_TRUE(wrapper->StartGetAnalogValues());
    }
    ASSERT_TRUE(test::LogTestRoot::WaitFor([&] {
      int32_t value = 0;
      return wrapper->GetValue(&value) && value == raw;
    }));
  }
  // Runs one control tick on the calling thread. The timer is never started and just fills the
  // parameter.
  void Tick() {
    Poco::Timer timer;
    ofs_->OnTimer100ms(timer);
  }
};

struct LimitCase {
  const char* name;
  int32_t raw;
  int upper;
  int lower;
  const char* tag;  // "" = normal
  // The raw value the tick computes with, after any clamping to the range 800 to 4000.
  int32_t used_raw;
  bool out;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class OfsLimitTest : public OfsAnalogTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(OfsLimitTest, LimitCheckOfOneTick) {
  const LimitCase& c = GetParam();
  Configure(c.upper, c.lower);
  Feed(c.raw);
  // Setting up logs too, so the capture is emptied to leave just the lines of this one tick.
  log_->Clear();
  Tick();
  const auto counters = ofs_->GetAnalogCounters();
  EXPECT_EQ(counters.normal, c.out ? 0 : 1);
  // A single tick moves exactly one of the three counters, and a clamped value still counts as
  // normal.
  EXPECT_EQ(counters.upper + counters.lower, c.out ? 1 : 0);
  const std::string line =
      "limit chk " + std::to_string(c.lower) + " < 800 < [" + std::to_string(c.raw) + "->" +
      std::to_string(c.used_raw) + "] < 4000 < " + std::to_string(c.upper) +
      " , cnt:" + std::to_string(counters.lower) + ":" + std::to_string(counters.upper) + ":" +
      std::to_string(counters.normal) + " " + c.tag;
  EXPECT_TRUE(log_->Contains(kLogLevelV, "OFSCtrl", line)) << line;
  char power[64];
  // Power follows from the value in use and not from the raw one. An input beyond its limit is not
  // clamped, so 4100 gives 343.75 x 3300 - 100000 = 1034375 W, above the meter's maximum.
  std::snprintf(power, sizeof(power), "%f", 343.75 * (c.used_raw - 800) - 100000.0);
  EXPECT_TRUE(
      log_->Contains(kLogLevelV, "OFSCtrl",
                     "angif value:" + std::to_string(c.used_raw) + " power_val_:" + power + c.tag));
}

// Two nested ranges decide the result. Between the measuring range and the limit the value is
// pulled back to 4000 or 800; beyond the limit it is counted as out and left as it is. Hence 4100
// is clamped under a limit of 4200 but out under one of 4000. Raw 4000 itself is still normal.
INSTANTIATE_TEST_SUITE_P(
    Table, OfsLimitTest,
    ::testing::Values(
        LimitCase{"Raw3999Normal", 3999, 4000, 400, "", 3999, false},
        LimitCase{"Raw4000Normal", 4000, 4000, 400, "", 4000, false},
        LimitCase{"ClampedUnderUpperLimit", 4100, 4200, 400, "[UPPER LIMIT]", 4000, false},
        LimitCase{"OverUpperLimit", 4100, 4000, 400, "[OVER]", 4100, true},
        LimitCase{"ClampedAboveLowerLimit", 500, 4000, 400, "[LOWER LIMIT]", 800, false},
        LimitCase{"UnderLowerLimit", 300, 4000, 400, "[UNDER]", 300, true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(OfsAnalogTest, AnInputBelowItsLimitReportsOnceAfterTheLimitOverTime) {
  Configure(4000, 400);
  Feed(300);
  // 700 ticks go well past the 600 allowed, so a second report would show up in the count below.
  for (int i = 0; i < 700; ++i) Tick();
  EXPECT_TRUE(LoggingManager::GetInstance()->GetAnalogError());
  const auto path = StatusLogDataBase::GetInstance()->GetTodayFilePath();
  EXPECT_EQ(test::SqliteProbe::Int(path, "SELECT COUNT(*) FROM status_log"), 1);
  const auto fields = test::SqliteProbe::Column(
      path,
      "SELECT errorLevel || '|' || physicalId || '|' || deviceName || '|' || "
      "errorDetail FROM status_log");
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0], "7|0000|anlg1|2");
  // The counter stops at the first value above 600, which is the tick that reports. Ticks after
  // that neither count further nor report again.
  EXPECT_EQ(ofs_->GetAnalogCounters().lower, 601);

  // Back inside: one recovery after the limit-over time.
  Feed(2400);
  // Recovery is delayed in the same way, so a brief return into the range does not clear the
  // error.
  for (int i = 0; i < 700; ++i) Tick();
  EXPECT_FALSE(LoggingManager::GetInstance()->GetAnalogError());
  EXPECT_EQ(test::SqliteProbe::Int(path, "SELECT COUNT(*) FROM status_log WHERE errorLevel='R7'"),
            1);
}

TEST_F(OfsAnalogTest, MeterPowerFromTheLatestRawValue) {
  Configure(4000, 400);
  double power = 0.0;
  std::shared_ptr<TimeStamp> time;
  // No tick has run since the reset, so there is no value yet and the call says so instead of
  // returning 0 W.
  EXPECT_FALSE(ofs_->GetAnalogMeterPower(&power, &time));
  Feed(2400);
  Tick();
  ASSERT_TRUE(ofs_->GetAnalogMeterPower(&power, &time));
  // 343.75 x (2400 - 800) - 100000 = 450000 W.
  EXPECT_DOUBLE_EQ(power, 450000.0);
  EXPECT_NE(time, nullptr);
}

TEST_F(OfsAnalogTest, NoAcquisitionSkipsTheTickButCountsTicks) {
  Configure(4000, 400);
  // The tick counter is compared with its earlier value, so the test does not depend on where it
  // starts.
  const int before = ofs_->GetAnalogCounters().battery_tick;
  Tick();
  EXPECT_EQ(ofs_->GetAnalogCounters().battery_tick, before + 1);
  double power = 0.0;
  EXPECT_FALSE(ofs_->GetAnalogMeterPower(&power, nullptr));
}

// Starting needs a running acquisition and does not begin one itself. Feed starts it here, after
// which the same call succeeds.
TEST_F(OfsAnalogTest, StartRefusesWithoutAcquisitionAndRunsItsTimersWithIt) {
  Configure(4000, 400);
  EXPECT_FALSE(ofs_->StartLogging());
  EXPECT_TRUE(log_->Contains(kLogLevelE, "OFSCtrl", "StartLogging angif_start err"));
  Feed(2400);
  EXPECT_TRUE(ofs_->StartLogging());
  double power = 0.0;
  // The real timer thread produces the value this time, so the test polls for it and does not call
  // Tick. The time argument may be null when just the power is wanted.
  EXPECT_TRUE(
      test::LogTestRoot::WaitFor([&] { return ofs_->GetAnalogMeterPower(&power, nullptr); }));
  ofs_->StopLogging();
  EXPECT_TRUE(log_->ContainsText("100ms timer thread stop."));
  // Stopping also clears the analog counters, so a later start does not continue an old limit-over
  // count.
  EXPECT_EQ(ofs_->GetAnalogCounters().normal, 0);
}

#endif  // VELK_BOARD_SIM

}  // namespace
}  // namespace velk
