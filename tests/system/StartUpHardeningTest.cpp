// Drives the real velkd binary through start-ups that used to go wrong: very large settings
// files, stop signals in the first milliseconds, a malformed LoggerSetting.xml and the sample
// plant's first start.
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

#include "support/DaemonProcess.h"
#include "support/SampleDaemonTest.h"
#include "support/SamplePlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;

using namespace test::system_paths;
const milliseconds kStopTimeout{30000};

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

class StartUpHardeningTest : public test::SampleDaemonTest {
 protected:
  StartUpHardeningTest() : SampleDaemonTest("harden") {}

  std::string SettingsPath(const std::string& name) const {
    return Path(std::string(kSettingsDir) + "/" + name);
  }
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
    const long peak = daemon_->PeakRssKb();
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

// A power cut in the middle of a write leaves SQLite's journal beside the day file. The start-up
// retention takes it for no misnamed day file: no format error and no TimeConvError, and the
// journal is left to SQLite.
TEST_F(StartUpHardeningTest, JournalLeftByAPowerCutIsNoMisnamedDayFile) {
  const std::string dir = Path("/media/sdcard/kestahome/Database/Summary");
  fs::create_directories(dir);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char day[16];
  std::strftime(day, sizeof(day), "%Y%m%d", &utc);
  const std::string file = dir + "/measurement_log_" + day + ".db";
  WriteText(file, "");
  WriteText(file + "-journal", std::string(512, '\0'));
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitFor(kStartServerLine, kStartTimeout)) << daemon_->Output();
  EXPECT_EQ(StopAndWaitExit(), 0);
  const std::string log = ReadText(Path(std::string(kLogDir) + "/Logger.log"));
  EXPECT_EQ(log.find("format err."), std::string::npos) << log;
  EXPECT_EQ(log.find("err cd[TimeConvError]"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(file));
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
  // The sample has no battery mode block: battery mode reports it and stays off.
  EXPECT_EQ(daemon_->Count("[E] BMCtl BatteryMode is null"), 1u) << daemon_->Output();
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
