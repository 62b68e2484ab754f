// Battery mode control against its real neighbours: the schedule files under a temporary root,
// the board's analog input and contacts (platform/angif, platform/ctif), the sends through the
// real LoggingManager (which reports every rate back to the control) and a manual clock for the
// local time and the clock validity. The tests drive the tick by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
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
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/LoggingManager.h"
#include "server/ErrorManager.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"
#include "support/SelfConsumptionPlant.h"
#include "support/XmlTree.h"

#ifdef VELK_BOARD_SIM
#include "angif_sim.h"
#include "ctif_sim.h"
#endif

namespace velk {
namespace {

using Bmc = BatteryModeControl;
using Row = BatteryModeControl::TimeSettingRow;

using test::Tree;

int64_t UtcMicros(const std::string& text) {
  return TimeStamp::CreateFromDateTimeString(text)->EpochSeconds() * 1000000LL;
}

class BmcServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return FunctionMode::kBmc; }
  void DisableFuncMode(int mask) override { disabled |= mask; }
  int disabled = 0;
};

// A plant of 100 kW PCS capacity: PCS "PCS-A" is device 1 at channel 1 address 5 (key "0105"),
// the electricity meter device 9. `batteryMode` holds extra elements of the block.
std::string SystemSetting(const std::string& batteryMode, const std::string& general = "") {
  return "<logger serial=\"S\" loggerId=\"L\" plantId=\"P\"><general>"
         "<batteryMode enabled=\"1\">"
         "<batteryModePVSetting>1</batteryModePVSetting>" +
         batteryMode + "</batteryMode>" + general +
         "</general><deviceList><pcsList><pcs pcsName=\"PCS-A\"><pcsGeneral>"
         "<ratedOutput>100</ratedOutput><solarBatteryPower>100</solarBatteryPower>"
         "</pcsGeneral></pcs></pcsList></deviceList>"
         "<channelList maxDeviceId=\"9\"><channel no=\"1\"><baudRate>9600</baudRate>"
         "<addressList><address no=\"5\"><deviceId>1</deviceId><deviceName>PCS-A</deviceName>"
         "<type>PCS</type></address><address no=\"6\"><deviceId>9</deviceId>"
         "<deviceName>Meter</deviceName><type>ElectricityMeter</type></address></addressList>"
         "</channel></channelList></logger>";
}

class BatteryModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFileOutput::SetStdoutEcho(false);
    DaemonServices::Install(&services_);
    ChannelDoor::Install(LoggingManager::GetInstance());
    SystemSettingXmlManager::ResetForTest();
    ErrorManager::GetInstance()->SetAnalogErrorOpen(false);
    bmc_->ResetForTest();
    OutputControlManager::GetInstance()->SetSalesTypeForTest("0");
#ifdef VELK_BOARD_SIM
    AngifWrapper::GetInstance()->ResetForTest();
    angif_sim_reset();
    ctif_sim_reset();
    ctif_sim_set_current_contact(0);
    angif_sim_set_value(2000);
    ASSERT_TRUE(AngifWrapper::GetInstance()->StartGetAnalogValues());
    int32_t raw = 0;
    for (int i = 0; i < 200 && !AngifWrapper::GetInstance()->GetValue(&raw); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
  }
  void TearDown() override {
    bmc_->StopLogging();
    bmc_->ResetForTest();
    FrequencyContainmentReserveControl::GetInstance()->ResetForTest();
    SelfConsumptionControl::GetInstance()->StopLogging();
    SelfConsumptionControl::GetInstance()->DeleteAnalogControl();
    OutputFluctuationSuppressionControl::GetInstance()->SetBatteryModeDriven(false);
    OutputControlManager::GetInstance()->SetSalesTypeForTest("0");
#ifdef VELK_BOARD_SIM
    AngifWrapper::GetInstance()->ResetForTest();
    angif_sim_reset();
    ctif_sim_reset();
#endif
    SystemSettingXmlManager::ResetForTest();
    ChannelDoor::Install(nullptr);
    DaemonServices::Install(nullptr);
    LogFileOutput::SetStdoutEcho(true);
  }

  void WriteTimeSetting(const std::string& text) {
    WriteReal(FileUtil::GetInstance()->GetBatteryModeTimeSettingPath(), text);
  }
  void WriteInstructions(const std::string& text) {
    WriteReal(FileUtil::GetInstance()->GetChargeDischargeInstructionsPath(), text);
  }
  static void WriteReal(const std::string& path, const std::string& text) {
    std::ofstream out(RootPath::Apply(path), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string StatePath() {
    return RootPath::Apply(FileUtil::GetInstance()->GetBatteryModeStatePath());
  }

  // Settings, schedule and Initialize.
  void Init(const std::string& schedule, const std::string& batteryMode = "",
            const std::string& general = "") {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree(SystemSetting(batteryMode, general))));
    WriteTimeSetting(schedule);
    ASSERT_TRUE(bmc_->Initialize());
  }
  // Reverse-flow mode with an indication of `ind` kW in force now, the meter device 9.
  void ReverseFlow(double ind) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree(SystemSetting("",
                           "<outputControlPlantId>PLANT1</outputControlPlantId>"
                           "<electricitySalesType>2</electricitySalesType>"
                           "<outputControlElectricityMeter>9</outputControlElectricityMeter>"
                           "<outputScheduleInformationServerUrl>https://oc.example"
                           "</outputScheduleInformationServerUrl>"))));
    OutputControlManager* oc = OutputControlManager::GetInstance();
    oc->UpdateOutputControlSetting();
    oc->SetSalesTypeForTest("2");
    oc->SetEnabledForTest(true, 9);
    oc->UpdateCurrentTargetPower("20240610090000", 0, true, ind);
    oc->UpdateNextTargetPower("20240610230000", 0, true, ind);
  }

#ifdef VELK_BOARD_SIM
  // The board's analog input reads `raw` from now on.
  void Analog(int32_t raw) {
    angif_sim_set_value(raw);
    ASSERT_TRUE(test::LogTestRoot::WaitFor([&] {
      int32_t value = 0;
      return AngifWrapper::GetInstance()->GetValue(&value) && value == raw;
    }));
  }
#endif
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock_->AdvanceMillis(100);
      bmc_->ProcessCycle();
    }
  }
  void Value(const std::string& key, const std::string& id, double value, int deviceId = 0,
             const std::string& name = "") {
    const auto time = TimeStamp::Now();
    const std::string branch = "01";
    const std::string unit;
    bmc_->SetReceivedValue(
        ControlValue{time, key, branch, value, id, 0, deviceId, unit, name, FunctionMode::kBmc});
  }
  double BatteryRate(const std::string& key) {
    const auto batteries = bmc_->GetBatteries();
    const auto found = batteries->find(key);
    return found == batteries->end() ? NAN : found->second->rate.load();
  }
  int Count(const std::string& text) {
    int n = 0;
    for (const auto& line : log_->Lines()) {
      if (line.message.find(text) != std::string::npos) ++n;
    }
    return n;
  }

  test::ScopedTimeZone zone_{"UTC"};
  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(UtcMicros("2024-06-10 10:00:00"));
  ScopedClock scoped_clock_{clock_};
  test::LogTestRoot root_;
  ScopedLogCapture log_;
  BmcServices services_;
  Bmc* bmc_ = Bmc::GetInstance();
};

// ---- The time setting ----

struct LinesCase {
  const char* name;
  const char* text;
  std::vector<Row> rows;
  size_t discarded;
};

class TimeSettingLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TimeSettingLinesTest, LinesGiveTheRowsInFileOrder) {
  const LinesCase& c = GetParam();
  std::vector<std::string> discarded;
  const auto rows = Bmc::ParseTimeSettingText(c.text, &discarded);
  ASSERT_EQ(rows.size(), c.rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].month, c.rows[i].month);
    EXPECT_EQ(rows[i].start, c.rows[i].start);
    EXPECT_EQ(rows[i].end, c.rows[i].end);
    EXPECT_EQ(rows[i].mode, c.rows[i].mode);
    EXPECT_EQ(rows[i].power, c.rows[i].power);
    EXPECT_DOUBLE_EQ(rows[i].max, c.rows[i].max);
    EXPECT_DOUBLE_EQ(rows[i].min, c.rows[i].min);
  }
  EXPECT_EQ(discarded.size(), c.discarded);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TimeSettingLinesTest,
    ::testing::Values(
        LinesCase{"TwoAscending",
                  "1,0,720,3,100,90,20\n1,721,1439,4,50,80,30",
                  {{1, 0, 720, 3, 100, 90, 20}, {1, 721, 1439, 4, 50, 80, 30}},
                  0},
        LinesCase{"OtherOrder",
                  "1,721,1439,4,50,80,30\n1,0,720,3,100,90,20",
                  {{1, 721, 1439, 4, 50, 80, 30}},
                  1},
        LinesCase{"MonthThirteenSlides", "13,0,1439,1,50,75,25", {}, 1},
        LinesCase{"ModeNineIsNon", "1,0,1439,9,50,75,25", {{1, 0, 1439, -1, 50, 75, 25}}, 0},
        LinesCase{"EndBeforeStart", "1,100,50,1,50,75,25", {}, 1},
        LinesCase{"EighthFieldIgnored", "1,0,1439,1,50,75,25,99", {{1, 0, 1439, 1, 50, 75, 25}}, 0},
        LinesCase{
            "OutOfRangeValuesDefault", "2,0,10,5,20000,101,-1", {{2, 0, 10, 5, 50, 75, 25}}, 0},
        LinesCase{"CrLfKeepsOnlyTheLast",
                  "1,0,10,1,50,75,25\r\n1,11,20,1,50,75,25\r\n"
                  "1,21,30,1,50,75,25",
                  {{1, 21, 30, 1, 50, 75, 25}},
                  2},
        LinesCase{"HeaderAndLetters", "month,start,end\n1,0,1x,1,50,75,25", {}, 2},
        LinesCase{
            "NonFiniteIsNoNumber", "1,0,nan,10,inf,1,50,75,25", {{1, 0, 10, 1, 50, 75, 25}}, 0},
        LinesCase{
            "OtherMonthsInterleave",
            "1,0,100,1,50,75,25\n2,0,100,1,50,75,25\n"
            "1,50,200,1,50,75,25",
            {{1, 0, 100, 1, 50, 75, 25}, {2, 0, 100, 1, 50, 75, 25}, {1, 50, 200, 1, 50, 75, 25}},
            0}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

TEST_F(BatteryModeTest, ALaterRowTakesTheMinutesButTheCurrentRowHoldsWhileTheTimeIsInsideIt) {
  Init("1,0,100,1,50,75,25\n2,0,10,1,50,75,25\n1,50,200,3,50,75,25");
  const Row* current = nullptr;
  int month = -1;
  EXPECT_TRUE(bmc_->FindTimeSetting(1, 60, current, month));
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->mode, 3);  // the later row overwrote 50..100
  EXPECT_TRUE(bmc_->FindTimeSetting(1, 20, current, month));
  EXPECT_EQ(current->mode, 1);
  // Minute 60 lies inside the row in force: it stays although the table names the later row.
  EXPECT_FALSE(bmc_->FindTimeSetting(1, 60, current, month));
  EXPECT_EQ(current->mode, 1);
  // An uncovered minute keeps the row.
  EXPECT_FALSE(bmc_->FindTimeSetting(1, 1000, current, month));
  EXPECT_EQ(current->mode, 1);
  EXPECT_FALSE(bmc_->FindTimeSetting(3, 0, current, month));
  EXPECT_EQ(month, 1);
}

TEST_F(BatteryModeTest, AMissingTimeSettingTakesBatteryModeOutOfTheFunctionMode) {
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(Tree(SystemSetting(""))));
  std::filesystem::remove(
      RootPath::Apply(FileUtil::GetInstance()->GetBatteryModeTimeSettingPath()));
  EXPECT_FALSE(bmc_->Initialize());
  EXPECT_FALSE(bmc_->IsEnabled());
  EXPECT_EQ(services_.disabled, FunctionMode::kBmc);
  EXPECT_TRUE(log_->Contains(kLogLevelE, "BMCtl",
                             "read file none./var/www/html/file/BatteryMode/"
                             "BatteryModeTimeSetting.csv"));
  EXPECT_TRUE(log_->Contains(kLogLevelE, "BMCtl", "BatteryMode no time setting."));
}

// Settings without the battery mode block are an error of the plant's settings; battery mode
// switched off by its own setting is none. Either way battery mode leaves the function mode.
TEST_F(BatteryModeTest, AMissingBatteryModeBlockIsAnErrorButASwitchedOffOneIsNot) {
  std::string missing = SystemSetting("");
  const std::size_t begin = missing.find("<batteryMode ");
  const std::string close = "</batteryMode>";
  missing.erase(begin, missing.find(close) - begin + close.size());
  std::string off = SystemSetting("");
  off.replace(off.find("enabled=\"1\""), 11, "enabled=\"0\"");
  struct Case {
    const char* name;
    std::string settings;
    bool error;
  };
  for (const Case& c : {Case{"missing", missing, true}, Case{"switched off", off, false}}) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    services_.disabled = 0;
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(Tree(c.settings)));
    WriteTimeSetting("6,0,1439,1,50,75,25");
    EXPECT_FALSE(bmc_->Initialize());
    EXPECT_FALSE(bmc_->IsEnabled());
    EXPECT_EQ(services_.disabled, FunctionMode::kBmc);
    EXPECT_EQ(log->Contains(kLogLevelE, "BMCtl", "BatteryMode is null"), c.error);
    int errors = 0;
    for (const auto& line : log->Lines()) errors += line.level == kLogLevelE ? 1 : 0;
    EXPECT_EQ(errors, c.error ? 1 : 0);
  }
}

TEST_F(BatteryModeTest, AFileWithoutAValidRowStartsAtNonWithOneErrorLine) {
  for (const char* text : {"", "a,b,c\r\n1,0,10,1,50,75\n"}) {
    ScopedLogCapture log;
    Init(text);
    EXPECT_TRUE(bmc_->GetTimeSettingRows().empty());
    int errors = 0;
    for (const auto& line : log->Lines()) errors += line.level == kLogLevelE ? 1 : 0;
    EXPECT_EQ(errors, 1) << text;
    EXPECT_TRUE(
        log->Contains(kLogLevelE, "BMCtl",
                      "read data none./var/www/html/file/BatteryMode/BatteryModeTimeSetting.csv"));
    Tick();
    EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeNone);
  }
}

// ---- The instructions ----

TEST_F(BatteryModeTest, InstructionsOverMidnightLaterRowsAndTheRowCap) {
  std::string text = "30,6,1380,60\n1,2,3,4,5\n40,13,0,1439\n";
  WriteInstructions(text);
  bmc_->ReadChargeDisChargeInstructions();
  ASSERT_EQ(bmc_->GetInstructionRows().size(), 1u);
  struct At {
    const char* time;
    bool inForce;
  };
  for (const At& at : {At{"2024-06-10 23:30:00", true}, At{"2024-06-11 00:30:00", true},
                       At{"2024-06-10 22:59:00", false}, At{"2024-06-11 01:01:00", false},
                       At{"2024-07-01 00:30:00", false}}) {
    clock_->SetWallMicros(UtcMicros(at.time));
    double power = -1;
    EXPECT_EQ(bmc_->GetScheduledChargeDischargePowerKw(&power), at.inForce) << at.time;
    EXPECT_DOUBLE_EQ(power, at.inForce ? 30.0 : 0.0) << at.time;
  }
  // Fifty valid rows and a later one covering the same minute: the fifty-first is not read.
  clock_->SetWallMicros(UtcMicros("2024-06-10 10:00:00"));
  text.clear();
  for (int i = 0; i < 50; ++i) text += std::to_string(i) + ",6,0,1439\n";
  text += "99,6,0,1439\n";
  WriteInstructions(text);
  bmc_->ReadChargeDisChargeInstructions();
  EXPECT_EQ(bmc_->GetInstructionRows().size(), 50u);
  double power = 0;
  EXPECT_TRUE(bmc_->GetScheduledChargeDischargePowerKw(&power));
  EXPECT_DOUBLE_EQ(power, 49.0);  // the last row in force wins
  // Removed: the list empties.
  std::filesystem::remove(
      RootPath::Apply(FileUtil::GetInstance()->GetChargeDischargeInstructionsPath()));
  bmc_->ReadChargeDisChargeInstructions();
  EXPECT_TRUE(bmc_->GetInstructionRows().empty());
  EXPECT_FALSE(bmc_->GetScheduledChargeDischargePowerKw(&power));
}

// Every lookup of the instruction in force is logged with its outcome, whether an instruction
// is in force or not: a call from outside and the SCA law's on its battery step alike.
TEST_F(BatteryModeTest, EveryInstructionLookupLogsItsOutcome) {
  double power = -1;
  EXPECT_FALSE(bmc_->GetScheduledChargeDischargePowerKw(&power));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "BMCtl", "GetScheduledChargeDischargePowerKw 0:0.000000"));
  Init("6,0,1439,2,50,75,25");
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  log_->Clear();
  Tick(51);
  EXPECT_EQ(Count("GetScheduledChargeDischargePowerKw 0:0.000000"), 1);
  WriteInstructions("-50,6,0,1439\n");
  bmc_->ReadChargeDisChargeInstructions();
  log_->Clear();
  Tick(51);
  EXPECT_EQ(Count("GetScheduledChargeDischargePowerKw"), 1);
  EXPECT_TRUE(
      log_->Contains(kLogLevelV, "BMCtl", "GetScheduledChargeDischargePowerKw 1:-50.000000"));
  EXPECT_TRUE(bmc_->GetScheduledChargeDischargePowerKw(&power));
  EXPECT_EQ(Count("GetScheduledChargeDischargePowerKw 1:-50.000000"), 2);
}

TEST_F(BatteryModeTest, AnInstructionFileChangedWithinTheSameSecondIsReadAgain) {
  const std::string path =
      RootPath::Apply(FileUtil::GetInstance()->GetChargeDischargeInstructionsPath());
  auto writeAt = [&](const std::string& text, long nanos) {
    WriteInstructions(text);
    const timespec times[2] = {{1718013600, nanos}, {1718013600, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  writeAt("10,6,0,1439\n", 100000000);
  bmc_->ReadChargeDisChargeInstructions();
  ASSERT_EQ(bmc_->GetInstructionRows().size(), 1u);
  EXPECT_DOUBLE_EQ(bmc_->GetInstructionRows()[0].power, 10.0);
  // Same size, same second, half a second later.
  writeAt("20,6,0,1439\n", 600000000);
  bmc_->ReadChargeDisChargeInstructions();
  EXPECT_DOUBLE_EQ(bmc_->GetInstructionRows()[0].power, 20.0);
  // Same second and nanosecond, another size.
  writeAt("30,6,0,1439\n5,6,0,1\n", 600000000);
  bmc_->ReadChargeDisChargeInstructions();
  EXPECT_EQ(bmc_->GetInstructionRows().size(), 2u);
  // Unchanged: not read again.
  log_->Clear();
  bmc_->ReadChargeDisChargeInstructions();
  EXPECT_EQ(Count("ReadChargeDisChargeInstructions file:"), 0);
}

// ---- The mode machine ----

TEST_F(BatteryModeTest, AnInvalidClockDecidesAndSendsNothing) {
  clock_->SetWallMicros(UtcMicros("2019-06-10 10:00:00"));
  Init("6,0,1439,3,50,75,25");
  Tick(5);
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeNone);
  EXPECT_EQ(Count("ProcessCycle mode:"), 0);
  EXPECT_EQ(Count("update pcs rate"), 0);
  clock_->SetWallMicros(UtcMicros("2024-06-10 10:00:00"));
  Tick();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeChg);
  EXPECT_EQ(Count("DecideNextMode ntp ok."), 1);
  // CHG without an indication runs the PV at 100 %, reported back by the send.
  EXPECT_EQ(Count("UpdatePvPcsControlRate update pcs rate:100.000000"), 1);
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 100.0);
}

TEST_F(BatteryModeTest, AStopStateFileAtStartGivesUncontrolled) {
  Init("6,0,1439,3,50,75,25");
  ASSERT_TRUE(FileUtil::CreateFile(FileUtil::GetInstance()->GetBatteryModeStatePath()));
  Tick();
  EXPECT_TRUE(bmc_->IsStopState());
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeUncontrolled);
  EXPECT_TRUE(bmc_->IsBatteryModeUncontrolled());
}

#ifdef VELK_BOARD_SIM

TEST_F(BatteryModeTest, TheOutageContactWithoutTheOutageSettingDoesNothing) {
  Init("6,0,1439,4,50,75,25");
  ctif_sim_set_current_contact(1);
  Tick(3);
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeDis);
}

TEST_F(BatteryModeTest, OutageAndRestorationAreRequestedOnlyBetweenNormalModesAndOut) {
  // Contact 2; the day is DIS until 12:00 and CHG after.
  Init("6,0,719,4,50,75,25\n6,720,1439,3,50,75,25",
       "<batteryModePowerOutageMode>1</batteryModePowerOutageMode>"
       "<batteryModeContactDetectionNo>2</batteryModeContactDetectionNo>");
  ctif_sim_set_current_contact(2);
  Tick();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeOut);  // NON -> OUT
  EXPECT_EQ(Count("power outage request"), 0);
  ctif_sim_set_current_contact(0);
  Tick();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeDis);
  EXPECT_EQ(Count("power restoration request"), 1);  // OUT -> DIS
  ctif_sim_set_current_contact(1);                   // contact 1 is not the outage contact
  Tick();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeDis);
  ctif_sim_set_current_contact(2);
  Tick();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeOut);
  EXPECT_EQ(Count("ProcessModeStart power outage request:"), 1);  // DIS -> OUT
  clock_->SetWallMicros(UtcMicros("2024-06-10 12:30:00"));
  ctif_sim_set_current_contact(0);
  Tick();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeChg);
  EXPECT_EQ(Count("ProcessModeStart power restoration request:"), 2);  // OUT -> CHG
}

struct OutCase {
  const char* name;
  const char* dec;
  double soc;
  double want;
};

class OutLawTest : public BatteryModeTest, public ::testing::WithParamInterface<OutCase> {};

TEST_P(OutLawTest, ThePvLineRunsFromTheStopSocToTheRowMax) {
  const OutCase& c = GetParam();
  LoggerSettingXmlManager::GetInstance()->SetValue("OutputControlLoweringRate", c.dec);
  // CHG first, so the PV runs at 100 % when the outage comes.
  Init("6,0,1439,3,50,90,25",
       "<batteryModePowerOutageMode>1</batteryModePowerOutageMode>"
       "<batteryModePVStopInitiationSoc>70</batteryModePVStopInitiationSoc>");
  bmc_->SetBatteryDevice("0105", -3000, 3000, 0);
  Value("0105", "721035", c.soc);
  Tick();
  ASSERT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 100.0);
  ctif_sim_set_current_contact(1);
  Tick();
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeOut);
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), c.want);
  EXPECT_FALSE(std::isnan(bmc_->GetLastPvPcsRate()));
  // Without a new SOC the law gives nothing new.
  const int sends = Count("update pcs rate");
  Tick(3);
  EXPECT_EQ(Count("update pcs rate"), sends);
}

INSTANTIATE_TEST_SUITE_P(
    Soc, OutLawTest,
    ::testing::Values(OutCase{"Half", "3", 80.0, 50.0}, OutCase{"AtMax", "3", 90.0, 0.0},
                      OutCase{"BelowStop", "3", 60.0, 100.0}, OutCase{"DecZero", "0", 80.0, 0.0},
                      OutCase{"DecNegative", "-5", 85.0, 25.0}),
    [](const ::testing::TestParamInfo<OutCase>& info) { return std::string(info.param.name); });

TEST_F(BatteryModeTest, StoppedPvRestartsOnlyBelowTheRestartSoc) {
  Init("6,0,1439,3,50,90,25", "<batteryModePowerOutageMode>1</batteryModePowerOutageMode>");
  bmc_->SetBatteryDevice("0105", -3000, 3000, 0);
  Value("0105", "721035", 95.0);
  ctif_sim_set_current_contact(1);
  Tick();
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 0.0);
  Value("0105", "721035", 40.0);
  Tick();
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 0.0);
  Value("0105", "721035", 29.0);
  Tick();
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 3.0);
}

#endif  // VELK_BOARD_SIM

// ---- The battery laws ----

TEST_F(BatteryModeTest, FixedPowerIsSharedByTheActiveBatteriesAndClamped) {
  Init("6,0,1439,1,60,75,25");
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  bmc_->SetBatteryDevice("0202", -3000, 3000, 0);
  Value("0201", "721035", 50.0);
  Value("0202", "721035", 50.0);
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 60.0);
  EXPECT_DOUBLE_EQ(BatteryRate("0202"), 60.0);
  EXPECT_DOUBLE_EQ(bmc_->GetLastBatteryRate(), 60.0);
  // One battery above the row max: the other takes the whole 60 kW, clamped to 100 %.
  Value("0202", "721035", 80.0);
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 100.0);
  EXPECT_DOUBLE_EQ(BatteryRate("0202"), 0.0);
}

TEST_F(BatteryModeTest, ANegativeRateUsesTheBatteryMinimum) {
  // -20 kW on one 50 kW battery: -40 %, command round(-200 * -40 / -100) = -80.
  Init("6,0,1439,1,-20,75,25");
  bmc_->SetBatteryDevice("0201", -200, 200, 0);
  Value("0201", "721035", 50.0);
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), -40.0);
  EXPECT_TRUE(log_->ContainsText("ControlBatteryForFixed [0201]rate:-40.000000"));
}

TEST_F(BatteryModeTest, SelfConsumptionFollowsAnInstructionOverTheBatteryCapacity) {
  Init("6,0,1439,2,50,75,25");
  WriteInstructions("-50,6,0,1439\n");
  bmc_->ReadChargeDisChargeInstructions();
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  bmc_->SetBatteryDevice("0202", -3000, 3000, 0);
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), -50.0);
  EXPECT_DOUBLE_EQ(BatteryRate("0202"), -50.0);
  // Without an analog self-consumption control every tick says so; the battery step still runs.
  EXPECT_GE(Count("ControlRates analog_control_ is null"), 51);
}

TEST_F(BatteryModeTest, TheBatteryLawRunsEveryIntervalPlusOneTicks) {
  Init("6,0,1439,1,60,75,25");
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  Value("0201", "721035", 50.0);
  Value("0299", "721035", 10.0);  // not a registered battery
  EXPECT_DOUBLE_EQ(bmc_->GetAverageSoc(), 50.0);
  Tick(50);
  EXPECT_EQ(Count("update bat rate"), 0);
  Tick();
  EXPECT_EQ(Count("update bat rate"), 1);
  Tick(50);
  EXPECT_EQ(Count("update bat rate"), 1);
  Tick();
  EXPECT_EQ(Count("update bat rate"), 2);
  // The unregistered SOC entry went to the rates map and was refused there.
  EXPECT_TRUE(
      log_->Contains(kLogLevelE, "BMCtl", "ControlBatteryForFixed unknown battery id:0299"));
}

// One line per SOC value: the value kept for the device, then the average over the registered
// batteries with the sum and the count it comes from.
TEST_F(BatteryModeTest, EachSocValueLogsOneLineWithTheAverageOfTheRegisteredBatteries) {
  Init("6,0,1439,0,50,75,25");
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  bmc_->SetBatteryDevice("0202", -3000, 3000, 0);
  Value("0201", "721035", 50.04);
  Value("0299", "721035", 10.0);  // not a registered battery
  Value("0202", "721035", 70.0);
  for (const char* line : {"Rcv set soc[0201]:50.000000, rate:50.000000 (50.000000 / 1)",
                           "Rcv set soc[0299]:10.000000, rate:50.000000 (50.000000 / 1)",
                           "Rcv set soc[0202]:70.000000, rate:60.000000 (120.000000 / 2)"}) {
    EXPECT_TRUE(log_->Contains(kLogLevelV, "BMCtl", line)) << line;
  }
  EXPECT_EQ(Count("Rcv set soc"), 3);
}

TEST_F(BatteryModeTest, DischargeWithoutAnIndicationRunsEveryBatteryAboveTheRowMinAtFull) {
  Init("6,0,1439,4,50,75,25");
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  bmc_->SetBatteryDevice("0202", -3000, 3000, 0);
  Value("0201", "721035", 60.0);
  Value("0202", "721035", 25.0);  // at the row min
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 100.0);
  EXPECT_DOUBLE_EQ(BatteryRate("0202"), 0.0);
  // A battery that can still discharge holds the PV at 0 once a purchased power comes.
  Value("0106", "601202", 3.0);
  Tick();
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 0.0);
  EXPECT_TRUE(
      log_->ContainsText("ControlPvPcsForDischarge pv:0.000000, bat:meas:60.000000 > "
                         "min:25.000000, "));
}

TEST_F(BatteryModeTest, ChargingDeepensByTheLoweringStepUpToWhatThePvCanGive) {
  // GCH: below the row min the whole battery capacity charges from the grid.
  Init("6,0,1439,8,50,75,25");
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  Value("0201", "721035", 20.0);
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), -3.0);
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), -6.0);
  // Above the row min only the PV estimate: 100 W/m2 of 100 kW is 10 kW, 20 % of 50 kW.
  Value("0201", "721035", 40.0);
  Value("0131", "401006", 100.0);
  EXPECT_DOUBLE_EQ(bmc_->GetPvGeneration(), 10.0);
  for (int i = 0; i < 10; ++i) Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), -20.0);
  // Above the row max: 0.
  Value("0201", "721035", 80.0);
  Tick(51);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 0.0);
}

TEST_F(BatteryModeTest, PowerOvertimeEndsChargingWithTheStopStateFile) {
  Init("6,0,1439,3,50,75,25");
  ReverseFlow(10.0);
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  Value("0201", "721035", 50.0);
  Tick();
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeChg);
  // Selling 100 kW against an indication of 10 kW: 90 kW above 5 % of 100 kW.
  Value("0106", "601202", -100.0, 9);
  EXPECT_DOUBLE_EQ(bmc_->GetPurchasedPower(), -100.0);
  Value("0107", "601202", 5.0, 8);  // not the meter
  EXPECT_DOUBLE_EQ(bmc_->GetPurchasedPower(), -100.0);
  Tick(3000);
  EXPECT_FALSE(bmc_->IsStopState());
  EXPECT_FALSE(std::filesystem::exists(StatePath()));
  const int batterySends = Count("update bat rate");
  Tick();  // the 3001st tick of overtime
  EXPECT_TRUE(bmc_->IsStopState());
  EXPECT_TRUE(std::filesystem::exists(StatePath()));
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 0.0);
  EXPECT_EQ(Count("update bat rate"), batterySends + 1);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 0.0);
  EXPECT_TRUE(log_->ContainsText("ControlBatteryForCharge timeover rate:0.0"));
  Tick();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeUncontrolled);
}

TEST_F(BatteryModeTest, ChargingWithSaleEqualToTheIndicationKeepsAndResendsThePvRate) {
  Init("6,0,1439,3,50,75,25");
  ReverseFlow(10.0);
  Tick();
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeChg);
  Value("0106", "601202", 20.0, 9);  // buying: the PV may rise
  Tick();
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 3.0);
  const int sends = Count("update pcs rate");
  Value("0106", "601202", -10.0, 9);  // selling exactly the indication
  Tick();
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 3.0);
  EXPECT_EQ(Count("update pcs rate"), sends + 1);
  EXPECT_TRUE(log_->ContainsText("ControlPvPcsForCharge sale:10.000000 = ind:10.000000"));
  // No new purchased power: nothing new to send.
  Tick(5);
  EXPECT_EQ(Count("update pcs rate"), sends + 1);
}

TEST_F(BatteryModeTest, TheStopStateFileReplacesALinkInsteadOfFollowingIt) {
  const std::string target = root_.root().path() + "/elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), StatePath().c_str()), 0);
  bmc_->CreateStopStateFile();
  EXPECT_TRUE(bmc_->IsStopState());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::is_symlink(StatePath()));
  EXPECT_TRUE(std::filesystem::is_regular_file(StatePath()));
}

TEST_F(BatteryModeTest, RatesReportedBackSkipZeroDivisorsAndNonFiniteValues) {
  Init("6,0,1439,0,50,75,25");
  bmc_->SetBatteryDevice("0201", -3000, 0, 0);
  bmc_->SetBatteryDevice("0202", -3000, 3000, 0);
  bmc_->UpdateBatteryControlRate({{"0201", 100.0}, {"0202", 1500.0}});
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 0.0);
  EXPECT_DOUBLE_EQ(BatteryRate("0202"), 50.0);
  EXPECT_DOUBLE_EQ(bmc_->GetLastBatteryRate(), 25.0);
  bmc_->UpdatePvPcsControlRateAverage({});
  bmc_->UpdatePvPcsControlRateAverage({{"0105", 40.0}, {"0106", 60.0}});
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 50.0);
  bmc_->UpdatePvPcsControlRate(NAN);
  EXPECT_DOUBLE_EQ(bmc_->GetLastPvPcsRate(), 50.0);
  Value("0202", "721035", NAN);
  Value("0202", "721035", 40.0);
  Value("0202", "721035", INFINITY);
  EXPECT_DOUBLE_EQ(bmc_->GetAverageSoc(), 40.0);
}

// The channel controllers put each PV-PCS command of battery mode up to three times from the
// first logging start on, not only once a logging stop has set the count.
TEST_F(BatteryModeTest, ThePvSendRetryCountStartsAtThree) {
  EXPECT_EQ(bmc_->GetSendRetryCount(false), 3);
  EXPECT_EQ(bmc_->GetSendRetryCount(true), 3);
  bmc_->SetSendRetryCount(false, 1);
  EXPECT_EQ(bmc_->GetSendRetryCount(false), 1);
  bmc_->ResetForTest();
  EXPECT_EQ(bmc_->GetSendRetryCount(false), 3);
}

#ifdef VELK_BOARD_SIM

TEST_F(BatteryModeTest, TheAnalogErrorIsReportedOncePerOpenErrorAndRecoveredAfterTheOverTime) {
  // One second of over time: 10 ticks.
  Init("6,0,1439,0,50,75,25", "<batteryModeAnalogLimitOverTime>1</batteryModeAnalogLimitOverTime>");
  ErrorManager* errors = ErrorManager::GetInstance();
  auto reports = [&](const std::string& text) {
    int n = 0;
    for (const auto& line : log_->Lines()) {
      if (line.tag == "BMCtl" && line.message.find(text) != std::string::npos) ++n;
    }
    return n;
  };
  Analog(4090);
  Tick(9);
  EXPECT_FALSE(errors->IsAnalogErrorOpen());
  Tick();
  EXPECT_TRUE(errors->IsAnalogErrorOpen());
  EXPECT_EQ(reports("SetAnalogError error detail:1"), 1);
  Tick(20);  // the count has saturated
  EXPECT_EQ(reports("SetAnalogError error detail:1"), 1);
  // Back inside for less than the over time, then out again: the error is still open and is
  // not reported a second time.
  Analog(2000);
  Tick(5);
  Analog(100);
  Tick(15);
  EXPECT_EQ(reports("ana limit over srv snd"), 2);
  EXPECT_EQ(reports("SetAnalogError error"), 1);
  // Inside for the over time: recovered once.
  Analog(2000);
  Tick(9);
  EXPECT_TRUE(errors->IsAnalogErrorOpen());
  Tick();
  EXPECT_FALSE(errors->IsAnalogErrorOpen());
  Tick(20);
  EXPECT_EQ(reports("SetAnalogError recover detail:0"), 1);
}

#endif  // VELK_BOARD_SIM

// ---- Analog self-consumption in battery mode SCA ----

// Analog self-consumption: 0 W at raw 800 to 320 kW at raw 4000, 0.1 kW a raw step; raw 900 is
// 10 kW, the charge threshold, and raw 1000 is 20 kW, the discharge threshold.
std::string AnalogSelfConsumption() {
  return test::WithSelfConsumptionTags("<selfConsumptionControl enabled=\"2\"/>");
}

struct ScaCase {
  const char* name;
  int32_t raw;
  double old;  // the last battery rate, percent
  double want;
};

class ScaLawTest : public BatteryModeTest, public ::testing::WithParamInterface<ScaCase> {};

#ifdef VELK_BOARD_SIM

TEST_P(ScaLawTest, ThePowerOfTheAnalogValueAgainstTheThresholds) {
  const ScaCase& c = GetParam();
  Init("6,0,1439,2,50,75,25", "", AnalogSelfConsumption());
  ASSERT_NE(SelfConsumptionControl::GetInstance()->GetAnalogControl(), nullptr);
  bmc_->SetBatteryDevice("0201", -3000, 3000, 0);
  // The old rate as the last send reported it.
  bmc_->UpdateBatteryControlRate({{"0201", c.old * 30.0}});
  ASSERT_DOUBLE_EQ(bmc_->GetLastBatteryRate(), c.old);
  Analog(c.raw);
  Tick(51);
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeSca);
  EXPECT_NEAR(BatteryRate("0201"), c.want, 1e-9);
  EXPECT_EQ(Count("analog_control_ is null"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Power, ScaLawTest,
    ::testing::Values(ScaCase{"AboveDischargeRaises", 1050, 10.0, 13.0},
                      ScaCase{"AboveDischargeStopsAtFull", 1050, 98.0, 100.0},
                      ScaCase{"AtDischargeIsBetween", 1000, 10.0, 7.0},
                      ScaCase{"BetweenFromDischargeLowers", 950, 10.0, 7.0},
                      ScaCase{"BetweenFromChargeRaises", 950, -10.0, -7.0},
                      ScaCase{"BetweenStopsAtZero", 950, 2.0, 0.0},
                      ScaCase{"BetweenAtZeroStays", 950, 0.0, 0.0},
                      ScaCase{"BelowChargeCharges", 850, 10.0, 7.0},
                      ScaCase{"BelowChargeStopsAtFullCharge", 850, -99.0, -100.0},
                      ScaCase{"AtChargeHolds", 900, 10.0, 10.0},
                      ScaCase{"OutsideTheLimitsStops", 300, 10.0, 0.0}),
    [](const ::testing::TestParamInfo<ScaCase>& info) { return std::string(info.param.name); });

TEST_F(BatteryModeTest, ModeScaDrivesTheAnalogControlWithItsValueAndNoTimerOfItsOwn) {
  Init("6,0,1439,2,50,75,25", "", AnalogSelfConsumption());
  auto analog = SelfConsumptionControl::GetInstance()->GetAnalogControl();
  ASSERT_NE(analog, nullptr);
  EXPECT_TRUE(analog->IsBatteryModeDriven());
  EXPECT_TRUE(log_->ContainsText("Init set bat mode. sc:true, ofs:true, fcr:true"));
  Analog(1234);
  Tick();
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeSca);
  int raw = 0;
  std::shared_ptr<TimeStamp> when;
  ASSERT_TRUE(SelfConsumptionControl::GetInstance()->GetLatestAnalogValue(raw, when));
  EXPECT_EQ(raw, 1234);
  // A settings reload makes a new analog control: battery mode drives that one, too.
  SelfConsumptionControl::GetInstance()->UdSCSetting();
  analog = SelfConsumptionControl::GetInstance()->GetAnalogControl();
  ASSERT_NE(analog, nullptr);
  EXPECT_FALSE(analog->IsBatteryModeDriven());
  Analog(1500);
  Tick();
  EXPECT_TRUE(analog->IsBatteryModeDriven());
  ASSERT_TRUE(SelfConsumptionControl::GetInstance()->GetLatestAnalogValue(raw, when));
  EXPECT_EQ(raw, 1500);
  // The start of logging marks it before self-consumption's start, which then makes no timer.
  SelfConsumptionControl::GetInstance()->UdSCSetting();
  ASSERT_TRUE(bmc_->StartLogging());
  EXPECT_TRUE(SelfConsumptionControl::GetInstance()->GetAnalogControl()->IsBatteryModeDriven());
  EXPECT_TRUE(log_->Contains(kLogLevelV, "SCAnaCtl", "StartLogging not create thread."));
}

#endif  // VELK_BOARD_SIM

// ---- The frequency reserve in battery mode FCR ----

// The reserve's record: meter device 3, 50 Hz, droop 5 %/Hz, 45..55 Hz over raw 800..4000.
const char kFcrRecord[] =
    "<frequencyContainmentReserve enabled=\"1\">"
    "<frequencyContainmentReserveMeter>3</frequencyContainmentReserveMeter>"
    "</frequencyContainmentReserve>";
// Raw 2368 is 49.9 Hz: 0.1 Hz below the grid, inside the abnormal threshold. One battery of
// 50 kW abnormal power: the droop asks 50 * 0.1 / (50 * 5 / 100) = 2 kW, 4 % of the battery.
constexpr int32_t kRaw49_9Hz = 2368;

#ifdef VELK_BOARD_SIM

TEST_F(BatteryModeTest, ModeFcrDrivesTheReserveOnItsTickAndClearsItOnLeaving) {
  // FCR until 10:00, UNC after.
  clock_->SetWallMicros(UtcMicros("2024-06-10 09:59:00"));
  Init("6,0,599,5,50,75,25\n6,600,1439,0,50,75,25", "", kFcrRecord);
  FrequencyContainmentReserveControl* fcr = FrequencyContainmentReserveControl::GetInstance();
  EXPECT_TRUE(fcr->IsBatteryModeDriven());
  EXPECT_TRUE(log_->ContainsText("Init set bat mode. sc:false, ofs:true, fcr:true"));
  // What the start of logging does for the reserve: driven, so no timer of its own.
  ASSERT_TRUE(fcr->StartLogging());
  EXPECT_FALSE(fcr->IsTimerRunning());
  fcr->SetBatteryDevice("0201", -50, 50, 0);
  bmc_->SetBatteryDevice("0201", -50, 50, 0);
  Analog(kRaw49_9Hz);

  Tick();
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeFcr);
  EXPECT_EQ(fcr->GetFrequencyQueue().size(), 1u);
  // The reserve's control step comes on its tenth tick; its send reports the rate back to this
  // control on this same thread, while the tick holds the control lock.
  Tick(8);
  EXPECT_TRUE(fcr->GetBatteryCommands().empty());
  Tick();
  ASSERT_EQ(fcr->GetBatteryCommands().size(), 1u);
  EXPECT_DOUBLE_EQ(fcr->GetBatteryCommands().at("0201"), 2.0);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 4.0);
  EXPECT_DOUBLE_EQ(bmc_->GetLastBatteryRate(), 4.0);
  EXPECT_EQ(fcr->GetFrequencyQueue().size(), 10u);
  // A reading of the reserve's meter is handed on in FCR: 50.0 Hz against 49.9 Hz of the input
  // corrects the next frequencies onto the grid's, and the droop asks nothing.
  Value("0103", "131006", 50.0, 3);
  Tick(10);
  EXPECT_NEAR(fcr->GetFrequencyOffset(), 0.1, 1e-9);
  EXPECT_DOUBLE_EQ(fcr->GetBatteryCommands().at("0201"), 0.0);
  EXPECT_DOUBLE_EQ(BatteryRate("0201"), 0.0);
  // The 1 s file work reads the reserve's settings file in FCR.
  WriteReal(FileUtil::GetInstance()->GetFcrChangeSettingsPath(), "12.7,30");
  Poco::Timer fileTimer;
  bmc_->CheckScheduleFileUpdate(fileTimer);
  EXPECT_DOUBLE_EQ(fcr->GetAbnormalPower(), 12.0);
  EXPECT_EQ(fcr->GetAbnormalDuration(), 30);
  // Battery mode's own battery laws do not run in FCR.
  EXPECT_EQ(Count("ControlBatteryFor"), 0);

  // Leaving FCR forgets the reserve's frequencies, and its tick stops with the mode.
  clock_->SetWallMicros(UtcMicros("2024-06-10 10:00:00"));
  Tick();
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeUncontrolled);
  EXPECT_TRUE(fcr->GetFrequencyQueue().empty());
  Tick(20);
  EXPECT_TRUE(fcr->GetFrequencyQueue().empty());
}

TEST_F(BatteryModeTest, ModeFcrWithoutTheReserveRecordSendsNothing) {
  Init("6,0,1439,5,50,75,25");
  FrequencyContainmentReserveControl* fcr = FrequencyContainmentReserveControl::GetInstance();
  EXPECT_FALSE(fcr->StartLogging());
  EXPECT_TRUE(log_->Contains(kLogLevelE, "FCRctl", "StartLogging initialize error."));
  fcr->SetBatteryDevice("0201", -50, 50, 0);
  bmc_->SetBatteryDevice("0201", -50, 50, 0);
  Analog(kRaw49_9Hz);
  Tick(30);
  ASSERT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeFcr);
  EXPECT_TRUE(fcr->GetFrequencyQueue().empty());
  EXPECT_TRUE(fcr->GetBatteryCommands().empty());
  EXPECT_EQ(Count("update bat rate"), 0);
}

// Battery mode's own 100 ms timer drives the reserve, whose sends call back into battery mode
// on that timer's thread, beside the channel threads; the stop must find no lock held.
TEST_F(BatteryModeTest, TheTimerDrivesTheReserveWhoseSendsReportBackOnItsThread) {
  Init("6,0,1439,5,50,75,25", "", kFcrRecord);
  FrequencyContainmentReserveControl* fcr = FrequencyContainmentReserveControl::GetInstance();
  fcr->SetBatteryDevice("0201", -50, 50, 0);
  bmc_->SetBatteryDevice("0201", -50, 50, 0);
  Analog(kRaw49_9Hz);
  ASSERT_TRUE(bmc_->StartLogging());
  EXPECT_FALSE(fcr->IsTimerRunning());
  std::atomic<bool> stop{false};
  std::thread channels([&] {
    for (int n = 0; !stop; ++n) {
      Value("0201", "721035", 40.0 + n % 20);
      Value("0103", "131006", 49.9, 3);
      (void)bmc_->GetSendRetryCount(true);
      (void)bmc_->GetLastBatteryRate();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Re-registered by the channels after the start, as on a real plant.
  fcr->SetBatteryDevice("0201", -50, 50, 0);
  bmc_->SetBatteryDevice("0201", -50, 50, 0);
  const bool sent = test::LogTestRoot::WaitFor(
      [&] { return log_->ContainsText("UpdateBatteryControlRate update bat rate:4.000000"); },
      std::chrono::seconds(20));
  bmc_->StopLogging();
  stop = true;
  channels.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeFcr);
  EXPECT_TRUE(log_->ContainsText("100ms timer thread stop."));
}

#endif  // VELK_BOARD_SIM

// The real 100 ms timer against values, battery registrations and reported rates from other
// threads, and a stop in the middle (the thread-sanitizer tree runs this).
TEST_F(BatteryModeTest, TheTimerTicksBesideTheChannelThreadsAndStopsCleanly) {
  Init("6,0,1439,1,60,75,25");
  EXPECT_TRUE(bmc_->StartLogging());
  EXPECT_TRUE(log_->Contains(kLogLevelI, "BMCtl", "control thread started (100ms)"));
  std::atomic<bool> stop{false};
  std::thread values([&] {
    for (int n = 0; !stop; ++n) {
      Value(n % 2 == 0 ? "0201" : "0202", "721035", 40.0 + n % 20);
      Value("0106", "601202", n % 7);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Registrations stop before the stop (one after it would rightly stand in the cleared map);
  // the rates and reads go on beside it.
  std::atomic<bool> registering{true};
  std::atomic<int> passes_without_registering{0};
  std::thread channels([&] {
    for (int n = 0; !stop; ++n) {
      if (registering) {
        bmc_->SetBatteryDevice(n % 2 == 0 ? "0201" : "0202", -3000, 3000, 0);
      } else {
        ++passes_without_registering;
      }
      bmc_->UpdateBatteryControlRate({{"0201", 300.0 * (n % 10)}});
      bmc_->UpdatePvPcsControlRate(n % 100);
      (void)bmc_->GetCurrentMode();
      (void)bmc_->GetLastBatteryRate();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_TRUE(test::LogTestRoot::WaitFor(
      [&] { return bmc_->GetCurrentMode() == Bmc::kBatteryModeFix; }, std::chrono::seconds(30)));
  // A few ticks in the mode beside the threads.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  registering = false;
  EXPECT_TRUE(test::LogTestRoot::WaitFor([&] { return passes_without_registering > 0; }));
  bmc_->StopLogging();
  stop = true;
  values.join();
  channels.join();
  EXPECT_EQ(bmc_->GetCurrentMode(), Bmc::kBatteryModeFix);
  EXPECT_TRUE(log_->ContainsText("100ms timer thread stop."));
  EXPECT_TRUE(bmc_->GetBatteries()->empty());
}

}  // namespace
}  // namespace velk
