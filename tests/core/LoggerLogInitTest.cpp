// Its own executable: LoggerLog::Init must be the first user of FileUtil and the settings store,
// as at start-up, so no other test may have built them before.
#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LoggerLogInitTest, FirstInitBuildsTheSingletonsItReadsWithoutReentering) {
  test::TempRoot root;
  ScopedClock clock(std::make_shared<ManualClock>(
      Poco::DateTime(2024, 5, 1, 9, 30, 5, 123).timestamp().epochMicroseconds()));
  LogFileOutput::SetStdoutEcho(false);
  LoggerLog::Init();  // constructs FileUtil and LoggerSettingXmlManager, which log meanwhile
  LoggerLog::I("LMgr", "Start");
  const std::string logDir = FileUtil::GetInstance()->GetLogDir();
  LoggerLog::Close();
  LogFileOutput::SetStdoutEcho(true);
  EXPECT_EQ(logDir, root.path() + "/media/sdcard/kestahome/Log");
  const std::string expected = "[2024-05-01 09:30:05.123 UTC] [I] LMgr Start\n";
  const std::string logger = Read(logDir + "/Logger.log");
  const std::string info = Read(logDir + "/InfoLogger.log");
  ASSERT_GE(logger.size(), expected.size());
  EXPECT_EQ(logger.substr(logger.size() - expected.size()), expected);
  EXPECT_EQ(info, expected);
}

}  // namespace
}  // namespace velk
