// The real velkd polling the sample plant with the VRM value log on and off: on, the channels
// write the VRM values of the two PCS as CSV files in the folder VrmSetting.xml names; off,
// nothing of the kind appears anywhere below the root, however long the plant is polled.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;

const char kSettingPath[] = "/usr/local/etc/tovvrm/VrmSetting.xml";
const int kIntervalSeconds = 2;

// The output power and the input voltage of each PCS.
std::string VrmSetting(const std::string& folder) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vrmSetting><loggingDirectory>" + folder +
         "</loggingDirectory><maxNumberOfLog>10</maxNumberOfLog><logItem>"
         "<itemNo no=\"1\"><valueId>111202</valueId><branchNo>01</branchNo></itemNo>"
         "<itemNo no=\"2\"><valueId>101100</valueId><branchNo>01</branchNo></itemNo>"
         "</logItem></vrmSetting>\n";
}

struct VrmCase {
  const char* name;
  // Empty: no VrmSetting.xml.
  std::string setting;
  const char* startLine;
  bool writes;
};

class VrmOutputSystemTest : public ::testing::TestWithParam<VrmCase> {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("vrm");
    ASSERT_FALSE(root_.empty());
    WriteText(test::SystemSettingPath(root_),
              test::SampleSettingsWithInterval(root_, kIntervalSeconds));
    if (!GetParam().setting.empty()) WriteText(root_ + kSettingPath, GetParam().setting);
    record_ = root_ + "/velkcd-sim.record";
    sim_ = test::MakeCommunicationSimulator(root_, test::kComSocket, root_ + "/velkcd-sim.scn",
                                            {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    daemon_ = test::MakeDaemon(root_, DaemonProcess::FreePort());
    ASSERT_TRUE(daemon_->Start());
  }

  void TearDown() override { test::StopPlant(&daemon_, &sim_, nullptr, root_, HasFailure()); }

  std::string root_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_P(VrmOutputSystemTest, CsvLinesOnlyWhenEnabled) {
  const VrmCase& c = GetParam();
  ASSERT_TRUE(daemon_->WaitFor(c.startLine, seconds(30))) << daemon_->Output();
  // Three cycles of the PCS channel: the log, when on, has had every chance to write.
  ASSERT_TRUE(test::PollUntil([&] { return test::LinesWith(record_, " channel=1 ").size() >= 3; },
                              seconds(60)))
      << ReadText(record_);
  if (!c.writes) {
    EXPECT_TRUE(test::VrmLogFiles(root_).empty());
    return;
  }
  // device id,value id,branch,value,scale for both PCS (device ids 1 and 2) and both items.
  const std::regex line("([0-9]+),([0-9]+),01,-?[0-9]+\\.[0-9]{6},-?[0-9]+");
  auto linesOf = [&](const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    return lines;
  };
  std::set<std::string> seen;
  ASSERT_TRUE(test::PollUntil(
      [&] {
        for (const auto& file : test::VrmLogFiles(root_)) {
          for (const std::string& text : linesOf(file.second)) {
            std::smatch match;
            if (std::regex_match(text, match, line))
              seen.insert(match[1].str() + "," + match[2].str());
          }
        }
        return seen.size() >= 4;
      },
      seconds(30)))
      << daemon_->Output();
  EXPECT_EQ(seen, (std::set<std::string>{"1,101100", "1,111202", "2,101100", "2,111202"}));
  // Once the daemon has stopped, no file is being written: every line of every file is whole.
  daemon_->Terminate(seconds(20));
  const auto files = test::VrmLogFiles(root_);
  EXPECT_FALSE(files.empty());
  for (const auto& [path, content] : files) {
    EXPECT_EQ(fs::path(path).parent_path().string(), root_ + "/dev/shm/vrm");
    for (const std::string& text : linesOf(content)) {
      EXPECT_TRUE(std::regex_match(text, line)) << path << ": " << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    VrmSettings, VrmOutputSystemTest,
    ::testing::Values(VrmCase{"Enabled", VrmSetting("/dev/shm/vrm"), "VRM IF ON", true},
                      VrmCase{"FolderOffTheRamFileSystems", VrmSetting("/var/vrm"),
                              "loggingDirectory not tmpfs. VRM IF OFF", false},
                      VrmCase{"NoSetting", "", "VrmSetting.xml file not exist. VRM IF OFF", false}),
    [](const ::testing::TestParamInfo<VrmCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
