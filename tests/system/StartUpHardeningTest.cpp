// Drives the real velkd binary through start-ups that used to go wrong: very large settings
// files, stop signals in the first milliseconds, a malformed LoggerSetting.xml and the sample
// plant's first start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;

const milliseconds kStartTimeout{20000};
const milliseconds kStopTimeout{30000};
const char kSettingsDir[] = "/usr/local/etc/kestahome/SettingsXML";
const char kBootStatePath[] = "/var/tmp/logger_reboot";
const char kLogDir[] = "/media/sdcard/kestahome/Log";
const char kStartServerLine[] = "] LMgr StartServer";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer builds run several times slower and take far more memory.
constexpr int kSlowdown = 5;
constexpr bool kMeasuresMemory = false;
#else
constexpr int kSlowdown = 1;
constexpr bool kMeasuresMemory = true;
#endif

// The sample's SystemSetting.xml with `count` unknown elements added below its root.
std::string SystemSettingWithSiblings(const std::string& sample, int count) {
  std::string padding;
  padding.reserve(static_cast<size_t>(count) * 24);
  for (int i = 0; i < count; ++i) padding += "\t<unknown>" + std::to_string(i) + "</unknown>\n";
  std::string text = sample;
  const size_t end = text.rfind("</logger>");
  if (end == std::string::npos) throw std::runtime_error("sample without </logger>");
  text.insert(end, padding);
  return text;
}

// Peak resident memory of a process in kB, -1 when unknown.
long PeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class StartUpHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlant("harden");
    ASSERT_FALSE(root_.empty());
  }

  void TearDown() override {
    if (daemon_) daemon_->Terminate(kStopTimeout);
    daemon_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Path(const std::string& systemPath) const { return root_ + systemPath; }
  std::string SettingsPath(const std::string& name) const {
    return Path(std::string(kSettingsDir) + "/" + name);
  }

  void StartDaemon(const std::vector<int>& blockedAtExec = {}) {
    const int port = DaemonProcess::FreePort();
    ASSERT_GT(port, 0);
    daemon_ = std::make_unique<DaemonProcess>(
        std::string(VELK_BINARY_DIR) + "/velkd", root_ + "/velkd.out",
        std::map<std::string, std::string>{{"VELK_ROOT", root_},
                                           {"VELK_HTTP_PORT", std::to_string(port)}});
    daemon_->BlockAtExec(blockedAtExec);
    ASSERT_TRUE(daemon_->Start());
  }

  int StopAndWaitExit() {
    EXPECT_TRUE(daemon_->Signal(SIGTERM));
    int status = -1;
    EXPECT_TRUE(daemon_->WaitExit(kStopTimeout, &status)) << daemon_->Output();
    return status;
  }

  std::string root_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// The identity rewrite after loading must not take quadratic time in the number of elements.
TEST_F(StartUpHardeningTest, SystemSettingWithFiftyThousandElementsStartsWithinTwoSeconds) {
  const std::string live = SettingsPath("SystemSetting.xml");
  WriteText(live, SystemSettingWithSiblings(ReadText(live), 50000));
  const auto started = DaemonProcess::Clock::now();
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitFor(kStartServerLine, kStartTimeout)) << daemon_->Output();
  const auto elapsed = DaemonProcess::Clock::now() - started;
  EXPECT_LT(elapsed, std::chrono::seconds(2) * kSlowdown)
      << std::chrono::duration_cast<milliseconds>(elapsed).count() << " ms";
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// A file over the size cap is handled as a malformed one: start-up goes on from the backup,
// which stays byte for byte the last good file.
TEST_F(StartUpHardeningTest, OversizedSystemSettingIsRefusedAndTheBackupKept) {
  const std::string live = SettingsPath("SystemSetting.xml");
  const std::string backup = SettingsPath("SystemSetting_BackUp.xml");
  const std::string good = ReadText(live);
  WriteText(backup, good);
  const std::string huge = SystemSettingWithSiblings(good, 200000);
  ASSERT_GT(huge.size(), 4u * 1024 * 1024);
  WriteText(live, huge);

  StartDaemon();
  ASSERT_TRUE(daemon_->WaitFor(kStartServerLine, kStartTimeout)) << daemon_->Output();
  EXPECT_EQ(daemon_->Count(std::to_string(huge.size()) + " bytes"), 1u) << daemon_->Output();
  EXPECT_EQ(ReadText(backup), good);
  EXPECT_LT(fs::file_size(live), 4u * 1024 * 1024);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

TEST_F(StartUpHardeningTest, OversizedLoggerSettingRunsOnDefaultsInLittleMemory) {
  const std::string path = SettingsPath("LoggerSetting.xml");
  const size_t size = 5u * 1024 * 1024;
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>\n";
  const std::string element = "\t<Unknown>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</Unknown>\n";
  const std::string tail = "</LoggerSetting>\n";
  std::string text = head;
  while (text.size() + element.size() + tail.size() <= size) text += element;
  text.append(size - text.size() - tail.size(), ' ');
  text += tail;
  ASSERT_EQ(text.size(), size);
  WriteText(path, text);

  StartDaemon();
  ASSERT_TRUE(daemon_->WaitFor(kStartServerLine, kStartTimeout)) << daemon_->Output();
  // The E line names the file and its size.
  size_t named = 0;
  for (const auto& line : daemon_->Lines()) {
    named += line.find("[E] LSettingXMgr Load xml fail. file:[" + std::string(kSettingsDir) +
                       "/LoggerSetting.xml]") != std::string::npos &&
             line.find(" " + std::to_string(size) + " bytes") != std::string::npos;
  }
  EXPECT_EQ(named, 1u) << daemon_->Output();
  // Defaults: a fresh base file, and the refused one kept aside.
  EXPECT_LT(fs::file_size(path), 64u * 1024);
  if (kMeasuresMemory) {
    std::this_thread::sleep_for(milliseconds(500));
    const long peak = PeakRssKb(daemon_->Pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 40 * 1024) << "peak RSS " << peak << " kB";
  }
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// The lines of the settings read that opens the log files reach Logger.log.
TEST_F(StartUpHardeningTest, MalformedLoggerSettingIsExplainedInLoggerLog) {
  WriteText(SettingsPath("LoggerSetting.xml"), "<LoggerSetting><LogLevel>1</Log");
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitFor(kStartServerLine, kStartTimeout)) << daemon_->Output();
  EXPECT_EQ(StopAndWaitExit(), 0);
  const std::string log = ReadText(Path(std::string(kLogDir) + "/Logger.log"));
  EXPECT_NE(log.find("Load xml fail. file:[" + std::string(kSettingsDir) + "/LoggerSetting.xml]"),
            std::string::npos)
      << log;
  bool movedNamed = false;
  for (const auto& entry : fs::directory_iterator(Path(kSettingsDir))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("LoggerSetting.xml.broken-", 0) != 0) continue;
    movedNamed = log.find(std::string(kSettingsDir) + "/" + name) != std::string::npos;
  }
  EXPECT_TRUE(movedNamed) << log;
  // The raised system error says which file failed.
  EXPECT_NE(log.find("err cd[FileOperationError] err det:file:[" + std::string(kSettingsDir) +
                     "/LoggerSetting.xml] ["),
            std::string::npos)
      << log;
}

// The sample ships the start-state file of a clean stop, so its first start is no abnormal
// restart; and standard output shows every log line once, though two files take it.
TEST_F(StartUpHardeningTest, FreshSampleStartsCleanAndEchoesEachLineOnce) {
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitFor(kStartServerLine, kStartTimeout)) << daemon_->Output();
  EXPECT_EQ(StopAndWaitExit(), 0);
  EXPECT_EQ(daemon_->Count("Detect abnormal rstart."), 0u) << daemon_->Output();
  EXPECT_EQ(daemon_->Count("] LMgr Start AppVer:"), 1u) << daemon_->Output();
  EXPECT_EQ(daemon_->Count(kStartServerLine), 1u);
  EXPECT_EQ(ReadText(Path(kBootStatePath)), "normalReboot\n");
  // The sample has no battery mode; a missing block is no error.
  EXPECT_EQ(daemon_->Count("[E] BMCtl BatteryMode is null"), 0u) << daemon_->Output();
}

// A stop signal at any moment of start-up ends the daemon in order, with status 0 and the
// start-state file of a clean stop. The launcher keeps the stop signals blocked into the
// program, so even one sent before main runs waits for the daemon's handler.
class StopDuringStartUpTest : public StartUpHardeningTest,
                              public ::testing::WithParamInterface<int> {};

TEST_P(StopDuringStartUpTest, EndsInOrderWithNormalReboot) {
  StartDaemon({SIGTERM});
  std::this_thread::sleep_for(milliseconds(GetParam()));
  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(kStopTimeout, &status)) << daemon_->Output();
  EXPECT_EQ(status, 0) << daemon_->Output();
  EXPECT_EQ(ReadText(Path(kBootStatePath)), "normalReboot\n");
  EXPECT_EQ(daemon_->Count("] LMgr logger kill request"), 1u) << daemon_->Output();
  if (GetParam() == 0) {
    // Pending before main: start-up ends after its first step and never starts the server.
    EXPECT_EQ(daemon_->Count("Start-up ended by a stop request."), 1u) << daemon_->Output();
    EXPECT_EQ(daemon_->Count(kStartServerLine), 0u) << daemon_->Output();
  }
}

INSTANTIATE_TEST_SUITE_P(AfterExec, StopDuringStartUpTest, ::testing::Values(0, 5, 20, 200),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ms";
                         });

}  // namespace
}  // namespace velk
