/*
 * Drives the raw data, error rate, analog and output schedule logs, with the main logger beside
 * them, and compares whole files with the expected text. Start builds a new log root from the
 * given settings and initialises the loggers, the test writes lines, CloseAll drains them and Read
 * fetches the file. The clock stands still at one instant, so timestamps can be compared exactly.
 * Stdout echo is shared by all the loggers and is switched off for the length of a test.
 */
#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "logs/ErrorRateLog.h"
#include "logs/LoggerAnalogLog.h"
#include "logs/OutputScheduleLog.h"
#include "logs/RawDataLog.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::LogTestRoot;

const int64_t kWhen = Poco::DateTime(2024, 5, 1, 9, 30, 5, 123).timestamp().epochMicroseconds();
const std::string kS = "[2024-05-01 09:30:05 UTC] ";
// Only the analog log stamps its lines with milliseconds; the other files compared here stop at
// seconds.
const std::string kMs = "[2024-05-01 09:30:05.123 UTC] ";

class SpecialLogsTest : public ::testing::Test {
 protected:
  void SetUp() override { LogFileOutput::SetStdoutEcho(false); }
  // Closes before the echo comes back, so lines still being drained do not reach the test output.
  void TearDown() override {
    CloseAll();
    LogFileOutput::SetStdoutEcho(true);
  }
  // The loggers let go of the old directory before it is replaced. The explicit reset matters: a
  // plain assignment would build the new root while the old one still existed. Init comes last
  // because the settings must be in place by then.
  void Start(const std::vector<std::pair<std::string, std::string>>& settings) {
    CloseAll();
    env_.reset();
    env_ = std::make_unique<LogTestRoot>(settings);
    LoggerLog::Init();
    LoggerAnalogLog::Init();
    OutputScheduleLog::Init();
    RawDataLog::Init();
    ErrorRateLog::Init();
  }
  // Closing drains every file, so the tests read them without waiting for a timer.
  static void CloseAll() {
    LoggerAnalogLog::Close();
    OutputScheduleLog::Close();
    RawDataLog::Close();
    ErrorRateLog::Close();
    LoggerLog::Close();
  }
  // A file that does not exist reads as "", the same as an empty one.
  std::string Read(const std::string& name) const {
    return LogTestRoot::Read(env_->LogDir() + "/" + name);
  }

  ScopedClock clock_{std::make_shared<ManualClock>(kWhen)};
  std::unique_ptr<LogTestRoot> env_;
};

TEST_F(SpecialLogsTest, RawDataDirectionsFollowTheSetting) {
  const unsigned char frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xc4, 0x0b};
  const std::string in = kS + "[I] [label] [IN] [010300000002c40b]\n";
  const std::string out = kS + "[I] [label] [OUT] [010300000002c40b]\n";
  struct Case {
    std::string setting;
    std::string expected;
  } cases[] = {{"0", ""}, {"1", in}, {"2", out}, {"3", out + in}};
  // The setting works as two bits, 1 for incoming and 2 for outgoing frames. With 3 the OUT line
  // comes first because Out is called first.
  for (const auto& c : cases) {
    SCOPED_TRACE("EnableRawDataLog " + c.setting);
    Start({{"EnableRawDataLog", c.setting}});
    RawDataLog::Out("label", frame, sizeof(frame));
    RawDataLog::In("label", frame, sizeof(frame));
    CloseAll();
    EXPECT_EQ(Read("RawData.log"), c.expected);
    // Read cannot tell a missing file from an empty one, so this checks that setting 0 creates
    // none.
    EXPECT_EQ(fs::exists(env_->LogDir() + "/RawData.log"), !c.expected.empty());
  }
}

TEST_F(SpecialLogsTest, RawDataOfAnEmptyFrame) {
  Start({{"EnableRawDataLog", "3"}});
  // A null frame with length 0 or -1 still gives a line, with empty brackets.
  RawDataLog::In("dev", nullptr, 0);
  RawDataLog::Out("dev", nullptr, -1);
  CloseAll();
  EXPECT_EQ(Read("RawData.log"), kS + "[I] [dev] [IN] []\n" + kS + "[I] [dev] [OUT] []\n");
}

TEST_F(SpecialLogsTest, ErrorRateLinesCarrySixDecimals) {
  Start({});
  // These rates are exact in binary, so their six decimals involve no rounding.
  ErrorRateLog::Write("0101", 0.25f, 0.0f);
  ErrorRateLog::Write("0102", 0.5f, 1.0f);
  CloseAll();
  EXPECT_EQ(Read("ErrorRate.log"),
            kS + "[I] PhId:[0101] ErrRate:[0.250000] SystemErrRate:[0.000000]\n" + kS +
                "[I] PhId:[0102] ErrRate:[0.500000] SystemErrRate:[1.000000]\n");
}

TEST_F(SpecialLogsTest, AnalogAndScheduleLogsTakeLogLevelUnchanged) {
  struct Case {
    std::string logLevel;
    std::string letters;  // the levels both files keep, of V D I E
    // The main logger treats LogLevel differently: at 2 and 7 it drops even an E line, while the
    // two files here keep theirs. For them 7 and -1 act like level 1.
    bool loggerLogEmpty;
  } cases[] = {
      {"0", "VDIE", false}, {"1", "DIE", false},  {"2", "IE", true},
      {"7", "DIE", true},   {"-1", "DIE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("LogLevel " + c.logLevel);
    Start({{"LogLevel", c.logLevel}});
    // Calls run from V up to E, the order of the letters, so the expected text can be built by
    // walking them.
    for (auto* log :
         {&LoggerAnalogLog::V, &LoggerAnalogLog::D, &LoggerAnalogLog::I, &LoggerAnalogLog::E}) {
      log("Ana", "x");
    }
    for (auto* log : {&OutputScheduleLog::V, &OutputScheduleLog::D, &OutputScheduleLog::I,
                      &OutputScheduleLog::E}) {
      log("OcSch", "y");
    }
    LoggerLog::E("T", "main");
    CloseAll();
    std::string analog;
    std::string schedule;
    for (char letter : c.letters) {
      analog += kMs + "[" + letter + "] Ana x\n";
      schedule += kS + "[" + letter + "] OcSch y\n";
    }
    EXPECT_EQ(Read("LoggerAnalog.log"), analog);
    EXPECT_EQ(Read("OutputScheduleLog/OutputSchedule_velkd.log"), schedule);
    EXPECT_EQ(Read("Logger.log").empty(), c.loggerLogEmpty);
  }
}

TEST_F(SpecialLogsTest, RunTimeLevelAndPathAndCallsAfterClose) {
  Start({});
  EXPECT_EQ(LoggerAnalogLog::GetLogFilePath(), env_->LogDir() + "/LoggerAnalog.log");
  // Level 4 changes the running loggers without another Init: W is dropped and E stays.
  LoggerAnalogLog::SetLogLevel(4);
  OutputScheduleLog::SetLogLevel(4);
  LoggerAnalogLog::W("Ana", "dropped");
  LoggerAnalogLog::E("Ana", "kept");
  OutputScheduleLog::W("OcSch", "dropped");
  CloseAll();
  EXPECT_EQ(Read("LoggerAnalog.log"), kMs + "[E] Ana kept\n");
  EXPECT_EQ(Read("OutputScheduleLog/OutputSchedule_velkd.log"), "");
  EXPECT_EQ(LoggerAnalogLog::GetLogFilePath(), "");
  // After Close every call does nothing.
  LoggerAnalogLog::E("Ana", "late");
  ErrorRateLog::Write("0101", 1.0f, 1.0f);
  RawDataLog::In("late", nullptr, 0);
  LoggerAnalogLog::Flush();
  // The late E line must not reopen or extend the closed file.
  EXPECT_EQ(Read("LoggerAnalog.log"), kMs + "[E] Ana kept\n");
  EXPECT_EQ(Read("ErrorRate.log"), "");
}

}  // namespace
}  // namespace velk
