// The real velkd polling the sample plant through the communication-daemon simulator, read back
// by curl: the "/ShowReceiveValue" page parsed as HTML, the latest-value commands, the analog
// sample of the simulated board, the communication state and the output summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReplyRecords.h"
#include "core/ProcessRunner.h"
#include "support/DaemonProcess.h"
#include "support/HtmlTable.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

using std::chrono::seconds;
using test::CommandRequestText;
using test::DaemonProcess;
using test::ReadText;
using test::ReplyRecord;
using test::WriteText;

// PCS-2 of the sample is renamed to markup.
const char kMarkupName[] = "<i>x</i>";
const int kAnalogSample = 1234;

class LatestValuesSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("latest");
    ASSERT_FALSE(root_.empty());
    WriteText(test::SystemSettingPath(root_),
              test::ReplaceAll(test::SampleSettingsWithInterval(root_, 2),
                               "<deviceName>PCS-2</deviceName>",
                               "<deviceName>&lt;i&gt;x&lt;/i&gt;</deviceName>"));
    WriteText(root_ + "/run/board/analog_value", std::to_string(kAnalogSample) + "\n");
    record_ = root_ + "/velkcd-sim.record";
    sim_ = test::MakeCommunicationSimulator(root_, test::kComSocket,
                                            std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn",
                                            {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    port_ = DaemonProcess::FreePort();
    ASSERT_GT(port_, 0);
    daemon_ = test::MakeDaemon(root_, port_);
    ASSERT_TRUE(daemon_->Start());
    ASSERT_TRUE(test::PollUntil([&] { return DaemonProcess::CanConnect(port_); }, seconds(60)));
  }
  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  // What curl got for `args` (POST when `body` is given), "" on an HTTP status other than 200.
  std::string Curl(const std::string& target, const std::string& body = "") {
    const std::string out = root_ + "/curl.body";
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "60", "-o", out, "-w",
                                     "%{http_code}"};
    if (!body.empty()) {
      WriteText(root_ + "/curl.request", body);
      argv.insert(argv.end(), {"-X", "POST", "--data-binary", "@" + root_ + "/curl.request"});
    }
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + target);
    ProcessRunner::Options options;
    options.capture_output = true;
    const ProcessResult result = ForkExecProcessRunner().Run(argv, options);
    EXPECT_EQ(result.output, "200");
    return result.output == "200" ? ReadText(out) : "";
  }
  std::string Command(const std::string& name) { return Curl("/", CommandRequestText("88", name)); }
  std::vector<ReplyRecord> Records(const std::string& name) {
    return test::ReplyRecords(Command(name));
  }

  std::string root_;
  std::string record_;
  int port_ = 0;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(LatestValuesSystemTest, PolledValuesOnThePageAndInTheCommands) {
  // Both PCS have been answered: each has its rows. The sensor's and the meter's types have no
  // built-in value table, so they show no rows.
  const std::vector<std::string> devices = {"PCS-1", kMarkupName};
  test::HtmlTable table;
  ASSERT_TRUE(test::PollUntil(
      [&] {
        table = test::HtmlTable::Parse(Curl("/ShowReceiveValue"));
        // A value is listed from the device's set-up on, measured once its first answer is in.
        std::set<std::string> seen;
        for (size_t i = 1; i < table.rows.size(); ++i) {
          if (table.rows[i].size() != 5 || table.rows[i][3].empty()) return false;
          seen.insert(table.rows[i][0]);
        }
        return seen.size() == devices.size();
      },
      seconds(90)))
      << daemon_->Output();
  EXPECT_TRUE(table.foreign_tags.empty()) << ::testing::PrintToString(table.foreign_tags);
  EXPECT_FALSE(table.truncated);
  ASSERT_FALSE(table.rows.empty());
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"Device name", "Item name", "Branch number",
                                                     "Time", "Value"}));
  // Rows in device order; each measured value with its local time and number and unit.
  size_t device = 0;
  const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  const std::regex value("-?[0-9]+\\.[0-9]{3}\\S*");
  for (size_t i = 1; i < table.rows.size(); ++i) {
    const auto& row = table.rows[i];
    ASSERT_EQ(row.size(), 5u) << i;
    while (device < devices.size() && devices[device] != row[0]) ++device;
    ASSERT_LT(device, devices.size()) << "row " << i << " of " << row[0] << " out of order";
    EXPECT_TRUE(std::regex_match(row[3], time)) << row[3];
    EXPECT_TRUE(std::regex_match(row[4], value)) << row[4];
  }

  // The command gives the same values in the same order, numbered from 0, with the attributes
  // of a value record (read again should a poll have brought a first value in between).
  std::vector<ReplyRecord> records;
  ASSERT_TRUE(test::PollUntil(
      [&] {
        records = Records("GetLatestMeasurementData");
        if (records.size() == table.rows.size() - 1) return true;
        table = test::HtmlTable::Parse(Curl("/ShowReceiveValue"));
        return false;
      },
      seconds(30)));
  const std::set<std::string> keys = {"x", "device", "name",          "branch",
                                      "t", "unit",   "MeasurementId", "text"};
  const std::regex compact("[0-9]{14}");
  double generationKw = 0.0;
  for (size_t i = 0; i < records.size(); ++i) {
    const ReplyRecord& record = records[i];
    std::set<std::string> names;
    for (const auto& entry : record) names.insert(entry.first);
    EXPECT_EQ(names, keys) << i;
    EXPECT_EQ(record.at("x"), std::to_string(i));
    EXPECT_TRUE(std::regex_match(record.at("t"), compact)) << record.at("t");
    EXPECT_EQ(record.at("device"), table.rows[i + 1][0]);
    EXPECT_EQ(record.at("name"), table.rows[i + 1][1]);
    EXPECT_EQ(record.at("branch"), table.rows[i + 1][2]);
    if (record.at("MeasurementId") == "111202" && record.at("unit") == "W") {
      generationKw += std::stod(record.at("text")) / 1000.0;
    }
  }
  EXPECT_GT(generationKw, 0.0);

  // Every value of every device, the sensor's and the meter's too, numbered from 0.
  std::set<std::string> allDevices;
  const std::vector<ReplyRecord> all = Records("GetLatestMeasurementAllData");
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].at("x"), std::to_string(i));
    allDevices.insert(all[i].at("device"));
  }
  EXPECT_EQ(allDevices, (std::set<std::string>{"PCS-1", kMarkupName, "Irr-1", "Grid-1"}));

  // The sample of the board's analog input, read out now.
  const std::vector<ReplyRecord> analog = Records("GetLatestAnalogData");
  ASSERT_EQ(analog.size(), 1u);
  EXPECT_EQ(analog[0].at("x"), "0");
  EXPECT_EQ(analog[0].at("text"), std::to_string(kAnalogSample));
  EXPECT_TRUE(std::regex_match(analog[0].at("t"), compact));

  // Two PCS of 49.5 kW on 55 kW of panels, no self-consumption or output control.
  char generation[32];
  std::snprintf(generation, sizeof(generation), "3=%.1f kW", generationKw);
  EXPECT_EQ(test::CommandReply::Parse(Command("GetControlRateTotalOutput")).records,
            (std::vector<std::string>{"1=99.0 kW", "2=110.0 kW", generation, "4=---"}));

  // Every device answered; once logging stops, none has a controller.
  std::vector<ReplyRecord> states;
  EXPECT_TRUE(test::PollUntil(
      [&] {
        states = Records("GetDeviceCommunicationState");
        return states.size() == 4u && std::all_of(states.begin(), states.end(), [](auto& state) {
                 return state.at("text") == "1";
               });
      },
      seconds(60)))
      << ::testing::PrintToString(states);
  ASSERT_EQ(test::CommandReply::Parse(Command("LoggingStopForLogger")).status, "SUCCESS");
  states = Records("GetDeviceCommunicationState");
  const std::vector<std::map<std::string, std::string>> stopped = {
      {{"x", "1"}, {"channel", "1"}, {"address", "1"}, {"name", "PCS-1"}, {"text", "0"}},
      {{"x", "2"}, {"channel", "1"}, {"address", "2"}, {"name", kMarkupName}, {"text", "0"}},
      {{"x", "3"}, {"channel", "2"}, {"address", "1"}, {"name", "Irr-1"}, {"text", "0"}},
      {{"x", "4"}, {"channel", "2"}, {"address", "4"}, {"name", "Grid-1"}, {"text", "0"}},
  };
  EXPECT_EQ(states, stopped);
}

}  // namespace
}  // namespace velk
