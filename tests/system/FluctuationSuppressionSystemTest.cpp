// The real velkd in function mode 8 (output fluctuation suppression) with simulated meters, a
// PV-PCS and a battery on one serial channel: the control's 100 ms tick keeps its time, the
// meters are read on the control's fixed cycle, the first NOD event reaches nodMax and sends the
// stop frames with the `state` file, and deleting the file restarts the devices. The monitoring
// sweeps write the VRM values.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;

using namespace test::system_paths;
const char kStatePath[] = "/var/local/kestahome/function/output_fluctuation_suppression/state";

// One device of the plant: its address on channel 1, its role in fluctuation suppression and the
// value its first holding register carries (measurement id, unit).
struct PlantDevice {
  int address;
  const char* ofsType;
  const char* settingType;
  const char* measurementId;
  const char* unit;
};

const PlantDevice kPlant[] = {
    {1, "Irr-Meter", "WeatherSensor", "401006", "W/m2"},
    {2, "Grid-Meter", "ElectricityMeter", "601202", "kW"},
    {3, "CO-Meter", "ElectricityMeter", "601260", "kW"},
    {4, "PV-Meter", "ElectricityMeter", "601259", "kW"},
    {5, "Batt-Meter", "ElectricityMeter", "601237", "kW"},
    {6, "PV-PCS", "PCS", "111202", "kW"},
    {7, "Battery", "PCS", "721035", "%"},
};

std::string FileName(const PlantDevice& device) {
  std::string name = std::string("ofs_") + device.ofsType;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// A Modbus RTU definition: one measured register, and the control operations of the type
// ("limit on" at 16, "stop"/"Restart" writing 0/1 to 17 for the PV-PCS; 32 and 33 for the
// battery).
std::string Definition(const PlantDevice& device) {
  const std::string type = device.ofsType;
  auto query = [](int id, const std::string& body) {
    return "<lggrdev:QueryInfo Name=\"q" + std::to_string(id) + "\" QueryId=\"" +
           std::to_string(id) +
           "\"><lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
           "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
           "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>" +
           body + "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:QueryInfo>";
  };
  auto operation = [](const std::string& mode, int id, int query, const char* extra) {
    return "<lggrdev:OperationInfo Mode=\"" + mode + "\" OperationId=\"" + std::to_string(id) +
           "\"><lggrdev:Query QueryId=\"" + std::to_string(query) + "\" " + extra +
           "/><lggrdev:Response><lggrdev:ResponseId>" + (query == 1 ? "1" : "2") +
           "</lggrdev:ResponseId></lggrdev:Response></lggrdev:OperationInfo>";
  };
  std::string operations = operation("measure", 1, 1, "Function=\"3\" Address=\"0\" Number=\"2\"");
  if (type == "PV-PCS") {
    operations += operation("limit on", 3, 2, "Function=\"6\" Address=\"16\"");
    operations += operation("stop", 4, 4, "Function=\"6\" Address=\"17\" WriteData=\"0\"");
    operations += operation("Restart", 5, 4, "Function=\"6\" Address=\"17\" WriteData=\"1\"");
  } else if (type == "Battery") {
    operations += operation("limit on_Bat", 3, 3, "Function=\"6\" Address=\"32\"");
    operations += operation("stop", 4, 4, "Function=\"6\" Address=\"33\" WriteData=\"0\"");
    operations += operation("Restart", 5, 4, "Function=\"6\" Address=\"33\" WriteData=\"1\"");
  }
  const bool pcs = type == "PV-PCS" || type == "Battery";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:devicedef:1\" FileName=\"" +
         FileName(device) +
         ".xml\" Version=\"1.0\"><lggrdev:Device><lggrdev:DeviceInfo><lggrdev:Type>" +
         (pcs ? "PCS" : "ElectricityMeter") +
         "</lggrdev:Type><lggrdev:Manufacturer>VelkTest</lggrdev:Manufacturer>"
         "<lggrdev:Model Version=\"1.0\">F1</lggrdev:Model><lggrdev:RS485Mode>ModbusRTU"
         "</lggrdev:RS485Mode><lggrdev:OutputFluctuationSuppressionType>" +
         type +
         "</lggrdev:OutputFluctuationSuppressionType></lggrdev:DeviceInfo><lggrdev:Operations>"
         "<lggrdev:OperationSequence Mode=\"Measure\" SequenceId=\"1\"><lggrdev:OperationId>1"
         "</lggrdev:OperationId></lggrdev:OperationSequence>" +
         operations +
         "</lggrdev:Operations><lggrdev:Properties><lggrdev:Property><lggrdev:Variables>"
         "<lggrdev:VariableInfo Name=\"Value\" Type=\"uint16\" Address=\"0\" MeasurementId=\"" +
         device.measurementId + "\" Unit=\"" + device.unit +
         "\"/></lggrdev:Variables></lggrdev:Property></lggrdev:Properties><lggrdev:Queries>" +
         query(1, "<lggrdev:VariableInfo Name=\"Number\" Type=\"uint16\"/>") +
         query(2,
               "<lggrdev:VariableInfo Name=\"Limit\" Type=\"uint16\" Value0=\"0\" "
               "Value100=\"1000\" ValueMin=\"0\"/>") +
         query(3,
               "<lggrdev:VariableInfo Name=\"Limit_Bat\" Type=\"int16\" Value-100=\"-3000\" "
               "Value100=\"3000\"/>") +
         query(4, "<lggrdev:VariableInfo Name=\"WriteData\" Type=\"uint16\"/>") +
         "</lggrdev:Queries><lggrdev:Responses><lggrdev:ResponseInfo Name=\"read\" "
         "ResponseId=\"1\"><lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"ByteCount\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Data\" Type=\"unknown\"/>"
         "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:ResponseInfo>"
         "<lggrdev:ResponseInfo Name=\"echo\" ResponseId=\"2\">"
         "<lggrdev:VariableInfo Name=\"SlaveAddress\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Function\" Type=\"char\"/>"
         "<lggrdev:VariableInfo Name=\"Address\" Type=\"uint16\"/>"
         "<lggrdev:VariableInfo Name=\"Data\" Type=\"unknown\" Number=\"2\"/>"
         "<lggrdev:VariableInfo Name=\"ErrorCheck\" Type=\"uint16\"/></lggrdev:ResponseInfo>"
         "</lggrdev:Responses><lggrdev:ErrorCheck>CRC</lggrdev:ErrorCheck></lggrdev:Device>"
         "</lggrdev:Devices>\n";
}

std::string AddressEntry(const PlantDevice& device) {
  const std::string n = std::to_string(device.address);
  return "\t\t\t\t<address no=\"" + n + "\">\n\t\t\t\t\t<deviceId>" + n +
         "</deviceId>\n\t\t\t\t\t<deviceName>" + device.ofsType +
         "</deviceName>\n"
         "\t\t\t\t\t<enable_measurement_time>1</enable_measurement_time>\n"
         "\t\t\t\t\t<enable_error_time>1</enable_error_time>\n"
         "\t\t\t\t\t<modbusAddress>" +
         n +
         "</modbusAddress>\n"
         "\t\t\t\t\t<errorWaitingTime>60</errorWaitingTime>\n"
         "\t\t\t\t\t<type>" +
         device.settingType + "</type>\n\t\t\t\t\t<deviceSettingFile>" + FileName(device) +
         "</deviceSettingFile>\n"
         "\t\t\t\t\t<databit>3</databit>\n\t\t\t\t\t<stopbit>0</stopbit>\n"
         "\t\t\t\t\t<parity>0</parity>\n\t\t\t\t\t<comEnabled>1</comEnabled>\n"
         "\t\t\t\t</address>\n";
}

// nodMax 1: the first NOD event stops the plant. Behaviours 0: a stop sends the devices' stop
// commands and a recovery their restart commands.
const char kOfsBlock[] =
    "\t\t<outputFluctuationSuppression enabled=\"1\">\n"
    "\t\t\t<ocBehavior>0</ocBehavior>\n\t\t\t<cofSpec>3.5</cofSpec>\n"
    "\t\t\t<nodMax>1</nodMax>\n\t\t\t<startHour>0</startHour>\n"
    "\t\t\t<startMinute>0</startMinute>\n\t\t\t<endHour>24</endHour>\n"
    "\t\t\t<endMinute>0</endMinute>\n\t\t\t<pvpcsBehavior>0</pvpcsBehavior>\n"
    "\t\t\t<batteryBehavior>0</batteryBehavior>\n\t\t\t<ofsMaxRate>95</ofsMaxRate>\n"
    "\t\t\t<ofsMinRate>5</ofsMinRate>\n\t\t\t<ofsThresholdMaxrate>80</ofsThresholdMaxrate>\n"
    "\t\t\t<ofsThresholdMinRate>20</ofsThresholdMinRate>\n\t\t\t<invMarge>30</invMarge>\n"
    "\t\t\t<invMargeNight>15</invMargeNight>\n\t\t\t<batStopTime>600</batStopTime>\n"
    "\t\t\t<batteryRatedOutput>250</batteryRatedOutput>\n"
    "\t\t\t<inhibitionRatio>90</inhibitionRatio>\n"
    "\t\t\t<analogPowerValueMin>-500</analogPowerValueMin>\n"
    "\t\t\t<analogPowerValueMax>2000</analogPowerValueMax>\n"
    "\t\t\t<analogPowerValueUnit>1</analogPowerValueUnit>\n"
    "\t\t\t<analogVt1>6600</analogVt1>\n\t\t\t<analogVt2>220</analogVt2>\n"
    "\t\t\t<analogCt1>300</analogCt1>\n\t\t\t<analogCt2>10</analogCt2>\n"
    "\t\t\t<analogUpperLimit>4095</analogUpperLimit>\n"
    "\t\t\t<analogLowerLimit>800</analogLowerLimit>\n"
    "\t\t\t<analogLimitOverTime>120</analogLimitOverTime>\n"
    "\t\t\t<powerMinTargetValue>-50</powerMinTargetValue>\n"
    "\t\t\t<pvpcsPowerValue>40</pvpcsPowerValue>\n"
    "\t\t\t<gridMinPowerValue>-10</gridMinPowerValue>\n"
    "\t\t\t<hysteresis>2.5</hysteresis>\n"
    "\t\t</outputFluctuationSuppression>\n";

// The PV-PCS and the battery steps every second, a NOD step every 2 s, one count per step.
const char kLoggerSetting[] =
    "\t<OutputFluctuationSuppressionTimeCalculatePvPcs>1"
    "</OutputFluctuationSuppressionTimeCalculatePvPcs>\n"
    "\t<OutputFluctuationSuppressionTimeCalculateNOD>2"
    "</OutputFluctuationSuppressionTimeCalculateNOD>\n"
    "\t<OutputFluctuationSuppressionCountTypeNOD>0</OutputFluctuationSuppressionCountTypeNOD>\n"
    "\t<OutputFluctuationSuppressionMonitoringSendProhibitedTime>300"
    "</OutputFluctuationSuppressionMonitoringSendProhibitedTime>\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Seconds of the day of a record line's time ("...THH:MM:SS.ffffffZ").
double SecondsOfDay(const std::string& line) {
  const size_t t = line.find('T');
  if (t == std::string::npos || line.size() < t + 16) return 0.0;
  return std::stoi(line.substr(t + 1, 2)) * 3600.0 + std::stoi(line.substr(t + 4, 2)) * 60.0 +
         std::stod(line.substr(t + 7, 9));
}

class FluctuationSuppressionSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("ofs");
    ASSERT_FALSE(root_.empty());
    // The analog grid meter inside its limits.
    WriteText(root_ + "/run/board/analog_value", "2000\n");
    const std::string settings = root_ + kSettingsDir + "/SystemSetting.xml";
    std::string text = ReadText(settings);
    text = Replace(text, "\t</general>", std::string(kOfsBlock) + "\t</general>");
    text = Replace(text, "\t\t<electricityMeterList>",
                   "\t\t<subDeviceList>\n\t\t\t<subDevice no=\"1\">\n"
                   "\t\t\t\t<deviceId>7</deviceId>\n"
                   "\t\t\t\t<connectedDevice kind=\"5\" enabled=\"1\" name=\"Bat-1\" "
                   "serial=\"B-1\" deviceNumber=\"1\"/>\n"
                   "\t\t\t</subDevice>\n\t\t</subDeviceList>\n\t\t<electricityMeterList>");
    std::string channels =
        "\t<channelList maxDeviceId=\"7\">\n\t\t<channel no=\"1\">\n"
        "\t\t\t<baudRate>9600</baudRate>\n\t\t\t<receptionInterval>10</receptionInterval>\n"
        "\t\t\t<addressList>\n";
    for (const PlantDevice& device : kPlant) {
      channels += AddressEntry(device);
      WriteText(root_ + kDeviceXmlDir + "/" + FileName(device) + ".xml", Definition(device));
    }
    channels += "\t\t\t</addressList>\n\t\t</channel>\n\t</channelList>\n";
    const size_t from = text.find("\t<channelList");
    const size_t to = text.find("</channelList>\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    text.replace(from, to + 15 - from, channels);
    WriteText(settings, text);
    const std::string loggerSetting = root_ + kSettingsDir + "/LoggerSetting.xml";
    WriteText(loggerSetting, Replace(ReadText(loggerSetting), "</LoggerSetting>",
                                     std::string(kLoggerSetting) + "</LoggerSetting>"));
    // The VRM value log takes the PV-PCS's output power.
    WriteText(root_ + "/usr/local/etc/tovvrm/VrmSetting.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vrmSetting>"
              "<loggingDirectory>/dev/shm/vrm</loggingDirectory><maxNumberOfLog>10</maxNumberOfLog>"
              "<logItem><itemNo no=\"1\"><valueId>111202</valueId><branchNo>01</branchNo>"
              "</itemNo></logItem></vrmSetting>\n");

    // 800 W/m2, 500 kW at the connection point, 100 kW of PV, a battery at 50 % SOC.
    scenario_ = root_ + "/velkcd-sim.scn";
    std::string scenario;
    const char* const values[] = {"800", "100", "500", "100", "0", "100", "50"};
    for (size_t i = 0; i < sizeof kPlant / sizeof kPlant[0]; ++i) {
      const std::string name = "d" + std::to_string(kPlant[i].address);
      scenario += "device " + name + " rtu channel=1 slave=" + std::to_string(kPlant[i].address) +
                  "\nholding " + name + " 0 " + values[i] + " 0\n";
    }
    WriteText(scenario_, scenario);
    record_ = root_ + "/velkcd-sim.record";
    sim_ =
        test::MakeCommunicationSimulator(root_, test::kComSocket, scenario_, {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    daemon_ = test::MakeDaemon(root_, DaemonProcess::FreePort());
    ASSERT_TRUE(daemon_->Start());
  }

  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  std::vector<std::string> RecordLines(const std::string& text) const {
    return test::LinesWith(record_, text);
  }

  bool WaitRecord(const std::string& text, milliseconds timeout) const {
    return test::PollUntil([&] { return !RecordLines(text).empty(); }, timeout);
  }

  std::string root_;
  std::string scenario_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(FluctuationSuppressionSystemTest, NodMaxStopsThePlantAndDeletingStateRestartsIt) {
  const auto started = steady_clock::now();
  // The meters answer on the control's fixed cycle.
  ASSERT_TRUE(WaitRecord(" 1 req=0103", seconds(30))) << ReadText(record_);
  // The CO meter's first reading after start is a NOD event: nodMax 1 stops the PV-PCS and the
  // battery ("stop" writes 0 to 17 and 33, sent to every device of the kind at once).
  ASSERT_TRUE(WaitRecord(" 6:bc req=000600110000", seconds(30))) << ReadText(record_);
  ASSERT_TRUE(WaitRecord("req=000600210000", seconds(10))) << ReadText(record_);
  ASSERT_TRUE(fs::exists(root_ + kStatePath));
  // Stopped: no restart yet, while the meters go on being read.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_TRUE(RecordLines("req=000600110001").empty());
  const size_t readsWhileStopped = RecordLines(" 1 req=0103").size();

  // Deleting the file is the recovery, even before the channel's monitoring sweep looked at the
  // file (every reception interval): both devices restart.
  fs::remove(root_ + kStatePath);
  ASSERT_TRUE(WaitRecord(" 6:bc req=000600110001", seconds(30))) << ReadText(record_);
  ASSERT_TRUE(WaitRecord("req=000600210001", seconds(10))) << ReadText(record_);
  EXPECT_GT(RecordLines(" 1 req=0103").size(), readsWhileStopped);

  // Let the control run for the rest of a shortened minute.
  const auto ran = steady_clock::now() - started;
  if (ran < seconds(20)) std::this_thread::sleep_for(seconds(20) - ran);

  // The irradiation meter is read once per PV-PCS step (1 s), never faster.
  const std::vector<std::string> reads = RecordLines(" 1 req=0103");
  ASSERT_GE(reads.size(), 10u);
  for (size_t i = 1; i < reads.size(); ++i) {
    EXPECT_GE(SecondsOfDay(reads[i]) - SecondsOfDay(reads[i - 1]), 0.5) << reads[i];
  }
  const double span = SecondsOfDay(reads.back()) - SecondsOfDay(reads.front());
  EXPECT_LE(static_cast<double>(reads.size() - 1), span + 2.0);
  EXPECT_GE(static_cast<double>(reads.size() - 1), span / 2.0);

  // The PV-PCS limit goes out once per PV-PCS step at most (the recovery adds its zero limit).
  const std::vector<std::string> limits = RecordLines(" 6:bc req=00060010");
  ASSERT_GE(limits.size(), 2u);
  const double limitSpan = SecondsOfDay(limits.back()) - SecondsOfDay(limits.front());
  EXPECT_LE(static_cast<double>(limits.size() - 1), limitSpan + 2.0) << ReadText(record_);

  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(seconds(20), &status)) << daemon_->Output();
  EXPECT_EQ(status, 0);
  const std::string logger = ReadText(root_ + kLogDir + "/Logger.log");
  EXPECT_EQ(logger.find("100ms over"), std::string::npos) << "the control tick overran";
  const std::string info = ReadText(root_ + kLogDir + "/InfoLogger.log");
  EXPECT_NE(info.find("nod cnt up:1"), std::string::npos) << info;
}

// The ticks poll one device at a time and write no VRM file per reply: each sweep that has
// monitored every device writes one.
TEST_F(FluctuationSuppressionSystemTest, MonitoringSweepsWriteTheVrmValues) {
  ASSERT_TRUE(daemon_->WaitFor("VRM IF ON", seconds(30))) << daemon_->Output();
  ASSERT_TRUE(test::PollUntil(
      [&] {
        for (const auto& file : test::VrmLogFiles(root_)) {
          if (file.second.find("6,111202,01,") != std::string::npos) return true;
        }
        return false;
      },
      seconds(60)))
      << daemon_->Output();
}

}  // namespace
}  // namespace velk
