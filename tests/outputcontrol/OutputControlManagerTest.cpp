// The control rate of output control under a manual clock: fallback rates, the sales-type laws,
// the history rows of changed rates, step control and the EMS schedule files.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "outputcontrol/OutputControlManager.h"
#include "polling/LoggingManager.h"
#include "server/OCHistorySendManager.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/ParamNames.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

using test::SqliteProbe;

// Keeps the full resolution of the time stamp, in the microseconds that ManualClock takes.
int64_t Micros(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text)->GetTimestamp()->epochMicroseconds();
}

// The function mode the daemon's top would report; records the bits taken out.
class FakeTop : public DaemonServices {
 public:
  // Installs itself for as long as it lives. As a fixture member it is in place before SetUp runs
  // and is taken out again when the fixture is destroyed.
  FakeTop() { DaemonServices::Install(this); }
  ~FakeTop() override { DaemonServices::Install(nullptr); }
  int GetFuncMode() const override { return mode_; }
  // Collects the bits over several calls, so a test sees everything that was disabled since the
  // fixture was built.
  void DisableFuncMode(int mask) override { disabled_ |= mask; }

  int mode_ = FunctionMode::kOc;
  int disabled_ = 0;
};

class OutputControlManagerTest : public ::testing::Test {
 protected:
  // The manager and the databases are singletons that keep their state from test to test, so each
  // value the tests rely on is set again here. With both capacities at 100, a target in kW equals
  // the rate in percent.
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    OCHistoryDatabase::GetInstance()->ResetForTest();
    m_->SetEnabledForTest(true, 7);
    m_->SetCapacitiesForTest(100.0, 100.0);
    m_->SetSalesTypeForTest("0");
    // Step sizes of 3, which the sales law tests see as moves from 50 to 53 or 47.
    m_->SetStepsForTest(3, 3);
    m_->SetEmsEnabledForTest(false);
    m_->SetNewMeterValueForTest(true);
    m_->SetCurrentRateForTest(100);
    m_->SetStepControlForTest(false);
    // Intervals: the current one started at 11:30, the next starts at 12:30.
    SetTargets(0, 0, 50.0, 60.0);
  }
  // Switches off the two modes that would change the rates of later tests through the shared
  // manager.
  void TearDown() override {
    m_->SetEmsEnabledForTest(false);
    m_->SetStepControlForTest(false);
  }

  // The interval starts are fixed, so the clock alone decides which target counts. The codes are
  // the result codes of the two daemon replies; with 0 the power itself is used.
  void SetTargets(int currentCode, int nextCode, double current, double next) {
    m_->UpdateCurrentTargetPower("20240510113000", currentCode, true, current);
    m_->UpdateNextTargetPower("20240510123000", nextCode, true, next);
  }
  void Now(const std::string& text) { clock_->SetWallMicros(Micros(text)); }
  // The file name carries year and month, so this finds rows written while the clock stands in May
  // 2024.
  std::string OcFile() {
    return FileUtil::GetInstance()->GetOutputControlHistoryDbDir() +
           "/output_control_history_202405.db";
  }
  long long RowCount() {
    return SqliteProbe::Int(OcFile(), "SELECT COUNT(*) FROM output_control_history");
  }

  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(Micros("2024-05-10 12:00:00"));
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  ScopedLogCapture log_;
  FakeTop top_;
  OutputControlManager* m_ = OutputControlManager::GetInstance();
};

// ---- Fallbacks and the plain law ----

struct FallbackCase {
  const char* name;
  const char* now;
  int current_code;
  int next_code;
  // Equipment and rated capacity in kW, in the order SetCapacitiesForTest takes them.
  double equipment;
  double rated;
  int expected;
};

class FallbackRateTest : public OutputControlManagerTest,
                         public ::testing::WithParamInterface<FallbackCase> {};

// The second argument is false, which leaves the EMS schedule out of the calculation. The rate is
// not just returned but also stored as the current rate, which the last check confirms.
TEST_P(FallbackRateTest, RateFollowsTheCodesAndTheClock) {
  const FallbackCase& c = GetParam();
  Now(c.now);
  m_->SetCapacitiesForTest(c.equipment, c.rated);
  SetTargets(c.current_code, c.next_code, 50.0, 60.0);
  EXPECT_EQ(m_->GetCurrentControlRate("PCS-1", false), c.expected);
  EXPECT_EQ(m_->GetCurrentRate(), c.expected);
}

// The plain law is equipment x target x 100 / rated squared. With 80, 50 and 100 that is 400000 /
// 10000 = 40. The NextInterval case sits exactly on 12:30:00, so an interval's start already
// belongs to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackRateTest,
    ::testing::Values(FallbackCase{"ClockBefore2020", "2019-12-31 23:59:59", 0, 0, 100, 100, 0},
                      FallbackCase{"BothCodes11", "2024-05-10 12:00:00", 11, 11, 100, 100, 100},
                      FallbackCase{"CurrentCode4", "2024-05-10 12:00:00", 4, 0, 100, 100, 0},
                      FallbackCase{"DaemonError", "2024-05-10 12:00:00", 1, 1, 100, 100, 100},
                      FallbackCase{"Target50OfCapacity100", "2024-05-10 12:00:00", 0, 0, 100, 100,
                                   50},
                      FallbackCase{"Capacity80", "2024-05-10 12:00:00", 0, 0, 80, 100, 40},
                      // Past the next interval's start: the next target (60 kW) counts.
                      FallbackCase{"NextInterval", "2024-05-10 12:30:00", 0, 0, 100, 100, 60},
                      // Before the current interval: the power of the daemon error rate.
                      FallbackCase{"BeforeCurrent", "2024-05-10 11:00:00", 0, 0, 100, 100, 100},
                      // No rated output: no rate can be worked out, and nothing divides by zero.
                      FallbackCase{"NoRatedOutput", "2024-05-10 12:00:00", 0, 0, 100, 0, 0}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

TEST_F(OutputControlManagerTest, ClockBefore2020IsLogged) {
  Now("2019-06-01 00:00:00");
  EXPECT_FALSE(m_->IsClockValid());
  EXPECT_TRUE(log_->Contains(kLogLevelE, "OCMgr", "2020 > now time:2019-06-01 00:00:00"));
}

TEST_F(OutputControlManagerTest, BeforeCurrentIntervalUsesTheCapacity) {
  Now("2024-05-10 11:00:00");
  // The two getters differ before the interval starts: the target power falls back to a usable
  // value, while the schedule value reports -1 for no schedule in force.
  EXPECT_DOUBLE_EQ(m_->GetCurrentTargetPower(false), 100.0);
  EXPECT_DOUBLE_EQ(m_->GetScheduleValue(false), -1.0);
  Now("2024-05-10 12:00:00");
  EXPECT_DOUBLE_EQ(m_->GetScheduleValue(false), 50.0);
}

TEST_F(OutputControlManagerTest, RateStaysWithinZeroTo100) {
  m_->SetCapacitiesForTest(80.0, 50.0);
  SetTargets(0, 0, 50.0, 50.0);  // 80 x 50 x 100 / 2500 = 160
  EXPECT_EQ(m_->GetCurrentControlRate("", false), 100);
  // The same formula gives 80 x -5 x 100 / 2500 = -16, which is raised to 0.
  SetTargets(0, 0, -5.0, -5.0);
  EXPECT_EQ(m_->GetCurrentControlRate("", false), 0);
}

// ---- Sales types "1" and "2" ----

struct LawCase {
  const char* name;
  const char* sales_type;
  double target;  // kW, capacity and rated total 100: kW = percent
  double meter;
  // Whether the manager should regard the meter value as not yet used when the rate is asked for.
  bool new_value;
  int expected;
};

class SalesLawTest : public OutputControlManagerTest,
                     public ::testing::WithParamInterface<LawCase> {};

TEST_P(SalesLawTest, RateMovesByTheSteps) {
  const LawCase& c = GetParam();
  m_->SetSalesTypeForTest(c.sales_type);
  SetTargets(0, 0, c.target, c.target);
  // Starts in the middle, so that a step up and a step down are both visible and neither reaches a
  // limit.
  m_->SetCurrentRateForTest(50);
  m_->SetNewMeterValueForTest(true);
  // The meter value arrives through the value sink of the grid meter (device 7).
  m_->SetMeterValue("ph", "01", "601202", c.meter, 0, 7);
  // Has to follow the delivery of the meter value, so that the case's own choice is what counts
  // when the rate is worked out.
  m_->SetNewMeterValueForTest(c.new_value);
  EXPECT_EQ(m_->GetCurrentControlRate("PCS-1", false), c.expected);
}

// Type "1" steps toward the target, but a positive meter value raises the rate even with the
// target below it. Type "2" compares the meter with the negative target: -40 lies beyond -30 and
// lowers the rate, -10 does not and raises it. Without a new value both keep 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, SalesLawTest,
    ::testing::Values(LawCase{"FitRaiseToward60", "1", 60, 0, true, 53},
                      LawCase{"FitLowerToward40", "1", 40, 0, true, 47},
                      LawCase{"FitPositiveMeterRaises", "1", 40, 5, true, 53},
                      LawCase{"FitNoNewValueKeeps", "1", 60, 0, false, 50},
                      LawCase{"ReverseFlowLowers", "2", 30, -40, true, 47},
                      LawCase{"ReverseFlowRaises", "2", 30, -10, true, 53},
                      LawCase{"ReverseFlowNoNewValueKeeps", "2", 30, -40, false, 50}),
    [](const ::testing::TestParamInfo<LawCase>& info) { return info.param.name; });

TEST_F(OutputControlManagerTest, ReverseFlowNeverBelowZeroAndMeterFilters) {
  m_->SetSalesTypeForTest("2");
  SetTargets(0, 0, 30.0, 30.0);
  // One step down from 2 would give -1, so the result shows the lower limit.
  m_->SetCurrentRateForTest(2);
  m_->SetMeterValue("ph", "01", "601202", -40.0, 0, 7);
  EXPECT_EQ(m_->GetCurrentControlRate("", false), 0);
  // Another device, value id or branch, or a value that is no number, is no meter reading.
  m_->SetMeterValue("ph", "01", "601202", 10.0, 0, 8);
  m_->SetMeterValue("ph", "02", "601202", 10.0, 0, 7);
  m_->SetMeterValue("ph", "01", "601201", 10.0, 0, 7);
  m_->SetMeterValue("ph", "01", "601202", std::nan(""), 0, 7);
  EXPECT_EQ(m_->GetCurrentControlRate("", false), 0);
  // Scaled down by its factor: -400 x 10^-1 = -40 kW, still below -30.
  m_->SetCurrentRateForTest(10);
  m_->SetMeterValue("ph", "01", "601202", -400.0, 1, 7);
  EXPECT_EQ(m_->GetCurrentControlRate("", false), 7);
}

// ---- The history of sent rates ----

TEST_F(OutputControlManagerTest, ChangedRateWritesOneHistoryRow) {
  // The counter belongs to a singleton and may already have moved in other tests, so the checks
  // compare differences.
  const int64_t asked = OCHistorySendManager::GetInstance()->GetRequestCount();
  m_->SetCloudSendForTest(true);
  // Differs from the 100 set by the fixture, so it counts as a change. The repeated 40 below does
  // not and adds no row.
  m_->UpdateOutputRate(40);
  EXPECT_EQ(RowCount(), 1);
  m_->UpdateOutputRate(40);
  EXPECT_EQ(RowCount(), 1);
  // Moves on a minute, so that the next row gets a time of its own and the order by date is
  // definite.
  clock_->AdvanceMillis(60000);
  m_->UpdateOutputRate(45);
  EXPECT_EQ(RowCount(), 2);
  EXPECT_EQ(SqliteProbe::Column(OcFile(),
                                "SELECT date || '/' || rate || '/' || sent FROM "
                                "output_control_history ORDER BY date"),
            (std::vector<std::string>{"2024-05-10 12:00:00/40/0", "2024-05-10 12:01:00/45/0"}));
  EXPECT_EQ(m_->GetCurrentRate(), 45);
  // Each new row asks for an upload.
  EXPECT_EQ(OCHistorySendManager::GetInstance()->GetRequestCount() - asked, 2);
  // Without cloud sending a changed rate still writes its row, but the number of upload requests
  // stays at 2.
  m_->SetCloudSendForTest(false);
  clock_->AdvanceMillis(60000);
  m_->UpdateOutputRate(50);
  EXPECT_EQ(RowCount(), 3);
  EXPECT_EQ(OCHistorySendManager::GetInstance()->GetRequestCount() - asked, 2);
  // Disabled: nothing is recorded.
  m_->SetEnabledForTest(false, 7);
  m_->UpdateOutputRate(10);
  EXPECT_EQ(RowCount(), 3);
}

// ---- Daemon error count ----

TEST_F(OutputControlManagerTest, ShortOutageHoldsTheRate) {
  m_->ClearVelkocdErrorCount();
  EXPECT_TRUE(m_->IsOutputControllable());
  m_->SetVelkocdErrorCount();
  EXPECT_FALSE(m_->IsOutputControllable());
  for (int i = 0; i < 100; ++i) m_->SetVelkocdErrorCount();
  EXPECT_TRUE(m_->IsOutputControllable());
  m_->ClearVelkocdErrorCount();
  EXPECT_TRUE(m_->IsOutputControllable());
}

TEST_F(OutputControlManagerTest, ActiveModeInOcOfs) {
  // The choice switches the logging's active function (no channels run here).
  LoggingManager* logging = LoggingManager::GetInstance();
  // Gives the shared logging manager a known start, so that the later checks show changes made by
  // UpdateActiveMode.
  logging->ChangeActiveMode(FunctionMode::kOc);
  top_.mode_ = FunctionMode::kOcOfs;
  EXPECT_EQ(m_->UpdateActiveMode(), FunctionMode::kOc);  // target 50 %
  EXPECT_EQ(logging->GetActiveFuncMode(), FunctionMode::kOc);
  // A target of 100 % sets no limit, so the choice passes to the other function.
  SetTargets(0, 0, 100.0, 100.0);
  EXPECT_EQ(m_->UpdateActiveMode(), FunctionMode::kOfs);
  EXPECT_EQ(logging->GetActiveFuncMode(), FunctionMode::kOfs);
  // With code 1 on both targets the rate is the fallback of 100 and the power of 50 is ignored, so
  // this also counts as no limit.
  SetTargets(1, 1, 50.0, 50.0);
  EXPECT_EQ(m_->UpdateActiveMode(), FunctionMode::kOfs);
  EXPECT_EQ(logging->GetActiveFuncMode(), FunctionMode::kOfs);
  SetTargets(0, 0, 40.0, 40.0);
  EXPECT_EQ(m_->UpdateActiveMode(), FunctionMode::kOc);
  EXPECT_EQ(logging->GetActiveFuncMode(), FunctionMode::kOc);
  // Outside OC_OFS the active function is the function mode's own: fluctuation suppression
  // with a plant id beside it stays active.
  top_.mode_ = FunctionMode::kOfs;
  logging->ChangeActiveMode(FunctionMode::kOfs);
  SetTargets(0, 0, 50.0, 60.0);
  // The return value follows the target of 50 %, but the logging manager keeps its mode, because
  // the switch applies to the combined mode alone.
  EXPECT_EQ(m_->UpdateActiveMode(), FunctionMode::kOc);
  EXPECT_EQ(logging->GetActiveFuncMode(), FunctionMode::kOfs);
  top_.mode_ = FunctionMode::kOc;
  EXPECT_EQ(m_->UpdateActiveMode(), FunctionMode::kOc);
  // Leaves the shared logging manager without a mode from this test.
  logging->ChangeActiveMode(0);
}

// ---- Settings ----

std::unique_ptr<XmlNode> Tree(const std::string& text) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

// The argument goes unchanged into the general section, so an empty string gives settings without
// a meter. The remaining values are the same in both cases, which ties a difference in outcome to
// the meter.
std::string Settings(const std::string& meterElement) {
  return "<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general>"
         "<outputControlPlantId>PLANT1</outputControlPlantId>"
         "<outputControlStandAlone>0</outputControlStandAlone>"
         "<stepControlforOC>1</stepControlforOC>"
         "<outputScheduleInformationServerUrl>https://oc.example</"
         "outputScheduleInformationServerUrl>"
         "<facilityCertifiedCapacity>45</facilityCertifiedCapacity>"
         "<electricitySalesType>0</electricitySalesType>" +
         meterElement +
         "</general><deviceList><pcsList><pcs "
         "pcsName=\"P\"><pcsGeneral><ratedOutput>50</ratedOutput>"
         "<solarBatteryPower>40</solarBatteryPower></pcsGeneral></pcs></pcsList></deviceList>"
         "</logger>";
}

// The equipment capacity is 40, the solar battery power, which is the smallest of 40, 45 and 50
// here. The conversion is the certified capacity over the rated output, 45 / 50 = 0.9.
TEST_F(OutputControlManagerTest, SettingsEnableOrDisable) {
  SystemSettingXmlManager::ResetForTest();
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
      Tree(Settings("<outputControlElectricityMeter>7</outputControlElectricityMeter>"))));
  m_->UpdateOutputControlSetting();
  EXPECT_TRUE(m_->IsOutputControlEnable());
  EXPECT_EQ(m_->GetElectricityMeterId(), 7);
  EXPECT_DOUBLE_EQ(m_->GetEquipmentCapacity(), 40.0);
  EXPECT_TRUE(m_->IsStepControl());
  EXPECT_EQ(m_->GetPercentPerStep(), 1);
  EXPECT_DOUBLE_EQ(m_->GetCapacityConversion(), 0.9);
  EXPECT_EQ(top_.disabled_, 0);

  // Loads the same settings without the meter. Output control is then disabled and its bit
  // reported to the services, and step control goes off although its setting is still 1.
  SystemSettingXmlManager::ResetForTest();
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(Tree(Settings(""))));
  m_->UpdateOutputControlSetting();
  EXPECT_FALSE(m_->IsOutputControlEnable());
  EXPECT_FALSE(m_->IsStepControl());
  EXPECT_EQ(top_.disabled_, FunctionMode::kOc);
  // Drops the settings so that later tests do not find them in the singleton.
  SystemSettingXmlManager::ResetForTest();
}

// ---- Step control ----

struct StepCase {
  const char* name;
  // Seconds for the full swing from 0 to 100 %, followed by the seconds between two sends.
  int full;
  int interval;
  int expected;
};

// The calculation is a static function, so the cases need neither the manager fixture nor a clock.
class PercentPerStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(PercentPerStepTest, FullSwingTakesTheFullScaleTime) {
  EXPECT_EQ(OutputControlManager::CalcPercentPerStep(GetParam().full, GetParam().interval),
            GetParam().expected);
}

// The step is 100 x interval / full scale time: 600 and 6 give 1, 60 and 6 give 10. For 1000 and 1
// the quotient is 0.1 and the step stays at 1, since a step of 0 would never move the rate. A full
// scale time of 0 gives 1 as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentPerStepTest,
    ::testing::Values(StepCase{"Default600s6s", 600, 6, 1}, StepCase{"Fast60s6s", 60, 6, 10},
                      StepCase{"Slow1000s1s", 1000, 1, 1}, StepCase{"ZeroFullScale", 0, 6, 1}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// 49.5 / 50 is 0.99 and rounds up to 1.0, whereas 45 / 50 is exactly 0.9.
TEST(CapacityConversionTest, RoundedToOneDecimal) {
  EXPECT_DOUBLE_EQ(OutputControlManager::CalcCapacityConversion(49.5, 50.0), 1.0);
  EXPECT_DOUBLE_EQ(OutputControlManager::CalcCapacityConversion(45.0, 50.0), 0.9);
  // No rated output: no conversion rather than a division by zero.
  EXPECT_DOUBLE_EQ(OutputControlManager::CalcCapacityConversion(45.0, 0.0), 1.0);
}

TEST_F(OutputControlManagerTest, StepRateMovesOnePercentPerSend) {
  m_->SetCapacityConversion(0.9);
  // 80 x 0.9 = 72. Step control is still off at this point, so the conversion does not depend on
  // it.
  EXPECT_FLOAT_EQ(m_->GetStepControlForPcs(80), 72.0f);
  m_->SetStepControlForTest(true);
  // Percent per step is 1 after the settings of the fixture's step test; force it through a load.
  SystemSettingXmlManager::ResetForTest();
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
      Tree(Settings("<outputControlElectricityMeter>7</outputControlElectricityMeter>"))));
  m_->UpdateOutputControlSetting();
  SystemSettingXmlManager::ResetForTest();
  // The settings just loaded brought in their own capacities. Setting both back to 100 makes the
  // targets below equal to percentages again.
  m_->SetCapacitiesForTest(100.0, 100.0);
  // From 50 the rate goes one step toward the target: 49 for 0, 50 for 50 and 51 for 60. With step
  // control off the last call jumps straight to 60.
  SetTargets(0, 0, 0.0, 0.0);
  EXPECT_EQ(m_->GetStepControlRate(50), 49);
  SetTargets(0, 0, 50.0, 50.0);
  EXPECT_EQ(m_->GetStepControlRate(50), 50);
  SetTargets(0, 0, 60.0, 60.0);
  EXPECT_EQ(m_->GetStepControlRate(50), 51);
  m_->SetStepControlForTest(false);
  EXPECT_EQ(m_->GetStepControlRate(50), 60);
}

// ---- EMS schedule files ----

class EmsTest : public OutputControlManagerTest {
 protected:
  void SetUp() override {
    // Must come first, because the base version switches EMS off.
    OutputControlManagerTest::SetUp();
    m_->SetEmsEnabledForTest(true);
  }
  // Replaces an earlier file, and the temporary stream closes at once, so the manager can read the
  // full text.
  void WriteEms(const std::string& text) {
    std::ofstream(FileUtil::GetInstance()->GetEmsSchedulePath()) << text;
  }
  bool EmsFileExists() { return FileUtil::Exists(FileUtil::GetInstance()->GetEmsSchedulePath()); }

  // Constructed after the base fixture's members but before SetUp, so the zone is in force for
  // everything the tests do.
  test::ScopedTimeZone zone_{"UTC0"};
};

TEST_F(EmsTest, AcceptedFileCapsTheRate) {
  // 12:00 UTC is 21:00 in Japan; one hour ahead is 22:00 JST = 13:00 UTC.
  WriteEms("60,20240510220000\n");
  m_->UpdateExtSchedule();
  // The file is consumed on reading, and the schedule from then on lives in the manager alone.
  EXPECT_FALSE(EmsFileExists());
  EXPECT_EQ(m_->GetExtRate(), 60);
  EXPECT_EQ(m_->GetExtTime(), "20240510130000");
  EXPECT_TRUE(m_->IsExtScheduleValid());
  // Code 11 on both targets gives 100 by itself, so the 60 below can come from the EMS schedule
  // alone. The second argument decides whether that cap is applied.
  SetTargets(11, 11, 100.0, 100.0);
  EXPECT_EQ(m_->GetCurrentControlRate("", true), 60);
  EXPECT_EQ(m_->GetCurrentControlRate("", false), 100);
  // One second past the schedule's time the cap no longer holds, and both forms of the call give
  // 100.
  Now("2024-05-10 13:00:01");
  EXPECT_FALSE(m_->IsExtScheduleValid());
  EXPECT_EQ(m_->GetCurrentControlRate("", true), 100);
}

struct BadEmsCase {
  const char* name;
  const char* content;
  const char* error;
};

class BadEmsTest : public EmsTest, public ::testing::WithParamInterface<BadEmsCase> {};

TEST_P(BadEmsTest, RefusedAndDeleted) {
  // A valid schedule comes first, at 23:00 in Japan or 14:00 UTC. The bad file must leave it
  // untouched, not clear it.
  WriteEms("40,20240510230000");
  m_->UpdateExtSchedule();
  ASSERT_EQ(m_->GetExtRate(), 40);
  WriteEms(GetParam().content);
  m_->UpdateExtSchedule();
  EXPECT_FALSE(EmsFileExists());
  EXPECT_EQ(m_->GetExtRate(), 40);
  EXPECT_EQ(m_->GetExtTime(), "20240510140000");
  EXPECT_TRUE(log_->ContainsText(GetParam().error));
}

// A shortage reports the number of fields found, and a bad rate is quoted as written. The PastTime
// case is 20:00 in Japan, 11:00 UTC, one hour before the clock. A rate with a sign is refused even
// though its value would be in range.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadEmsTest,
    ::testing::Values(BadEmsCase{"OneField", "60", "data shortage:1"},
                      BadEmsCase{"Rate101", "101,20240510220000", "abnormal schedule data:101"},
                      BadEmsCase{"RateText", "abc,20240510220000", "abnormal schedule data:abc"},
                      BadEmsCase{"Yesterday", "60,20240509220000", "abnormal timestamp data"},
                      BadEmsCase{"PastTime", "60,20240510200000", "abnormal timestamp data"},
                      BadEmsCase{"NotATime", "60,2024051022000x", "abnormal timestamp data"},
                      BadEmsCase{"Feb30", "60,20240230220000", "abnormal timestamp data"},
                      BadEmsCase{"Empty", "", "data shortage:0"},
                      BadEmsCase{"SignedRate", "+60,20240510220000", "abnormal schedule data:+60"}),
    [](const ::testing::TestParamInfo<BadEmsCase>& info) { return info.param.name; });

TEST_F(EmsTest, OutputFileCarriesRateAndLocalTime) {
  // Overrides the fixture's UTC for this test. The clock itself does not move: 12:00 UTC now reads
  // as 21:00 local time.
  test::ScopedTimeZone tokyo("JST-9");
  m_->WriteExtSchedule("20240510223000", 72.0);
  EXPECT_EQ(test::LogTestRoot::Read(FileUtil::GetInstance()->GetExecEmsSchedulePath()),
            "72,20240510223000");
  // A schedule error: both working targets become the EMS power, the file the time of now.
  WriteEms("60,20240510220000");
  // Code 4 alone would mean a rate of 0, so the 60 kW below come from the EMS file: 60 % of a
  // capacity of 100. UpdateExtSchedule need not be called separately for that.
  SetTargets(4, 4, 50.0, 50.0);
  m_->UpdateExtCurrentTarget();
  EXPECT_DOUBLE_EQ(m_->GetWorkingCurrentTarget().power_, 60.0);
  EXPECT_DOUBLE_EQ(m_->GetWorkingNextTarget().power_, 60.0);
  EXPECT_EQ(test::LogTestRoot::Read(FileUtil::GetInstance()->GetExecEmsSchedulePath()),
            "60,20240510210000");
}

TEST_F(EmsTest, EmsLowersTheWorkingCurrentTarget) {
  WriteEms("30,20240510211500");  // 12:15 UTC, inside the current interval
  SetTargets(0, 0, 50.0, 60.0);
  // The lower of the two values wins: 30 % from EMS against the scheduled 50. The working next
  // target moves from 12:30 to 12:15, where the EMS schedule ends.
  m_->UpdateExtCurrentTarget();
  EXPECT_DOUBLE_EQ(m_->GetWorkingCurrentTarget().power_, 30.0);
  EXPECT_EQ(m_->GetWorkingNextTarget().time_, "20240510121500");
  EXPECT_EQ(m_->GetCurrentControlRate("", true), 30);
  // The plain rate still follows the daemon's 50, so the EMS value changes the working targets and
  // not the received ones.
  EXPECT_EQ(m_->GetCurrentControlRate("", false), 50);
  EXPECT_EQ(test::LogTestRoot::Read(FileUtil::GetInstance()->GetExecEmsSchedulePath()),
            "30,20240510121500");
}

}  // namespace
}  // namespace velk
