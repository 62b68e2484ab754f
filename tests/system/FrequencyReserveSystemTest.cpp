// The real velkd in function mode 16 (frequency containment reserve) on the sample plant with a
// storage battery added to its serial channel: the control starts on the board's analog input,
// sends the battery its droop share once a second, and reads FCRChangeSettings.csv whenever the
// file changes, also twice within one second. The same plant in function mode 32 with a battery
// mode schedule of FCR all day: battery mode's tick drives the reserve, which sends the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

using std::chrono::seconds;
using test::DaemonProcess;
using test::ReadText;
using test::ReplaceAll;
using test::WriteText;

using namespace test::system_paths;
const char kCsv[] = "/mnt/system/FrequencyContainmentReserve/FCRChangeSettings.csv";

// 49.25 Hz on the 45..55 Hz line; 0.75 Hz below 50 Hz at a droop of 2.5 Hz is 30 %.
const char kAnalogValue[] = "2160\n";
const char kFcrBlock[] =
    "\t\t<frequencyContainmentReserve enabled=\"1\">\n"
    "\t\t\t<frequencyContainmentReserveDroopRate>5</frequencyContainmentReserveDroopRate>\n"
    "\t\t\t<frequencyContainmentReserveAbnormalThreshold>1"
    "</frequencyContainmentReserveAbnormalThreshold>\n"
    "\t\t</frequencyContainmentReserve>\n";

const char kBatteryModeBlock[] =
    "\t\t<batteryMode enabled=\"1\">\n"
    "\t\t\t<batteryModeBatteryRatedOutput>50</batteryModeBatteryRatedOutput>\n"
    "\t\t</batteryMode>\n";
const char kTimeSetting[] = "/var/www/html/file/BatteryMode/BatteryModeTimeSetting.csv";

class FrequencyReserveSystemTest : public ::testing::Test {
 protected:
  // Function mode 32 with battery mode FCR all day instead of function mode 16.
  virtual bool InBatteryMode() const { return false; }

  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("fcr");
    ASSERT_FALSE(root_.empty());
    WriteText(root_ + "/run/board/analog_value", kAnalogValue);

    // The battery: the RTU fixture with the check code the simulator answers, as address 7 of
    // channel 1, a connected battery (kind 5) of device id 7.
    const std::string definition = ReplaceAll(
        ReplaceAll(ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/battery_rtu.xml"),
                   "<lggrdev:ErrorCheck>fcs</lggrdev:ErrorCheck>",
                   "<lggrdev:ErrorCheck>CRC</lggrdev:ErrorCheck>"),
        "FileName=\"battery_rtu.xml\"", "FileName=\"fcr_battery.xml\"");
    WriteText(root_ + kDeviceXmlDir + "/fcr_battery.xml", definition);

    const std::string settings = root_ + kSettingsDir + "/SystemSetting.xml";
    std::string text = ReadText(settings);
    const size_t first = text.find("\t\t\t\t<address no=\"1\">");
    const size_t end = text.find("</address>\n", first);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string battery = text.substr(first, end + 11 - first);
    battery = ReplaceAll(battery, "<address no=\"1\">", "<address no=\"7\">");
    battery = ReplaceAll(battery, "<deviceId>1</deviceId>", "<deviceId>7</deviceId>");
    battery =
        ReplaceAll(battery, "<modbusAddress>1</modbusAddress>", "<modbusAddress>7</modbusAddress>");
    battery =
        ReplaceAll(battery, "<deviceName>PCS-1</deviceName>", "<deviceName>Bat-1</deviceName>");
    battery = ReplaceAll(battery, "<subtype>PV</subtype>", "<subtype>Battery</subtype>");
    battery = ReplaceAll(battery, "lggrdev_sample_pcs", "fcr_battery");
    text.insert(end + 11, battery);
    text = ReplaceAll(text, "<channelList maxDeviceId=\"4\">", "<channelList maxDeviceId=\"7\">");
    text = ReplaceAll(
        text, "\t</general>",
        std::string(kFcrBlock) + (InBatteryMode() ? kBatteryModeBlock : "") + "\t</general>");
    if (InBatteryMode()) {
      std::string schedule;
      for (int month = 1; month <= 12; ++month) {
        schedule += std::to_string(month) + ",0,1439,5,50,75,25\n";
      }
      WriteText(root_ + kTimeSetting, schedule);
    }
    text = ReplaceAll(text, "\t\t<electricityMeterList>",
                      "\t\t<subDeviceList>\n\t\t\t<subDevice no=\"1\">\n"
                      "\t\t\t\t<deviceId>7</deviceId>\n"
                      "\t\t\t\t<connectedDevice kind=\"5\" enabled=\"1\" name=\"Bat-1\" "
                      "serial=\"B-1\" deviceNumber=\"1\"/>\n"
                      "\t\t\t</subDevice>\n\t\t</subDeviceList>\n\t\t<electricityMeterList>");
    WriteText(settings, text);
    // Every level, so the control's steps can be read back.
    const std::string loggerSetting = root_ + kSettingsDir + "/LoggerSetting.xml";
    WriteText(loggerSetting, ReplaceAll(ReadText(loggerSetting), "<LogLevel>1</LogLevel>",
                                        "<LogLevel>0</LogLevel>"));

    const std::string scenario = root_ + "/velkcd-sim.scn";
    WriteText(scenario, ReadText(scenario) +
                            "\ndevice bat rtu channel=1 slave=7 line=8E1 baud=3\n"
                            "holding bat 0 50 0 0\n");
    record_ = root_ + "/velkcd-sim.record";
    sim_ =
        test::MakeCommunicationSimulator(root_, test::kComSocket, scenario, {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    daemon_ = test::MakeDaemon(root_, DaemonProcess::FreePort());
    ASSERT_TRUE(daemon_->Start());
  }

  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  std::string Logger() const { return ReadText(root_ + kLogDir + "/Logger.log"); }
  bool WaitLog(const std::string& text) const {
    return test::PollUntil([&] { return Logger().find(text) != std::string::npos; }, seconds(30));
  }
  bool WaitRecord(const std::string& text) const {
    return test::PollUntil([&] { return !test::LinesWith(record_, text).empty(); }, seconds(30));
  }
  // Writes the settings file with its modification time pinned to `nanos` within one second.
  void WriteCsv(const std::string& content, long nanos) const {
    const std::string path = root_ + kCsv;
    WriteText(path, content);
    const struct timespec times[2] = {{1780282800, nanos}, {1780282800, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::string root_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(FrequencyReserveSystemTest, TheBatteryGetsItsShareAndTheSettingsFileIsReadOnEachChange) {
  ASSERT_TRUE(WaitLog("StartLogging 100ms thread start.")) << Logger();
  // One battery of 50 kW: 30 % of it is 15 kW, sent in its units (scale 0).
  ASSERT_TRUE(
      WaitLog("ControlBattery output req. rate:30.000000[%] = 15.000000[kW] / "
              "50.000000[kW] * 100, [0107]:15.000000, "))
      << Logger();
  // The channel writes 15 to the battery's limit register (0x10).
  ASSERT_TRUE(WaitRecord(" 7 req=07060010000f")) << ReadText(record_);

  // Each rewrite falls in the same whole second as the one before.
  WriteCsv("12.7,30\n", 100);
  ASSERT_TRUE(WaitLog("FileAccess read set:12.000000,30, data:12.7,30, file:" + std::string(kCsv)))
      << Logger();
  WriteCsv("x,30\n", 200);
  ASSERT_TRUE(WaitLog("FileAccess read set:50.000000,30, data:x,30, file:")) << Logger();
  WriteCsv("100000,5\n", 300);
  ASSERT_TRUE(WaitLog("FileAccess read set:50.000000,5, data:100000,5, file:")) << Logger();
  WriteCsv("10,5\n", 400);
  ASSERT_TRUE(WaitLog("FileAccess read set:10.000000,5, data:10,5, file:")) << Logger();
  // Same length, same second: only the nanoseconds tell the change.
  WriteCsv("20,5\n", 500);
  ASSERT_TRUE(WaitLog("FileAccess read set:20.000000,5, data:20,5, file:")) << Logger();
  // The new abnormal power sizes the next steps: 30 % of 20 kW.
  ASSERT_TRUE(WaitLog("rate:30.000000[%] = 6.000000[kW] / 20.000000[kW] * 100, [0107]:6.000000, "))
      << Logger();
  ASSERT_TRUE(WaitRecord(" 7 req=070600100006")) << ReadText(record_);

  const std::string logger = Logger();
  EXPECT_EQ(logger.find("StartLogging initialize error."), std::string::npos);
  EXPECT_EQ(logger.find("Disable func mode:FCR"), std::string::npos);
  EXPECT_EQ(logger.find("100ms over"), std::string::npos) << "the control tick overran";
}

class FrequencyReserveInBatteryModeTest : public FrequencyReserveSystemTest {
 protected:
  bool InBatteryMode() const override { return true; }
};

TEST_F(FrequencyReserveInBatteryModeTest, BatteryModeFcrDrivesTheReserveThatSendsTheShare) {
  ASSERT_TRUE(WaitLog("control thread started (100ms)")) << Logger();
  ASSERT_TRUE(WaitLog("Init set bat mode. sc:false, ofs:")) << Logger();
  EXPECT_NE(Logger().find("fcr:true"), std::string::npos);
  ASSERT_TRUE(WaitLog("StartLogging not create thread.")) << Logger();
  ASSERT_TRUE(WaitLog("ProcessCycle mode:NON->FCR")) << Logger();
  ASSERT_TRUE(
      WaitLog("ControlBattery output req. rate:30.000000[%] = 15.000000[kW] / "
              "50.000000[kW] * 100, [0107]:15.000000, "))
      << Logger();
  // Reported back to battery mode on its own tick: 15 of the battery command's 3000 is 0.5 %.
  ASSERT_TRUE(WaitLog("UpdateBatteryControlRate update bat rate:0.500000")) << Logger();
  ASSERT_TRUE(WaitRecord(" 7 req=07060010000f")) << ReadText(record_);
  // Battery mode's 1 s file work reads the reserve's settings file in FCR.
  WriteCsv("20,5\n", 100);
  ASSERT_TRUE(WaitLog("rate:30.000000[%] = 6.000000[kW] / 20.000000[kW] * 100, [0107]:6.000000, "))
      << Logger();
  ASSERT_TRUE(WaitRecord(" 7 req=070600100006")) << ReadText(record_);

  const std::string logger = Logger();
  EXPECT_EQ(logger.find("StartLogging 100ms thread start."), std::string::npos)
      << "the reserve ran a timer of its own";
  EXPECT_EQ(logger.find("StartLogging initialize error."), std::string::npos);
  EXPECT_EQ(logger.find("100ms over"), std::string::npos) << "a tick overran";
  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(seconds(20), &status)) << daemon_->Output();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velk
