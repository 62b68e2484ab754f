/*
 * Runs the logger against real files under a temporary root and checks which lines reach
 * Logger.log, InfoLogger.log, standard output and the capture sinks. The fixture installs a root
 * holding the wanted settings and calls Init, which opens the files there. Lines may reach disk
 * later than the call that logs them, so the tests poll with WaitFor or call Close before reading.
 * Where whole lines are compared, a manual clock fixes the time stamp. The logger is process-wide
 * state, so each test ends by closing it.
 */
#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "support/CountingClock.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::CountingClock;
using test::LogTestRoot;

// The fixed instant and the prefix it is printed as. The two belong together: exact comparisons
// fail if one changes alone.
const int64_t kWhen = Poco::DateTime(2024, 5, 1, 9, 30, 5, 123).timestamp().epochMicroseconds();
const std::string kP = "[2024-05-01 09:30:05.123 UTC] ";

// Leaves out a final newline before looking for the previous one: for "a\nb\n" end is 3, the
// search back from 2 finds the newline at 1, and the result is "b". A text of one line has no
// earlier newline and comes back whole.
std::string LastLine(const std::string& text) {
  if (text.empty()) return "";
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

class LoggerLogFileTest : public ::testing::Test {
 protected:
  // Runs before env_ is destroyed, so the log files are closed while their root still exists. Echo
  // is a global switch and is put back for the next test.
  void TearDown() override {
    LoggerLog::Close();
    LogFileOutput::SetStdoutEcho(true);
  }
  void Start(const std::vector<std::pair<std::string, std::string>>& settings, bool echo = false) {
    // Assigning alone would build the new root first and destroy the old one after it.
    env_.reset();  // the old root goes before the new one is installed
    env_ = std::make_unique<LogTestRoot>(settings);
    LogFileOutput::SetStdoutEcho(echo);
    LoggerLog::Init();
  }
  std::string LoggerText() const { return LogTestRoot::Read(env_->LogDir() + "/Logger.log"); }
  std::string InfoText() const { return LogTestRoot::Read(env_->LogDir() + "/InfoLogger.log"); }

  std::unique_ptr<LogTestRoot> env_;
};

// The real clock runs here, so the stamp is matched by its shape and not by its value.
TEST_F(LoggerLogFileTest, LineReachesBothFilesWithinASecondWhenUnbuffered) {
  Start({{"EnableLogBufferedIO", "0"}});
  LoggerLog::I("LMgr", "Start");
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC\] \[I\] LMgr Start)");
  EXPECT_TRUE(LogTestRoot::WaitFor([&] {
    return std::regex_match(LastLine(LoggerText()), line) &&
           std::regex_match(LastLine(InfoText()), line);
  }));
}

TEST_F(LoggerLogFileTest, BufferedLinesAreWrittenAfterFlush) {
  ScopedClock clock(std::make_shared<ManualClock>(kWhen));
  Start({});
  LoggerLog::I("LMgr", "Start");
  LoggerLog::Flush();
  // Polls after Flush, so the test does not depend on the lines being on disk when Flush returns.
  EXPECT_TRUE(LogTestRoot::WaitFor([&] {
    return LastLine(LoggerText()) == kP + "[I] LMgr Start" &&
           LastLine(InfoText()) == kP + "[I] LMgr Start";
  }));
  EXPECT_EQ(LoggerLog::GetLogFilePath(), env_->LogDir() + "/Logger.log");
}

TEST_F(LoggerLogFileTest, LogLevelSelectsTheLinesOfEachFile) {
  ScopedClock clock(std::make_shared<ManualClock>(kWhen));
  struct Case {
    std::string logLevel;
    std::string loggerExpected;
  } cases[] = {
      {"0", kP + "[V] T v\n" + kP + "[D] T d\n" + kP + "[I] T i\n" + kP + "[F] T f\n"},
      {"1", kP + "[D] T d\n" + kP + "[I] T i\n" + kP + "[F] T f\n"},
      {"2", ""},
      {"5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("LogLevel " + c.logLevel);
    Start({{"LogLevel", c.logLevel}});
    LoggerLog::V("T", "v");
    LoggerLog::D("T", "d");
    LoggerLog::I("T", "i");
    LoggerLog::F("T", "f");
    LoggerLog::Close();  // writes what is buffered
    EXPECT_EQ(LoggerText(), c.loggerExpected);
    EXPECT_EQ(InfoText(), kP + "[I] T i\n" + kP + "[F] T f\n");
  }
}

TEST_F(LoggerLogFileTest, InfoLogCanBeSwitchedOff) {
  Start({{"EnableInfoLog", "0"}});
  LoggerLog::I("T", "i");
  LoggerLog::Close();
  EXPECT_FALSE(fs::exists(env_->LogDir() + "/InfoLogger.log"));
  EXPECT_NE(LoggerText().find("[I] T i"), std::string::npos);
}

TEST_F(LoggerLogFileTest, RunTimeLevelChangeAffectsLoggerLogOnly) {
  Start({});
  EXPECT_TRUE(LoggerLog::IsEnabled(kLogLevelD));
  LoggerLog::SetLogLevel(3);
  // InfoLogger.log does not take D, so once Logger.log refuses it no file wants the level and
  // IsEnabled turns false.
  EXPECT_FALSE(LoggerLog::IsEnabled(kLogLevelD));
  LoggerLog::I("T", "info");
  LoggerLog::W("T", "warn");
  LoggerLog::Close();
  EXPECT_EQ(LoggerText().find("info"), std::string::npos);
  EXPECT_NE(LoggerText().find("[W] T warn"), std::string::npos);
  EXPECT_NE(InfoText().find("[I] T info"), std::string::npos);
}

// Both files take an I line, but standard output shows it once: with the name of Logger.log, or
// of InfoLogger.log when Logger.log does not take the level.
TEST_F(LoggerLogFileTest, EveryAcceptedLineIsEchoedOnceWithTheFirstFileTakingIt) {
  ScopedClock clock(std::make_shared<ManualClock>(kWhen));
  Start({}, true);
  // Capturing starts after Start, so whatever Init may echo stays out of the exact comparison
  // below.
  testing::internal::CaptureStdout();
  LoggerLog::I("LMgr", "Start");
  LoggerLog::V("LMgr", "not accepted");
  LoggerLog::SetLogLevel(kLogLevelW);
  LoggerLog::I("LMgr", "info only");
  LoggerLog::W("LMgr", "warn");
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Logger.log " + kP + "[I] LMgr Start\n" + "InfoLogger.log " + kP +
                     "[I] LMgr info only\n" + "Logger.log " + kP + "[W] LMgr warn\n");
}

TEST_F(LoggerLogFileTest, SinksKeepReceivingLinesBesideTheFiles) {
  Start({});
  ScopedLogCapture capture(kLogLevelW);
  LoggerLog::I("T", "info");
  LoggerLog::E("T", "error");
  EXPECT_FALSE(capture->ContainsText("info"));
  EXPECT_TRUE(capture->Contains(kLogLevelE, "T", "error"));
}

TEST_F(LoggerLogFileTest, RejectedLevelIsNotFormatted) {
  auto counting = std::make_shared<CountingClock>(kWhen);
  ScopedClock clock(counting);
  Start({{"LogLevel", "2"}});
  // Taken after Start, since Init may read the clock too. Formatting a line needs a time stamp, so
  // an unchanged count shows that the refused lines were dropped before that.
  const int before = counting->reads.load();
  EXPECT_FALSE(LoggerLog::IsEnabled(kLogLevelD));
  LoggerLog::D("T", "nobody takes this");
  LoggerLog::V("T", "nor this");
  EXPECT_EQ(counting->reads.load(), before);
}

// Start is not used here because the obstacle must be put in place between creating the root and
// Init.
TEST_F(LoggerLogFileTest, UnusableLogDirectoryWritesOneMarkerLinePerFile) {
  env_ = std::make_unique<LogTestRoot>();
  const std::string logDir = env_->LogDir();
  fs::create_directories(fs::path(logDir).parent_path());
  // A regular file now holds the directory's path, so no log file can be opened beneath it.
  std::ofstream(logDir) << "a file where the directory should be";
  LogFileOutput::SetStdoutEcho(false);
  LoggerLog::Init();
  // Two rounds, each with time for a write attempt, show that a repeated failure does not add a
  // second marker line for the same file.
  for (int i = 0; i < 2; ++i) {
    LoggerLog::I("LMgr", "Start");
    LoggerLog::Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  LoggerLog::Close();
  const std::string marker = env_->root().ReadFile(LogFileOutput::kIoErrorMarkerPath);
  const std::string shownLogger = RootPath::Strip(logDir + "/Logger.log");
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC\] (.*))");
  int loggerLines = 0;
  int infoLines = 0;
  size_t start = 0;
  // Each marker line must end in a newline and consist of a stamp and a path. Paths are compared
  // with the temporary root stripped off.
  while (start < marker.size()) {
    const size_t end = marker.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::smatch m;
    const std::string text = marker.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    if (m[1] == shownLogger) ++loggerLines;
    if (m[1] == RootPath::Strip(logDir + "/InfoLogger.log")) ++infoLines;
    start = end + 1;
  }
  EXPECT_EQ(loggerLines, 1);
  EXPECT_EQ(infoLines, 1);
  // A search fixed at position 0 is a starts-with test: the shown path must not carry the
  // temporary root.
  EXPECT_EQ(shownLogger.rfind("/media/sdcard/", 0), 0u) << shownLogger;
}

// Close while other threads log and the drains rotate: no writer may be used after it is freed
// (run under AddressSanitizer).
TEST_F(LoggerLogFileTest, CloseWhileOtherThreadsLogAndDrainsRotate) {
  // A logged line is 77 bytes long, so about a hundred of them fill 8 KB and the files rotate
  // often within a cycle.
  env_ = std::make_unique<LogTestRoot>(
      std::vector<std::pair<std::string, std::string>>{{"EnableLogBufferedIO", "0"},
                                                       {"LoggerLogMaxFileSize", "8KB"},
                                                       {"LoggerLogMaxRollIndex", "2"},
                                                       {"InfoLogMaxFileSize", "8KB"},
                                                       {"InfoLogMaxRollIndex", "2"}});
  LogFileOutput::SetStdoutEcho(false);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // The threads start before the first Init and keep logging between the cycles, so they also meet
  // a closed logger and the moments of opening and closing.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop, t] {
      while (!stop.load()) {
        LoggerLog::I("T" + std::to_string(t), "a line of some length to fill the files");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    LoggerLog::Init();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    LoggerLog::Close();
  }
  stop = true;
  // Joined before the checks, so that no other thread is logging when the file size is compared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(LoggerLog::GetLogFilePath(), "");
  // With a highest roll index of 2, a rotated file must exist but index 3 must never appear.
  EXPECT_TRUE(fs::exists(env_->LogDir() + "/Logger.log.1"));
  EXPECT_FALSE(fs::exists(env_->LogDir() + "/Logger.log.3"));
  const auto size = fs::file_size(env_->LogDir() + "/Logger.log");
  LoggerLog::I("T", "after close");  // does nothing
  EXPECT_EQ(fs::file_size(env_->LogDir() + "/Logger.log"), size);
}

}  // namespace
}  // namespace velk
