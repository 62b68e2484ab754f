// "GetLatestMeasurementData", "GetLatestMeasurementAllData" and "GetLatestAnalogData" through the
// command executor: the records of the latest values, the control records the function mode
// brings, and the analog input of the simulated board library.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "angif_sim.h"
#include "batterycontrol/BatteryModeControl.h"
#include "board/AngifWrapper.h"
#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "commands/LatestValueCommands.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/ReplyRecords.h"
#include "core/DaemonServices.h"
#include "core/TimeStamp.h"
#include "devicedef/MeasurementDevice.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/MeasurementValueManager.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataGeneralOutputFluctuationSuppression.h"
#include "support/LogTestRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;
using test::ReplyRecord;
using test::ReplyRecords;

// 2026-03-01 12:00:00 UTC.
constexpr std::time_t kNoon = 1772366400;
// Device name in the records that come from the analog input instead of a configured address.
const char kMeter[] = "アナログメーター";

// The function mode the commands read.
class ModeServices : public DaemonServices {
 public:
  // The mode is looked up at the time of the call, so a test can change `mode` between two
  // commands without installing the services again.
  int GetFuncMode() const override { return mode; }
  int mode = 0;
};

// Channel 1 with addresses 1 and 2. The devices "0101" and "0102" of LoadPlant() get their names
// PCS-1 and PCS-2 from here.
const char kSettings[] =
    "<logger><channelList maxDeviceId=\"2\"><channel no=\"1\"><addressList>"
    "<address no=\"1\"><deviceName>PCS-1</deviceName><type>PCS</type></address>"
    "<address no=\"2\"><deviceName>PCS-2</deviceName><type>PCS</type></address>"
    "</addressList></channel></channelList></logger>";

// The commands draw on state shared by the whole process: the settings, the value store, the
// analog input and the suppression control. The fixture resets all four around a test, LoadPlant()
// and Sample() fill them, and Execute() returns the reply as XML.
class LatestValueCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    SystemSettingXmlManager::ResetForTest();
    store_->ResetForTest();
    AngifWrapper::GetInstance()->ResetForTest();
    // The simulated board keeps its own state beside the wrapper, so resetting the wrapper alone
    // would leave the old raw value behind.
    angif_sim_reset();
    ofs_->ResetForTest();
  }
  void TearDown() override {
    ofs_->ResetForTest();
    AngifWrapper::GetInstance()->ResetForTest();
    angif_sim_reset();
    store_->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    // The installed pointer refers to a member of this fixture and must be withdrawn before the
    // fixture is destroyed. It goes last, after the resets.
    DaemonServices::Install(nullptr);
  }

  // PCS-1 with its output power (12.5 kW) and a never-measured input voltage, PCS-2 with 1500 W.
  void LoadPlant(const std::string& csvName = "") {
    // A row holds the device type, the measurement ID and the name. The store is reset after the
    // file is written, so that a second LoadPlant() shows the new name and starts without the
    // devices of the first.
    if (!csvName.empty()) {
      log_root_.root().WriteFile("/usr/local/etc/kestahome/DeviceXML/MeasurementIdNameSetting.csv",
                                 "PCS,111202," + csvName + "\n");
      store_->ResetForTest();
    }
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(kSettings)));
    auto first = std::make_shared<MeasurementDevice>("0101");
    auto power = std::make_shared<MeasurementValue>("0101", "00", "111202", "kW");
    power->SetValue(std::make_shared<TimeStamp>(kNoon), 12.5);
    first->AddValue(power);
    // Gets no SetValue(), so its record is expected with an empty time and an empty text instead
    // of being left out.
    first->AddValue(std::make_shared<MeasurementValue>("0101", "01", "101100", "V"));
    store_->RegisterDevice(first);
    auto second = std::make_shared<MeasurementDevice>("0102");
    auto watts = std::make_shared<MeasurementValue>("0102", "01", "111202", "W");
    // One second later than the first value and in watts, so the records show that time and unit
    // belong to the single value and that device values are not converted.
    watts->SetValue(std::make_shared<TimeStamp>(kNoon + 1), 1500);
    second->AddValue(watts);
    store_->RegisterDevice(second);
  }

  // The analog input sampling `raw`.
  static void Sample(int32_t raw) {
    // Sets the raw value before sampling starts, then waits until the wrapper returns that value
    // with a time. The time has to be checked because the wrapper also answers before its first
    // sample, with a null time.
    angif_sim_set_value(raw);
    auto* wrapper = AngifWrapper::GetInstance();
    ASSERT_TRUE(wrapper->StartGetAnalogValues());
    ASSERT_TRUE(test::LogTestRoot::WaitFor([&] {
      int32_t value = -1;
      std::shared_ptr<TimeStamp> time;
      return wrapper->GetValueWithTime(&value, &time) && value == raw && time != nullptr;
    }));
  }

  static std::string Execute(const std::string& command) {
    ReceiveRequestCommandExecutor executor;
    return executor.Execute(CommandRequestText("42", command));
  }

  test::LogTestRoot log_root_;
  ModeServices services_;
  MeasurementValueManager* store_ = MeasurementValueManager::GetInstance();
  OutputFluctuationSuppressionControl* ofs_ = OutputFluctuationSuppressionControl::GetInstance();
};

// Builds the record expected for a device value. The branch is fixed at "01": it is the same for
// the three values of LoadPlant(), although they are created with "00" and "01" as second
// argument.
ReplyRecord Device(const std::string& x, const std::string& device, const std::string& name,
                   const std::string& t, const std::string& unit, const std::string& id,
                   const std::string& text) {
  return {{"x", x}, {"device", device}, {"name", name},        {"branch", "01"},
          {"t", t}, {"unit", unit},     {"MeasurementId", id}, {"text", text}};
}

TEST_F(LatestValueCommandsTest, NoDevicesAndNoControlGiveAnEmptyResponseData) {
  for (const char* command : {"GetLatestMeasurementData", "GetLatestMeasurementAllData"}) {
    SCOPED_TRACE(command);
    // Control modes without a sample or meter value add nothing either. The reply is still a
    // success, with a responseData element that is present but empty.
    for (int mode : {0, FunctionMode::kSca, FunctionMode::kFcr, FunctionMode::kOfs}) {
      services_.mode = mode;
      const CommandReply reply = CommandReply::Parse(Execute(command));
      EXPECT_EQ(reply.status, "SUCCESS");
      EXPECT_FALSE(reply.has_detail);
      EXPECT_TRUE(reply.has_response_data);
      EXPECT_TRUE(reply.records.empty()) << mode;
    }
  }
}

TEST_F(LatestValueCommandsTest, DeviceRecordsThenFrequencyRecordsNumberedOnFromZero) {
  LoadPlant();
  services_.mode = FunctionMode::kFcr;
  Sample(1234);
  const std::vector<ReplyRecord> records = ReplyRecords(Execute("GetLatestMeasurementData"));
  ASSERT_EQ(records.size(), 5u);
  // LoadPlant() adds the voltage after the output power, yet it is reported first, so the order of
  // the records is not the order of adding.
  EXPECT_EQ(records[0], Device("0", "PCS-1", "入力電圧", "", "V", "101100", ""));
  // Values are written with three decimals, 12.5 as "12.500", and kNoon as fourteen digits in UTC.
  EXPECT_EQ(records[1],
            Device("1", "PCS-1", "出力電力", "20260301120000", "kW", "111202", "12.500"));
  EXPECT_EQ(records[2],
            Device("2", "PCS-2", "出力電力", "20260301120001", "W", "111202", "1500.000"));
  // Both frequency records share one measurement ID, so the branch is what separates the measured
  // value from the correction value.
  const struct {
    const char* x;
    const char* name;
    const char* branch;
  } frequencies[] = {{"3", "周波数", "01"}, {"4", "周波数補正値", "02"}};
  for (size_t i = 0; i < 2; ++i) {
    const ReplyRecord& record = records[3 + i];
    // The numbering runs on from the device records: three of them take 0 to 2, so the frequencies
    // get 3 and 4.
    EXPECT_EQ(record.at("x"), frequencies[i].x);
    EXPECT_EQ(record.at("device"), kMeter);
    EXPECT_EQ(record.at("name"), frequencies[i].name);
    EXPECT_EQ(record.at("branch"), frequencies[i].branch);
    EXPECT_EQ(record.at("unit"), "Hz");
    EXPECT_EQ(record.at("MeasurementId"), "131006");
    EXPECT_EQ(record.at("t").size(), 14u);
    // Checks the format, not the value: a point four characters from the end means exactly three
    // decimals, as in "50.000", where the length is 6 and the point is at 2.
    EXPECT_EQ(record.at("text").find('.'), record.at("text").size() - 4) << record.at("text");
  }
  // Without frequency reserve, or without a sample, no frequency records.
  services_.mode = 0;
  // The sample is still there and just the mode has changed, so the mode alone is enough to drop
  // both records.
  EXPECT_EQ(ReplyRecords(Execute("GetLatestMeasurementData")).size(), 3u);
  services_.mode = FunctionMode::kFcr;
  // The reverse case: the mode asks for the frequencies again, but the sample is gone.
  AngifWrapper::GetInstance()->ResetForTest();
  EXPECT_EQ(ReplyRecords(Execute("GetLatestMeasurementData")).size(), 3u);
}

TEST_F(LatestValueCommandsTest, AllDataNamesFromTheCsvAndLeavesOutWhatXmlCannotCarry) {
  LoadPlant("Output power");
  std::vector<ReplyRecord> records = ReplyRecords(Execute("GetLatestMeasurementAllData"));
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.at("x") + ":" + record.at("name"));
  EXPECT_EQ(names.size(), 3u);
  // The CSV has no row for the voltage, so its measurement ID takes the place of the name.
  EXPECT_NE(std::find(names.begin(), names.end(), "0:101100"), names.end()) << names[0];
  EXPECT_EQ(records[2].at("name"), "Output power");

  // A name with a control character cannot be XML text: its records are left out, the others
  // keep their numbers.
  LoadPlant(std::string("Out\x01put"));
  records = ReplyRecords(Execute("GetLatestMeasurementAllData"));
  // The bad name belongs to ID 111202, which PCS-1 and PCS-2 both report. Two of the three records
  // drop out and the voltage remains.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("name"), "101100");
}

// Uses no fixture because the function works on its two arguments alone. With kBmc set, the modes
// for the three controls add their own bit; none, uncontrolled and the unassigned value 3 leave
// the bits as they were.
TEST(LatestMeasurementCommandTest, BatteryModeAddsTheBitOfTheControlItDrives) {
  struct Case {
    int func_mode;
    int battery_mode;
    int bits;
  };
  const int bmc = FunctionMode::kBmc;
  const Case cases[] = {
      {bmc, BatteryModeControl::kBatteryModeSca, bmc | FunctionMode::kSca},
      {bmc, BatteryModeControl::kBatteryModeOfs, bmc | FunctionMode::kOfs},
      {bmc, BatteryModeControl::kBatteryModeFcr, bmc | FunctionMode::kFcr},
      {bmc, BatteryModeControl::kBatteryModeNone, bmc},
      {bmc, BatteryModeControl::kBatteryModeUncontrolled, bmc},
      {bmc, 3, bmc},
      // Without battery mode control the battery mode counts for nothing.
      {FunctionMode::kScd, BatteryModeControl::kBatteryModeOfs, FunctionMode::kScd},
      {FunctionMode::kOfs, BatteryModeControl::kBatteryModeFcr, FunctionMode::kOfs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LatestMeasurementCommand::ActiveControlBits(c.func_mode, c.battery_mode), c.bits)
        << c.func_mode << "/" << c.battery_mode;
  }
}

TEST_F(LatestValueCommandsTest, FluctuationSuppressionMeterPowerInKilowatts) {
  LoadPlant();
  // 0 W at raw 800, one watt per step.
  auto block = std::make_shared<XmlDataGeneralOutputFluctuationSuppression>(
      XmlNode("outputFluctuationSuppression"));
  block->enabled_ = true;
  block->analog_power_value_min_ = 0;
  // With a minimum of 0 and one watt per step from raw 800, the maximum of 3200 W lies at raw
  // 4000.
  block->analog_power_value_max_ = 3200;
  block->analog_power_value_unit_ = 0;
  // The control is prepared in this order, settings first and calculation last, before the timer
  // step below gives it a reading.
  ofs_->ApplySystemSetting(block);
  ofs_->ReadLoggerSetting();
  ofs_->InitCalculation();
  services_.mode = FunctionMode::kOfs;
  // No meter value yet: no record.
  EXPECT_EQ(ReplyRecords(Execute("GetLatestMeasurementData")).size(), 3u);
  // Runs one timer step by hand. Raw 2300 is 1500 steps above 800, so 1500 W, which the record
  // gives as 1.500 kW.
  ofs_->OnTimer100msWithAnalog(2300);
  const std::vector<ReplyRecord> records = ReplyRecords(Execute("GetLatestMeasurementData"));
  ASSERT_EQ(records.size(), 4u);
  ReplyRecord power = records[3];
  EXPECT_EQ(power.at("t").size(), 14u);
  // The time is that of the test run and cannot be known beforehand. It is removed from this copy
  // so that the other fields can be compared as a whole.
  power.erase("t");
  EXPECT_EQ(power, (ReplyRecord{{"x", "3"},
                                {"device", kMeter},
                                {"name", "電力"},
                                {"branch", "01"},
                                {"unit", "kW"},
                                {"MeasurementId", "601202"},
                                {"text", "1.500"}}));
  // Self-consumption outside analog mode has no meter value, and takes the place of the
  // suppression.
  services_.mode = FunctionMode::kSca | FunctionMode::kOfs;
  // Just the three device records are left, although the suppression still holds its meter value.
  EXPECT_EQ(ReplyRecords(Execute("GetLatestMeasurementData")).size(), 3u);
}

TEST_F(LatestValueCommandsTest, AnalogSampleWithTheTimeOfTheRequest) {
  CommandReply reply = CommandReply::Parse(Execute("GetLatestAnalogData"));
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, "500");
  // Without a running analog input the failure carries code 500 and nothing else, neither a
  // message nor an empty responseData.
  EXPECT_FALSE(reply.has_message);
  EXPECT_FALSE(reply.has_response_data);

  Sample(2345);
  // The sample is older than the request: `t` tells the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The request's time has to lie between these two readings. They are compared as strings, which
  // works because the digits have a fixed width and run from year to second. The sleep above
  // exceeds one second, so the sample's own time would fall before the first reading.
  const std::string before = TimeStamp::Now()->ToCompactString();
  const std::vector<ReplyRecord> records = ReplyRecords(Execute("GetLatestAnalogData"));
  const std::string after = TimeStamp::Now()->ToCompactString();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("x"), "0");
  EXPECT_EQ(records[0].at("text"), "2345");
  EXPECT_GE(records[0].at("t"), before);
  EXPECT_LE(records[0].at("t"), after);
  // The number, the time and the value. Unlike the measurement records, this one has no device,
  // name or unit.
  EXPECT_EQ(records[0].size(), 3u);
}

TEST_F(LatestValueCommandsTest, BeforeTheFirstSampleTheValueIsZero) {
  // Any value other than 0 serves here: a reply of "0" then cannot have come from the simulated
  // input.
  angif_sim_set_value(3000);
  auto* wrapper = AngifWrapper::GetInstance();
  // The first sample comes 100 ms after the start; a reply read before it shows 0. A loaded
  // machine may let the sample in first: then the round is started again.
  for (int round = 0; round < 20; ++round) {
    wrapper->ResetForTest();
    ASSERT_TRUE(wrapper->StartGetAnalogValues());
    const std::vector<ReplyRecord> records = ReplyRecords(Execute("GetLatestAnalogData"));
    int32_t value = 0;
    std::shared_ptr<TimeStamp> time;
    // Read after the reply on purpose. If there is still no time now, there was no sample when the
    // reply was built, and its 0 can be judged. With a time the order is unknown and the round is
    // repeated.
    ASSERT_TRUE(wrapper->GetValueWithTime(&value, &time));
    if (time != nullptr) continue;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("text"), "0");
    return;
  }
  // After twenty rounds without a usable one the test is marked as skipped, since nothing was
  // shown either way.
  GTEST_SKIP() << "every round sampled before the reply";
}

}  // namespace
}  // namespace velk
