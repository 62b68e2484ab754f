// The real velkd with output control enabled on the sample plant: the output-control daemon
// simulator hands out a target of 40 % of the certified capacity and the PCS get the limit frames
// their definition gives for 40 %; the device schedule read-out over the local HTTP port reaches
// a simulated Modbus TCP controller through the daemon's own channel list.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/OcdSimulator.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SqliteProbe.h"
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

// The sample's two PCS are rated 49.5 kW with 55 kW of panels each: equipment capacity and rated
// output total are both 99 kW, so 40 % of the certified capacity of 99 kW is 39.6 kW.
const char kOutputControl[] =
    "\t\t<outputControlPlantId>OC-PLANT-01</outputControlPlantId>\n"
    "\t\t<outputControlStandAlone>0</outputControlStandAlone>\n"
    "\t\t<outputScheduleInformationServerUrl></outputScheduleInformationServerUrl>\n"
    "\t\t<stepControlforOC>0</stepControlforOC>\n"
    "\t\t<facilityCertifiedCapacity>99</facilityCertifiedCapacity>\n"
    "\t\t<electricitySalesType>0</electricitySalesType>\n"
    "\t\t<outputControlElectricityMeter>4</outputControlElectricityMeter>\n";

using test::ReplaceAll;

// UTC "%Y%m%d%H%M%S" of now + `offset` seconds.
std::string UtcText(int offset) {
  const std::time_t t = std::time(nullptr) + offset;
  std::tm fields{};
  gmtime_r(&t, &fields);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
  return text;
}

int64_t Epoch(int year, int month, int day, int hour, int minute) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return static_cast<int64_t>(timegm(&fields));
}

class OutputControlSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("oc");
    ASSERT_FALSE(root_.empty());
    const std::string settings = test::SystemSettingPath(root_);
    std::string text = test::SampleSettingsWithInterval(root_, 2);
    text = ReplaceAll(text, "\t\t<useMqtt>", std::string(kOutputControl) + "\t\t<useMqtt>");
    text = ReplaceAll(text, "\t</channelList>",
                      std::string(test::kScheduleTcpChannel) + "\t</channelList>");
    text = ReplaceAll(text, "maxDeviceId=\"4\"", "maxDeviceId=\"5\"");
    WriteText(settings, text);
    WriteText(root_ + kDeviceXmlDir + "/schedule_tcp.xml",
              ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/schedule_tcp.xml"));

    // The plant's devices and the schedule controller of the fixture scenario.
    scenario_ = root_ + "/velkcd-sim.scn";
    std::string scenario = ReadText(std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn");
    std::istringstream fixture(
        ReadText(std::string(VELK_FIXTURE_DIR) + "/scenarios/schedule_tcp.scn"));
    for (std::string line; std::getline(fixture, line);) {
      if (line.empty() || line[0] == '#') continue;
      scenario += ReplaceAll(line, "channel=1", "channel=3") + "\n";
    }
    WriteText(scenario_, scenario);
    record_ = root_ + "/velkcd-sim.record";
    sim_ =
        test::MakeCommunicationSimulator(root_, test::kComSocket, scenario_, {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();

    // The output-control daemon: the current interval began a minute ago, the next in an hour;
    // both at 39.6 kW.
    const std::string script = root_ + "/velkocd-sim.script";
    current_ = UtcText(-60);
    WriteText(script, "reply 6 power=39.6 time=" + current_ +
                          "\n"
                          "reply 7 power=39.6 time=" +
                          UtcText(3600) + "\n");
    ocd_record_ = root_ + "/velkocd-sim.record";
    ocd_ = test::MakeOcdSimulator(root_, test::kOcdSocket,
                                  {"--script", script, "--record", ocd_record_});
    ASSERT_TRUE(ocd_->Start()) << ocd_->Output();

    port_ = DaemonProcess::FreePort();
    daemon_ = test::MakeDaemon(root_, port_);
    ASSERT_TRUE(daemon_->Start());
  }

  void TearDown() override { test::StopPlant(&daemon_, &sim_, &ocd_, root_, HasFailure()); }

  // The simulator's entries (one per addressed device and block) holding `text`.
  size_t Entries(const std::string& text) const {
    const std::string record = ReadText(record_);
    size_t count = 0;
    for (size_t at = record.find(text); at != std::string::npos; at = record.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  bool WaitEntries(const std::string& text, size_t count, milliseconds timeout) const {
    return test::PollUntil([&] { return Entries(text) >= count; }, timeout);
  }

  // GET on the daemon's local HTTP port; the body.
  std::string Get(const std::string& path) const {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port_));
    session.setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::ostringstream body;
    Poco::StreamCopier::copyStream(session.receiveResponse(response), body);
    return body.str();
  }

  bool WaitHttp(seconds timeout) const {
    const auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
      if (DaemonProcess::CanConnect(port_)) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  std::string root_;
  std::string scenario_;
  std::string record_;
  std::string ocd_record_;
  std::string current_;
  int port_ = -1;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<test::OcdSimulator> ocd_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(OutputControlSystemTest, PcsGetTheLimitOfTheDaemonsTargetAndSchedulesAreReadOut) {
  // "limit on" writes register 0x0100 with Value0 0 and Value100 1000: 40 % is 400 (0x0190),
  // addressed to each PCS of the serial channel and answered (FC6 echo).
  ASSERT_TRUE(WaitEntries(" 1 req=010601000190", 1, seconds(40))) << ReadText(record_);
  ASSERT_TRUE(WaitEntries(" 2 req=020601000190", 1, seconds(20))) << ReadText(record_);
  EXPECT_EQ(Entries("req=01060100") + Entries("req=02060100"),
            Entries("req=010601000190") + Entries("req=020601000190"))
      << "no other limit went out: " << ReadText(record_);
  // The pseudo device asked the daemon for both targets when logging started.
  const std::string asked = ReadText(ocd_record_);
  EXPECT_NE(asked.find("type=6 "), std::string::npos) << asked;
  EXPECT_NE(asked.find("type=7 "), std::string::npos) << asked;

  // The device schedule read-out through the daemon's own channels.
  ASSERT_TRUE(WaitHttp(seconds(20))) << daemon_->Output();
  EXPECT_EQ(Get("/GetUpdateSchedule/0305"), "SUCCESS\n");
  // 2024-05-01 09:30 Japan time, then the next slot.
  const int64_t start = Epoch(2024, 5, 1, 0, 30);
  std::string csv;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.path().filename() == "GetUpdateSchedule.csv") csv = ReadText(entry.path().string());
  }
  EXPECT_EQ(csv, std::to_string(start) + ",100\n" + std::to_string(start + 1800) + ",50\n");
  EXPECT_EQ(Get("/GetFixedSchedule/2024/04/01/0305"), "SUCCESS\n");
  std::string fixed;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.path().filename() == "GetFixedSchedule.csv") fixed = ReadText(entry.path().string());
  }
  EXPECT_EQ(fixed.substr(0, fixed.find('\n')), std::to_string(Epoch(2024, 3, 31, 15, 0)) + ",0");
  // Channel 1 is a serial channel; a path without a date is refused.
  EXPECT_EQ(Get("/GetUpdateSchedule/0105"), "4\n");
  EXPECT_EQ(Get("/GetFixedSchedule/0305"), "4\n");

  // SIGTERM: logging stops with the pseudo device; a clean exit.
  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(seconds(20), &status)) << daemon_->Output();
  EXPECT_EQ(status, 0);
  const std::string info = ReadText(root_ + kLogDir + "/InfoLogger.log");
  EXPECT_NE(info.find("GetSch no ModbusTCP controller:1"), std::string::npos) << info;
  EXPECT_NE(info.find("GetSch param err year/month/day:"), std::string::npos) << info;
  // The daemon's targets reached the manager and decided the rate the PCS were sent.
  const std::string schedule =
      ReadText(root_ + kLogDir + "/OutputScheduleLog/OutputSchedule_velkd.log");
  EXPECT_NE(schedule.find("now time:" + current_ + ", power_value:39.600000, rt:0"),
            std::string::npos)
      << schedule;
  EXPECT_NE(schedule.find("target[ 39.60] :before[100] :after[ 40]"), std::string::npos)
      << schedule;
  // The rate the PCS were sent is one output-control history row.
  std::vector<std::string> rates;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("output_control_history_", 0) == 0 && entry.path().extension() == ".db") {
      const auto found = test::SqliteProbe::Column(entry.path().string(),
                                                   "SELECT rate FROM output_control_history");
      rates.insert(rates.end(), found.begin(), found.end());
    }
  }
  EXPECT_EQ(rates, std::vector<std::string>{"40"});
}

}  // namespace
}  // namespace velk
