// A device controller as the definition engine and the controls see it: the value fan-out into
// the controls and the summary, the rates, actions, and the frames it builds on demand (checked
// with libmodbus where they are Modbus frames).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/ByteDataHolder.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/OperationInfo.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/PollTestSupport.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceState.h"
#include "server/SummaryDevice.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "support/CloseLogs.h"
#include "support/LogTestRoot.h"
#include "support/SelfConsumptionPlant.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

#ifdef VELK_HAVE_LIBMODBUS
#include <modbus/modbus.h>
#endif

namespace velk {
namespace {

// The top's services with a chosen function mode.
class ModeServices : public DaemonServices {
 public:
  explicit ModeServices(int mode) : mode_(mode) {}
  // The mode is read as a bit set: the fan-out test passes 8 | 16 | 32, which is 56, to switch on
  // three modes at once, while the settings test passes the single bit 4.
  int GetFuncMode() const override { return mode_; }

 private:
  int mode_;
};

// The settings manager, the self-consumption control and the installed services are shared by the
// whole process, so the fixture puts them back around each test. The three definitions are
// installed before a controller is built, because the controllers here name their definition by
// file name.
class RS485DeviceValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemSettingXmlManager::ResetForTest();
    test::InstallDefinition(root_, "pcs_flow.xml");
    test::InstallDefinition(root_, "poll_rtu.xml");
    test::InstallDefinition(root_, "meter_tcp.xml");
  }
  void TearDown() override {
    // Tests install a ModeServices from their own stack. Dropping the pointer here keeps later
    // code from calling through it after the test body has ended.
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
    // Runs after the settings reset, so that the control takes over the emptied settings. In the
    // other order it would carry the values of this test into the next one.
    SelfConsumptionControl::GetInstance()->UdSCSetting();
    test::CloseAllLogs();
  }

  // A SystemSetting.xml with `general` inside <general> and `devices` as its device list.
  static void LoadSettings(const std::string& general, const std::string& devices = "") {
    // The default PCS list is added only when `devices` has none of its own, which keeps the
    // document at one pcsList.
    const std::string pcs =
        devices.find("<pcsList>") == std::string::npos ? test::SelfConsumptionPcsList() : "";
    // A fatal assertion in a helper ends the helper and not the calling test, so a test that
    // depends on the settings asserts the resulting state itself, for example with IsEnabled().
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        test::Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general>" +
                   test::WithSelfConsumptionTags(general) + "</general><deviceList>" + devices +
                   pcs + "</deviceList></logger>")));
  }

  // Channel 1, address 1: the logs show this device as key 0101 and as <C1:01>. Tests with their
  // own settings load them before calling this, and their XML uses interface 1 and address 1 to
  // match it.
  std::unique_ptr<RS485DeviceController> Pcs() {
    return std::make_unique<RS485DeviceController>(1, test::PolledDevice(1, 60000, "pcs_flow"));
  }

  // Destroyed with the fixture, after TearDown has closed the log files that live below it.
  test::TempRoot root_;
};

TEST_F(RS485DeviceValuesTest, FanOutGivesTheControlsTheDeviceBranchAndTheSummaryOne) {
  ScopedLogCapture log;
  // Declared before the controller and so destroyed after it, which keeps the installed pointer
  // valid for the controller's whole life.
  ModeServices services(8 | 16 | 32);
  DaemonServices::Install(&services);
  auto controller = Pcs();
  // Branch 00 stands for the device itself. The controls are told 00, as the log lines below show,
  // while the summary files the same value under branch 01.
  controller->SetMeasurementValue("00", "111202", 0, 500.0, "W", "Output power", "0");
  for (const char* line :
       {"SetDeviceData [0101][00][111202]", "SetReceivedValue [0101][00][111202]"}) {
    EXPECT_TRUE(log->ContainsText(line)) << line;
  }
  EXPECT_EQ(log->Count("SetReceivedValue [0101][00][111202]"), 2u);  // FCR and BMC
  // A summary key is the value id followed by the branch, so 111202 with branch 01 gives 11120201.
  // The key 11120200 would mean that the branch had not been changed on the way.
  const SummaryDevice::Table table = controller->GetSummaryDevice()->GetTable();
  EXPECT_EQ(table.count("11120201"), 1u);
  EXPECT_EQ(table.count("11120200"), 0u);

  // Still initialising: the controls get the value, the summary does not.
  controller->SetState(RS485DeviceStateInitialize::GetInstance());
  controller->SetMeasurementValue("02", "101100", 1, 2305.0, "V", "Input voltage", "0");
  EXPECT_TRUE(log->ContainsText("SetDeviceData [0101][02][101100]"));
  EXPECT_TRUE(log->ContainsText("Init state not summary"));
  // Branch 02 would have given the key 10110002, so its absence shows that the state held the
  // value back.
  EXPECT_EQ(controller->GetSummaryDevice()->GetTable().count("10110002"), 0u);

  // A value that is not a number reaches nobody.
  controller->SetState(RS485DeviceStateLogging::GetInstance());
  // The state is back at logging, where values do reach the summary, so the NaN is what keeps this
  // one out.
  controller->SetMeasurementValue("03", "101102", 0, std::numeric_limits<double>::quiet_NaN(), "W",
                                  "Input power", "0");
  // The search leaves out the method name, so it covers the SetDeviceData and the SetReceivedValue
  // lines together.
  EXPECT_FALSE(log->ContainsText("[0101][03][101102]"));
  EXPECT_EQ(controller->GetSummaryDevice()->GetTable().count("10110203"), 0u);
}

TEST_F(RS485DeviceValuesTest, StringSensorSummarisesOnlyItsModules) {
  // The sensor sits on interface 1, address 1, which is where Pcs() puts its device. Its list has
  // room for eight strings but names just 1 and 2, and those become the modules that are allowed
  // into the summary.
  LoadSettings("",
               "<stringSensorList><stringSensor sensorName=\"SS-1\"><rs485Interface>1"
               "</rs485Interface><communicationAddress>1</communicationAddress>"
               "<stringList max=\"8\"><string>1</string><string>2</string></stringList>"
               "</stringSensor></stringSensorList>");
  auto controller = Pcs();
  const std::vector<std::string>& modules = controller->GetStringSensorModules();
  // Without modules the filter under test would have nothing to work with, so the test ends here
  // in that case.
  ASSERT_FALSE(modules.empty());
  for (const char* branch : {"00", "01", "02", "03"}) {
    // Branches 01 and 02 are listed modules and give the keys 20110101 and 20110102. Branch 03 is
    // not listed, so 20110103 must stay out although the value itself is valid.
    controller->SetMeasurementValue(branch, "201101", 0, 7.0, "A", "String current", "0");
  }
  const SummaryDevice::Table table = controller->GetSummaryDevice()->GetTable();
  EXPECT_EQ(table.count("20110101"), 1u);
  EXPECT_EQ(table.count("20110102"), 1u);
  EXPECT_EQ(table.count("20110103"), 0u);
}

TEST_F(RS485DeviceValuesTest, RatesBeforeAndAfterTheFirstDecision) {
  auto controller = Pcs();
  // Before a decision the server and battery rates stand at full output, 100. The control output
  // rate is -1, which lies outside the range of 0 to 100 and so cannot be mistaken for a real
  // rate.
  EXPECT_EQ(controller->GetServerRate(), 100);
  EXPECT_FLOAT_EQ(controller->GetBatteryRate(), 100.0F);
  EXPECT_EQ(controller->GetOutputControlRate(), -1);

  struct Case {
    float rate;
    bool accepted;
    int expected;
  };
  // The cases share one controller, so their order matters. 55.7 is cut to 55 and not rounded to
  // 56, 150 is limited to 100 and -3 is raised to 0. NaN is refused and leaves the rate as it was,
  // so its expected 0 comes from the case before it.
  const Case cases[] = {{55.7F, true, 55},
                        {150.0F, true, 100},
                        {-3.0F, true, 0},
                        {std::numeric_limits<float>::quiet_NaN(), false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(controller->SetOutputRates(c.rate), c.accepted) << c.rate;
    EXPECT_EQ(controller->GetServerRate(), c.expected) << c.rate;
    EXPECT_FLOAT_EQ(controller->GetSetRate(), static_cast<float>(c.expected)) << c.rate;
  }
  controller->SetSelfConsumptionRate(40.0F);
  // The argument picks the rate to return: 3 gives the self-consumption rate, 8 the set rate and
  // 32 the server rate. After the last case the set rate and the server rate are both 0, so the 40
  // cannot have come from either of them.
  EXPECT_FLOAT_EQ(controller->GetControlOutputRate(3), 40.0F);
  EXPECT_FLOAT_EQ(controller->GetControlOutputRate(8), controller->GetSetRate());
  EXPECT_FLOAT_EQ(controller->GetControlOutputRate(32),
                  static_cast<float>(controller->GetServerRate()));
}

TEST_F(RS485DeviceValuesTest, ActionsMemoryValuesAndApplicationVariables) {
  ScopedLogCapture log;
  auto controller = Pcs();
  // The restart start is the monotonic time in whole seconds plus the action's value. Reading the
  // clock on both sides of the call lets a second tick over in between: with 1234 before and 1235
  // after, a start of 1244 or 1245 is accepted.
  const int64_t before = Clock::NowMonotonicMicros() / 1000000;
  controller->ExecuteAction("RestartCounter", 10);
  const int64_t after = Clock::NowMonotonicMicros() / 1000000;
  EXPECT_GE(controller->GetRestartStart(), before + 10);
  EXPECT_LE(controller->GetRestartStart(), after + 10);
  // A known action also stores its value under its own name, where it can be read back.
  EXPECT_EQ(controller->GetInAppNameValue("RestartCounter"), 10);

  controller->ExecuteAction("Nobody", 3);
  EXPECT_TRUE(log->ContainsText("ExecuteAction undefined."));
  // Reading an unknown name gives 0, the same as a stored 0, so this check is what tells the two
  // apart.
  EXPECT_FALSE(controller->ContainInAppNameValue("Nobody"));
  EXPECT_EQ(controller->GetInAppNameValue("Nobody"), 0);

  // A memory value that was never stored reads as 0 and leaves a warning in the log, so the caller
  // gets a usable number without an error.
  EXPECT_DOUBLE_EQ(controller->GetMemorySaveValue("SOC"), 0.0);
  EXPECT_TRUE(log->Contains(kLogLevelW, RS485DeviceController::kLogTag,
                            "<C1:01> Get Memory save data name:SOC value:none(0)"));
  // The last argument is "1" here, where the measured values in the other tests pass "0". The
  // value is kept under its name, SOC, and that name is the key for reading it back.
  controller->SetMeasurementValue("01", "", 0, 80.0, "", "SOC", "1");
  EXPECT_DOUBLE_EQ(controller->GetMemorySaveValue("SOC"), 80.0);
  EXPECT_TRUE(log->ContainsText("Memory save data name:SOC value:none -> 80.000000"));

  EXPECT_EQ(controller->GetVariableIntValue("SerialNumber"), 4);
  // The variable's text is 12x. The conversion takes the whole text or nothing, so the result is 0
  // and not 12, and the log names the text that failed.
  EXPECT_EQ(controller->GetVariableIntValue("Rated"), 0);
  EXPECT_TRUE(log->ContainsText("conv err. num:12x"));
}

TEST_F(RS485DeviceValuesTest, PcsTargetsAndRequests) {
  auto controller = Pcs();
  // The text marks an output that has not been written: a successful query replaces it with the
  // name of the mode to run, and a refused one must leave it alone.
  std::string mode = "unchanged";
  EXPECT_TRUE(controller->IsReStartControlPcsTarget(&mode));
  EXPECT_EQ(mode, "ResetAndRestart");
  EXPECT_TRUE(controller->IsStopControlPcsTarget(&mode));
  EXPECT_EQ(mode, "Stop");
  mode = "unchanged";
  // No rated output is configured for it.
  EXPECT_FALSE(controller->IsOControlPcsTarget(&mode));
  EXPECT_EQ(mode, "unchanged");
  EXPECT_TRUE(controller->RequestRestart());
  EXPECT_FALSE(controller->SetNeedsRestartAllPcs());  // no "Reboot" operation
  EXPECT_FALSE(controller->RequestPowerOutage());     // no "PowerOutage" sequence
  // An id is turned into the name of its operation, and an id the definition does not have gives
  // an empty name.
  EXPECT_EQ(controller->GetOperationName(4), "Stop");
  EXPECT_EQ(controller->GetOperationName(99), "");

  RS485DeviceController meter(1, test::PolledDevice(2, 60000, "poll_rtu"));
  EXPECT_FALSE(meter.IsReStartControlPcsTarget(&mode));
  // The first byte starts at 7 so that the check for 0 below proves that the refused call cleared
  // it. A successful call sets this byte to 1, as OutOfCycleFlagOfModeFrames checks.
  uint8_t entry[DeviceComProcessAccessData::kEntrySize] = {7};
  int operationId = -1;
  EXPECT_FALSE(meter.PutOStreamForBc(entry, &operationId));
  EXPECT_EQ(entry[0], 0);
  // A refused call leaves the operation id as the caller set it.
  EXPECT_EQ(operationId, -1);
}

TEST_F(RS485DeviceValuesTest, SettingsOfThePcsEntryAndItsConnectedDevices) {
  ScopedLogCapture log;
  // This text has its own pcsList, so LoadSettings adds no default one. Interface 1 and address 1
  // tie the entry to the controller from Pcs().
  LoadSettings("",
               "<pcsList><pcs pcsName=\"PCS-A\"><pcsGeneral><rs485Interface>1</rs485Interface>"
               "<communicationAddress>1</communicationAddress><ratedOutput>49.5</ratedOutput>"
               "</pcsGeneral><connectedDeviceList>"
               "<connectedDevice kind=\"2\" name=\"Battery-1\" deviceNumber=\"3\"/>"
               "</connectedDeviceList></pcs></pcsList>");
  ModeServices services(4);
  DaemonServices::Install(&services);
  auto controller = Pcs();
  EXPECT_TRUE(controller->HasKind2Device());
  EXPECT_TRUE(log->ContainsText("kind:2 detect DeviceList/PCSList/ConnectedDevice"));
  // Connected devices are looked up by their deviceNumber, given as text. An unknown number gives
  // an empty name.
  EXPECT_EQ(controller->GetConnectedDeviceName("3"), "Battery-1");
  EXPECT_EQ(controller->GetConnectedDeviceName("4"), "");
  EXPECT_TRUE(controller->HasRatedOutputSetting());
  std::string mode;
  // In PcsTargetsAndRequests the same definition is refused as an O-control target. The
  // ratedOutput of 49.5 loaded above is what makes it one here.
  EXPECT_TRUE(controller->IsOControlPcsTarget(&mode));
  EXPECT_EQ(mode, "O-control");
  // No schedule in the last half hour is abnormal, but without a "B-stop" sequence nothing
  // changes.
  EXPECT_TRUE(controller->IsOutputScheduleAbnormal());
  EXPECT_FALSE(controller->SetBStartStopSeuence());
  // The controller was built in the logging state, and the refused sequence must not have moved it
  // out of there.
  EXPECT_EQ(controller->GetState(), RS485DeviceStateLogging::GetInstance());

  // Another address has no entry of its own.
  RS485DeviceController other(1, test::PolledDevice(2, 60000, "pcs_flow"));
  EXPECT_FALSE(other.HasKind2Device());
  EXPECT_FALSE(other.HasRatedOutputSetting());
}

TEST_F(RS485DeviceValuesTest, SelfConsumptionRateIsSentFirstThenEveryFifthUnchangedCheck) {
  ScopedLogCapture log;
  LoadSettings("<selfConsumptionControl enabled=\"1\"/>");
  // The control keeps its own copy of the settings, so loading the XML alone has no effect on it
  // until this call.
  SelfConsumptionControl::GetInstance()->UdSCSetting();
  ASSERT_TRUE(SelfConsumptionControl::GetInstance()->IsEnabled());
  auto controller = Pcs();
  // No decision yet.
  EXPECT_TRUE(controller->IsNeedToChangeOControlState(0));
  // The change enters O-control, remembers logging as the state to return to and takes over the
  // control's current rate as the battery rate. The empty brackets in the log line stand for the
  // missing earlier rate.
  ASSERT_TRUE(controller->ChangeOControlState());
  EXPECT_EQ(controller->GetState(), RS485DeviceStateOControl::GetInstance());
  EXPECT_EQ(controller->GetReturnState(), RS485DeviceStateLogging::GetInstance());
  EXPECT_FLOAT_EQ(controller->GetBatteryRate(),
                  SelfConsumptionControl::GetInstance()->GetCurrentOutputRate());
  EXPECT_TRUE(log->ContainsText("<C1:01> Chg output rate [] -> "));
  // While in O-control an unchanged rate is not sent again.
  EXPECT_FALSE(controller->IsNeedToChangeOControlState(0));
  // No frame is exchanged in this test, so the way back from O-control to logging is made by hand.
  controller->SetState(RS485DeviceStateLogging::GetInstance());
  std::vector<bool> answers;
  for (int check = 0; check < 10; ++check) {
    answers.push_back(controller->IsNeedToChangeOControlState(0));
  }
  // Four unchanged checks answer no and the fifth answers yes. The count then starts again, which
  // puts the next yes at the tenth check. The check made during O-control did not count, as
  // otherwise the first yes would already come at the fourth.
  EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, true, false, false, false,
                                        false, true}));
  // A forced check always asks.
  EXPECT_TRUE(controller->IsNeedToChangeOControlState(1));
}

TEST_F(RS485DeviceValuesTest, OutOfCycleFlagOfModeFrames) {
  auto controller = Pcs();
  uint8_t entry[DeviceComProcessAccessData::kEntrySize] = {};
  // A measuring frame belongs to the normal cycle and leaves the flag off, while the Stop frame
  // further down sets it. The call also records the id of the operation it used, 8 for this mode.
  ASSERT_TRUE(controller->PutOStreamForModeBroadcast(entry, "1S_MEASURE", false));
  EXPECT_EQ(entry[0], 1);
  EXPECT_FALSE(controller->IsOutOfCycleRequest());
  EXPECT_EQ(controller->GetLastOperationId(), 8);
  ASSERT_TRUE(controller->PutOStreamForModeBroadcast(entry, "Stop", false));
  EXPECT_TRUE(controller->IsOutOfCycleRequest());
  // A mode the definition does not have yields no frame, and the call reports that with false.
  EXPECT_FALSE(controller->PutOStreamForMode(entry, "Nonexistent"));
}

TEST_F(RS485DeviceValuesTest, FpgaFrameUnderUprStateOneIsLimitOnAtRateZero) {
  ScopedLogCapture log;
  LoadSettings(
      "<selfConsumptionControl enabled=\"1\"><uprControlBehavior>1</uprControlBehavior>"
      "</selfConsumptionControl>");
  SelfConsumptionControl::GetInstance()->UdSCSetting();
  // The frame below depends on this state, so the test stops here if the setting was not taken
  // over.
  ASSERT_EQ(SelfConsumptionControl::GetInstance()->GetUprState(), 1);
  auto controller = Pcs();
  // A rate other than 0 is set on purpose: the 0 in the frame must then come from the UPR state
  // and not from a controller that has no rate yet.
  controller->SetSelfConsumptionRate(65.0F);
  const std::shared_ptr<ByteDataHolder> bytes = controller->PutOStreamFpga();
  ASSERT_TRUE(bytes);
  // "Limit On" (the definition's "limit on") writes register 0x0030 with the limit at rate 0,
  // to every slave.
  const std::vector<uint8_t> frame(bytes->data_ + 2, bytes->data_ + bytes->size_);
  // The first two bytes of the holder are not part of the frame and are skipped. What remains is
  // slave 0, function 6, register 0x0030 and value 0, which is six bytes, and the two CRC bytes
  // make it eight.
  EXPECT_EQ(frame, test::WithCrc({0, 6, 0x00, 0x30, 0, 0}));
  // Rate 0 is used for building this frame alone, and the controller's own rate stays at 65.
  EXPECT_FLOAT_EQ(controller->GetSelfConsumptionRate(), 65.0F);
  EXPECT_TRUE(log->ContainsText("PutOStreamFpga [6]["));
}

// The board holds a broadcast copy: the frame the definition keeps (and hands out again while
// its bytes stay the same) keeps the bytes it was built with.
TEST_F(RS485DeviceValuesTest, FpgaBroadcastFormIsACopyOfTheBuiltFrame) {
  const std::string dir = FileUtil::GetInstance()->GetDeviceXmlDir();
  // WriteFile wants a path below the temporary root, so the root's own prefix is cut from the
  // absolute directory. The definition puts a constant byte, 170, in front of the slave address.
  // Overwriting the first byte with the broadcast address then shows up as 170 turning into 0,
  // which a frame starting with the slave address could not show.
  root_.WriteFile(dir.substr(root_.path().size()) + "/lead_rtu.xml", R"(<?xml version="1.0"?>
<lggrdev:Devices xmlns:lggrdev="urn:velk:devicedef:1" FileName="lead_rtu.xml" Version="1">
  <lggrdev:Device>
    <lggrdev:DeviceInfo><lggrdev:Type>PCS</lggrdev:Type>
      <lggrdev:Manufacturer>VelkTest</lggrdev:Manufacturer><lggrdev:Model>LEAD</lggrdev:Model>
      <lggrdev:RS485Mode>ModbusRTU</lggrdev:RS485Mode></lggrdev:DeviceInfo>
    <lggrdev:Operations>
      <lggrdev:OperationInfo Mode="Stop" OperationId="1">
        <lggrdev:Query QueryId="1" Function="6" Address="0x0201" WriteData="0"/>
      </lggrdev:OperationInfo>
    </lggrdev:Operations>
    <lggrdev:Queries>
      <lggrdev:QueryInfo Name="stop" QueryId="1">
        <lggrdev:VariableInfo Name="Lead" Type="char" DefaultValue="170"/>
        <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
        <lggrdev:VariableInfo Name="Function" Type="char"/>
        <lggrdev:VariableInfo Name="Address" Type="uint16"/>
        <lggrdev:VariableInfo Name="WriteData" Type="uint16"/>
        <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/>
      </lggrdev:QueryInfo>
    </lggrdev:Queries>
  </lggrdev:Device>
</lggrdev:Devices>)");
  ScopedLogCapture log;
  RS485DeviceController controller(1, test::PolledDevice(1, 60000, "lead_rtu"));
  // The operation is needed later as the way to its query, under which the definition keeps the
  // frames it has sent.
  const auto stop = controller.GetDeviceOperation()->GetOperationInfoByMode("Stop");
  ASSERT_NE(stop, nullptr);
  const auto fpga = controller.PutOStreamFpga();
  ASSERT_TRUE(fpga);
  // The leading 170 has become 0 and the CRC matches the changed bytes, so the checksum was worked
  // out again after the change.
  EXPECT_EQ(std::vector<uint8_t>(fpga->data_ + 2, fpga->data_ + fpga->size_),
            test::WithCrc({0, 0, 6, 0x02, 0x01, 0, 0}));
  const auto kept = controller.GetDeviceOperation()->GetSentFrames(stop->GetQuery()).request;
  ASSERT_TRUE(kept);
  // Both checks are needed: the two holders are different objects, and the kept one still starts
  // with 170 and has the CRC that belongs to it.
  EXPECT_NE(kept, fpga);
  EXPECT_EQ(std::vector<uint8_t>(kept->data_ + 2, kept->data_ + kept->size_),
            test::WithCrc({170, 0, 6, 0x02, 0x01, 0, 0}));
  // Built again, the same frame is handed out; the broadcast copy stays as it was.
  EXPECT_TRUE(controller.PutOStreamFpga());
  EXPECT_EQ(std::vector<uint8_t>(fpga->data_ + 2, fpga->data_ + fpga->size_),
            test::WithCrc({0, 0, 6, 0x02, 0x01, 0, 0}));
  // This compares pointers and not bytes: the second build must hand out the very object that was
  // kept after the first.
  EXPECT_EQ(controller.GetDeviceOperation()->GetSentFrames(stop->GetQuery()).request, kept);
}

TEST_F(RS485DeviceValuesTest, FpgaFrameIsRefusedForModbusTcp) {
  ScopedLogCapture log;
  XmlDataChannel channel;
  channel.no_ = 2;
  channel.baud_rate_ = 255;
  // The subnet part and the host number 30 further down together name the device's address,
  // 127.0.0.30.
  channel.ip_address_subnet_address_ = "127.0.0.";
  XmlDataChannelAddress address;
  address.no_ = 1;
  address.com_enabled_ = 1;
  address.type_ = "Meter";
  address.device_setting_file_ = "meter_tcp";
  address.modbus_address_ = 1;
  address.ip_address_host_address_ = 30;
  address.unit_id_ = 1;
  auto info = LoggingInfoDevice::CreateFromSettings(channel, address);
  ASSERT_TRUE(info);
  // The definition is attached before the controller is built, because the controller is given
  // nothing but this device information to work from.
  info->SetDeviceOperation(DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
      info->device_key_, "meter_tcp", true));
  RS485DeviceController meter(2, info);
  // The same call gives a frame for the serial PCS in the tests above. For a Modbus TCP device the
  // result is an empty pointer, which a caller has to check for.
  EXPECT_FALSE(meter.PutOStreamFpga());
}

TEST_F(RS485DeviceValuesTest, ChannelFindsItsOutputControlledPcsAndFollowsTheValidTime) {
  ScopedLogCapture log;
  struct Case {
    const char* name;
    const char* definition;
    bool selfConsumption;
    bool expected;
  };
  // Compared with the first case, the second changes the definition and the third switches the
  // control off. A controlled PCS is found only when both conditions hold.
  const Case cases[] = {{"pcs", "pcs_flow", true, true},
                        {"meter", "poll_rtu", true, false},
                        {"control off", "pcs_flow", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSettings(c.selfConsumption ? "<selfConsumptionControl enabled=\"1\"/>" : "");
    SelfConsumptionControl::GetInstance()->UdSCSetting();
    ASSERT_EQ(SelfConsumptionControl::GetInstance()->IsEnabled(), c.selfConsumption);
    RS485ChannelController channel(std::make_unique<LoggingInfoChannel>(
        1, 3, 50, "", LoggingInfoChannel::DeviceList{test::PolledDevice(1, 60000, c.definition)}));
    // The channel is put into the logging state by hand, so that its first pass is already a
    // logging pass.
    channel.SetChannelState(std::make_unique<RS485ChannelStateLogging>());
    // A pass has run once its exchange (no daemon runs) has failed.
    const size_t failed = log->Count("velkcd communication failed");
    // The capture spans all three cases, so the failures of earlier ones are still in it. The
    // count taken just before the start makes the wait below react to a new failure.
    channel.Start();
    EXPECT_TRUE(test::LogTestRoot::WaitFor(
        [&] { return log->Count("velkcd communication failed") > failed; }));
    // The channel is stopped before the detections, so they run on the test's thread with no
    // logging pass beside them.
    channel.StopLoggingRequest();
    channel.StopLogging();
    channel.DetectOutputControlPcs();
    EXPECT_EQ(channel.HasOutputControlPcs(), c.expected);
    channel.DetectPurchaseMeter();
    EXPECT_FALSE(channel.HasPurchaseMeter());
  }
  // Under self-consumption control the set-up takes the measurement valid time (no window:
  // always valid), so the cycle sees no change of it.
  EXPECT_EQ(log->Count("<C1> SetupSelfConsumptionPramSettings First Set Vl Tm"), 2u);
  // The set-up line is expected twice because two of the three cases enable self-consumption. A
  // change line would mean that the cycle saw another valid time than the one the set-up had
  // taken.
  EXPECT_EQ(log->Count("<C1> Execute chg Mm Vl Tm"), 0u);
}

#ifdef VELK_HAVE_LIBMODBUS
// Whether a libmodbus slave of `tcp` kind (unit or slave address 1) accepts the frame.
bool ModbusAccepts(const std::vector<uint8_t>& frame, bool tcp) {
  // Creating a context opens neither the port nor the device. One end of a socket pair is put in
  // place of the connection, so the frame is checked without a network or a serial line.
  modbus_t* ctx =
      tcp ? modbus_new_tcp("127.0.0.1", 502) : modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  if (ctx == nullptr) return false;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    modbus_free(ctx);
    return false;
  }
  modbus_set_slave(ctx, 1);
  modbus_set_socket(ctx, pair[0]);
  // By default a libmodbus server waits without limit for a request. With a limit of one second, a
  // missing request makes the receive fail and the test goes on.
  modbus_set_indication_timeout(ctx, 1, 0);
  const bool written =
      write(pair[1], frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  // The TCP limit of 260 bytes is the larger one, as an RTU frame has at most 256, so the buffer
  // fits both kinds.
  uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
  const int length = written ? modbus_receive(ctx, request) : -1;
  close(pair[0]);
  close(pair[1]);
  modbus_free(ctx);
  // libmodbus works out the expected length from the frame's contents. A wrong CRC gives -1, a
  // serial frame for another slave gives 0, and a frame with surplus bytes gives less than its
  // size, so equality covers all of these.
  return length == static_cast<int>(frame.size());
}

std::vector<uint8_t> EntryFrame(const uint8_t* entry) {
  // An entry holds a flag byte, the frame length in two bytes with the low one first, and then the
  // frame. Length bytes 4 and 1 mean 4 + 256 = 260.
  const int length = entry[1] | (entry[2] << 8);
  return std::vector<uint8_t>(entry + 3, entry + 3 + length);
}

TEST_F(RS485DeviceValuesTest, OnDemandFramesAreModbusFrames) {
  auto controller = Pcs();
  uint8_t entry[DeviceComProcessAccessData::kEntrySize] = {};
  int operationId = 0;
  ASSERT_TRUE(controller->PutOStreamForBc(entry, &operationId));
  EXPECT_EQ(operationId, 6);
  EXPECT_EQ(entry[0], 1);
  EXPECT_EQ(entry[3], 0);  // broadcast address
  EXPECT_TRUE(ModbusAccepts(EntryFrame(entry), false));
  ASSERT_TRUE(controller->PutOStreamForMode(entry, "Stop"));
  EXPECT_TRUE(ModbusAccepts(EntryFrame(entry), false));
  ASSERT_TRUE(controller->PutOStreamForModeBroadcast(entry, "measure", false));
  // With false as the last argument the frame keeps the device's own address, so its first byte is
  // 1 and not the 0 of a broadcast.
  EXPECT_EQ(entry[3], 1);
  EXPECT_TRUE(ModbusAccepts(EntryFrame(entry), false));
  const std::shared_ptr<ByteDataHolder> fpga = controller->PutOStreamFpga();
  ASSERT_TRUE(fpga);
  EXPECT_TRUE(
      ModbusAccepts(std::vector<uint8_t>(fpga->data_ + 2, fpga->data_ + fpga->size_), false));
  // The slave address is not forgotten after a broadcast build.
  EXPECT_EQ(controller->GetSlaveAddress(), 1);

  XmlDataChannel channel;
  channel.no_ = 2;
  channel.baud_rate_ = 255;
  channel.ip_address_subnet_address_ = "127.0.0.";
  XmlDataChannelAddress address;
  address.no_ = 1;
  address.com_enabled_ = 1;
  address.type_ = "Meter";
  address.device_setting_file_ = "meter_tcp";
  address.modbus_address_ = 1;
  address.ip_address_host_address_ = 30;
  address.unit_id_ = 1;
  auto info = LoggingInfoDevice::CreateFromSettings(channel, address);
  ASSERT_TRUE(info);
  info->SetDeviceOperation(DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
      info->device_key_, "meter_tcp", true));
  RS485DeviceController meter(2, info);
  ASSERT_TRUE(meter.PutOStreamForModeBroadcast(entry, "measure", false));
  // A Modbus TCP frame has a header with a length field and no CRC, so it has to be checked by a
  // TCP context and not by the serial one.
  EXPECT_TRUE(ModbusAccepts(EntryFrame(entry), true));
}
#endif

}  // namespace
}  // namespace velk
