// Its own executable: the lines kept before the log files open come from the first Init, which
// must be the first user of FileUtil and the settings store, as at start-up (ctest runs each test
// in a process of its own).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

const char kLoggerSetting[] = "/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LoggerLogEarlyLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { LogFileOutput::SetStdoutEcho(false); }
  void TearDown() override {
    LoggerLog::Close();
    LogFileOutput::SetStdoutEcho(true);
  }
  // Opens the files and returns what Logger.log holds once they are closed again.
  std::string InitAndReadLoggerLog() {
    LoggerLog::Init();
    const std::string path = LoggerLog::GetLogFilePath();
    LoggerLog::Close();
    return Read(path);
  }

  test::TempRoot root_;
};

// The settings read that opens the log files reports a malformed LoggerSetting.xml before any
// file is open; its lines and the name the file was moved to must still reach Logger.log.
TEST_F(LoggerLogEarlyLinesTest, MalformedLoggerSettingIsExplainedInLoggerLog) {
  root_.WriteFile(kLoggerSetting, "<LoggerSetting><LogLevel>1</Log");
  LoggerLog::KeepEarlyLines();
  const std::string log = InitAndReadLoggerLog();

  EXPECT_NE(log.find("[E] LSettingXMgr Load xml fail. file:[" + std::string(kLoggerSetting) + "]"),
            std::string::npos)
      << log;
  std::smatch moved;
  ASSERT_TRUE(std::regex_search(log, moved,
                                std::regex("moved aside\\. file:\\[[^\\]]*\\] -> \\[([^\\]]+)\\]")))
      << log;
  EXPECT_TRUE(fs::exists(root_ / moved[1].str())) << moved[1].str();
  // The system-error report says which file failed and why.
  EXPECT_NE(log.find("Detect file ope err. file:[" + std::string(kLoggerSetting) + "] ["),
            std::string::npos)
      << log;
}

TEST_F(LoggerLogEarlyLinesTest, KeepsTheNewestLinesAndCountsTheDroppedOnes) {
  // Nothing is kept (or even formatted) unless asked.
  EXPECT_FALSE(LoggerLog::IsEnabled(kLogLevelV));
  LoggerLog::KeepEarlyLines();
  EXPECT_TRUE(LoggerLog::IsEnabled(kLogLevelV));
  const int total = static_cast<int>(LoggerLog::kEarlyLineCapacity) + 50;
  for (int i = 0; i < total; ++i) LoggerLog::I("Early", "line " + std::to_string(i) + ".");
  const std::string log = InitAndReadLoggerLog();

  std::smatch dropped;
  ASSERT_TRUE(std::regex_search(log, dropped,
                                std::regex("\\[W\\] LoggerLog (\\d+) early log lines dropped\\.")))
      << log;
  const int count = std::stoi(dropped[1].str());
  // The settings read of Init adds lines of its own after ours.
  EXPECT_GE(count, 50);
  EXPECT_LT(count, total);
  EXPECT_EQ(log.find("Early line " + std::to_string(count - 1) + "."), std::string::npos);
  for (int i = count; i < total; ++i) {
    ASSERT_NE(log.find("Early line " + std::to_string(i) + "."), std::string::npos) << i;
  }
  EXPECT_NE(log.find("Early line " + std::to_string(total - 1) + "."), std::string::npos);
  // Once the files are open the buffer is gone; the default level leaves V lines out.
  EXPECT_FALSE(LoggerLog::IsEnabled(kLogLevelV));
}

}  // namespace
}  // namespace velk
