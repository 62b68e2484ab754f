#include <Poco/DateTime.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/Watchdog.h"
#include "core/Clock.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::LogTestRoot;

const int64_t kT1 = Poco::DateTime(2024, 5, 1, 9, 30, 0).timestamp().epochMicroseconds();
const int64_t kT2 = Poco::DateTime(2024, 5, 1, 9, 31, 0).timestamp().epochMicroseconds();

// Modification time in microseconds, -1 when the file is missing.
int64_t MtimeMicros(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { LogFileOutput::SetStdoutEcho(false); }
  void TearDown() override { LogFileOutput::SetStdoutEcho(true); }

  LogTestRoot env_{{{"WatchdogFileUpdateInterval", "1"}}};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kT1);
  ScopedClock scoped_{clock_};
  ScopedLogCapture capture_;
};

TEST_F(WatchdogTest, TouchesTheFileOnItsInterval) {
  const std::string real = RootPath::Apply("/mnt/system/check/velkl");
  {
    Watchdog watchdog;
    watchdog.Start();
    watchdog.Start();  // a second start does nothing
    EXPECT_EQ(capture_->Count("Set Wdog interval"), 1u);
    EXPECT_TRUE(capture_->Contains(kLogLevelV, "Wdog",
                                   "Set Wdog interval [1000] file path[/mnt/system/check/velkl]"));
    EXPECT_TRUE(LogTestRoot::WaitFor([&] { return MtimeMicros(real) == kT1; }));
    EXPECT_TRUE(capture_->Contains(kLogLevelI, "Wdog",
                                   "command:/usr/bin/touch \"/mnt/system/check/velkl\""));
    clock_->SetWallMicros(kT2);
    EXPECT_TRUE(LogTestRoot::WaitFor([&] { return MtimeMicros(real) == kT2; }));
    // Stop leaves the refreshes running until the object goes.
    watchdog.Stop();
    clock_->SetWallMicros(kT1);
    EXPECT_TRUE(LogTestRoot::WaitFor([&] { return MtimeMicros(real) == kT1; }));
  }
  clock_->SetWallMicros(kT2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(MtimeMicros(real), kT1) << "released: no more refreshes";
}

TEST_F(WatchdogTest, PathIsReadAtEveryTickAndTakenLiterally) {
  fs::create_directories(env_.root().path() + "/var/wd");
  const std::string odd = "/var/wd/a \"quoted\" name; $(x)";
  Watchdog watchdog;
  watchdog.Start();
  LoggerSettingXmlManager::GetInstance()->SetValue("VelkoWatchdogFilePath", odd);
  EXPECT_TRUE(LogTestRoot::WaitFor([&] { return MtimeMicros(RootPath::Apply(odd)) == kT1; }));

  // A new path in a missing directory is not created by the tick; the failure is only logged.
  LoggerSettingXmlManager::GetInstance()->SetValue("VelkoWatchdogFilePath", "/nowhere/velkl");
  EXPECT_TRUE(LogTestRoot::WaitFor([&] {
    return capture_->Contains(kLogLevelV, "Wdog", "status [2] [/usr/bin/touch \"/nowhere/velkl\"]");
  }));
  EXPECT_FALSE(fs::exists(env_.root().path() + "/nowhere"));
}

TEST_F(WatchdogTest, StopFileIsCreatedOwnerOnlyAndNeverThroughALink) {
  const std::string stop = RootPath::Apply("/tmp/watchdog_stop");
  Watchdog watchdog;
  ASSERT_TRUE(watchdog.CreateStopFile());
  EXPECT_TRUE(capture_->Contains(kLogLevelV, "Wdog", "create file:/tmp/watchdog_stop"));
  struct stat st {};
  ASSERT_EQ(::lstat(stop.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing file is replaced by an empty one.
  std::ofstream(stop) << "old";
  ASSERT_TRUE(watchdog.CreateStopFile());
  EXPECT_EQ(fs::file_size(stop), 0u);

  // A link planted in its place is removed; its target stays untouched.
  fs::remove(stop);
  const std::string victim = env_.root().path() + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, stop);
  ASSERT_TRUE(watchdog.CreateStopFile());
  EXPECT_FALSE(fs::is_symlink(stop));
  EXPECT_EQ(LogTestRoot::Read(victim), "keep");

  watchdog.DeleteStopFile();
  EXPECT_FALSE(fs::exists(stop));
  EXPECT_TRUE(capture_->Contains(kLogLevelV, "Wdog", "del file:/tmp/watchdog_stop"));
  watchdog.DeleteStopFile();  // nothing left: no second line
  EXPECT_EQ(capture_->Count("del file:"), 1u);
}

TEST_F(WatchdogTest, StopFileThatCannotBeCreatedIsReported) {
  Watchdog watchdog;
  const std::string stop = RootPath::Apply("/tmp/watchdog_stop");
  // An empty directory in the way is removed like a file (not recursively).
  fs::create_directories(stop);
  EXPECT_TRUE(watchdog.CreateStopFile());
  EXPECT_TRUE(fs::is_regular_file(stop));

  // A directory with content stays, and the failure is logged as the file utilities log it.
  fs::remove(stop);
  fs::create_directories(stop + "/inner");
  EXPECT_FALSE(watchdog.CreateStopFile());
  bool found = false;
  for (const auto& line : capture_->Lines()) {
    if (line.message.rfind("Create file. file:[/tmp/watchdog_stop] [", 0) == 0) {
      found = true;
      EXPECT_EQ(line.level, kLogLevelE);
      EXPECT_EQ(line.tag, "FlUtil");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(fs::is_directory(stop + "/inner"));
}

}  // namespace
}  // namespace velk
