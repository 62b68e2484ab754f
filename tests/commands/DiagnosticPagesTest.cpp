// The diagnostic pages as the routes give them: log files, log level, tuning settings, the flush
// (also against velkocd-sim), the reset to the default plant settings and the output-schedule
// log file list.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/LoggerServer.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/ProcessRunner.h"
#include "outputcontrol/OutputControlAccessRequest.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/OcdSimulator.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Expected opening of the log pages. When the log file does not exist the page is this tag alone;
// with lines it also ends in a newline and a closing pre tag, so the tests add that part
// themselves.
const char kLogPageStart[] = "<pre style=\"word-wrap: break-word; white-space: pre-wrap;\">";

// Reads the value held by the settings manager, while SettingsFile() reads the XML on disk.
// Checking both shows a change that reached one and missed the other.
std::string Setting(const std::string& key) {
  return LoggerSettingXmlManager::GetInstance()->GetValue(key);
}
std::string SettingsFile() {
  return test::LogTestRoot::Read(FileUtil::GetInstance()->GetLoggerSettingPath());
}
// Creates the parent directories first because ofstream does not. The stream is a temporary that
// closes at the end of its statement, so the text is on disk before the next page is requested. An
// existing file is replaced.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class DiagnosticPagesTest : public ::testing::Test {
 protected:
  // The system settings manager is shared by the whole process. Resetting it on both sides keeps
  // the plant loaded by the reset test out of the other tests, whatever order they run in.
  void SetUp() override { SystemSettingXmlManager::ResetForTest(); }
  void TearDown() override { SystemSettingXmlManager::ResetForTest(); }

  test::LogTestRoot root_;
  // Must stay declared before scoped_runner_, which is constructed from it; members are built in
  // declaration order and destroyed in reverse.
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped_runner_{runner_};
};

// The cases share one stored level and depend on their order: a refused target must leave what the
// last accepted one stored. After ChangeLogLevel3, the targets ending in 5 and X still expect 3,
// and ChangeLogLevel10 stores 0 because the final character alone counts.
TEST_F(DiagnosticPagesTest, LogLevelTakesTheLastDigitFromZeroToFour) {
  struct Case {
    std::string target;
    std::string page;
    std::string stored;
  } cases[] = {
      {"/ChangeLogLevel3", "SUCCESS", "3"},        {"/ChangeLogLevel5", "FAILURE", "3"},
      {"/ChangeLogLevelX", "FAILURE", "3"},        {"/ChangeLogLevel/4", "SUCCESS", "4"},
      {"/ChangeLogLevel10", "SUCCESS", "0"},       {"/ChangeLogLevel14", "SUCCESS", "4"},
      {"/ChangeLogLevel", "Unknown Request", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(MyHttpRequestHandler::GetPage(c.target), c.page);
    EXPECT_EQ(Setting("LogLevel"), c.stored);
  }
  // The last accepted case, ChangeLogLevel14, stored 4, and the same level must have been written
  // to the file.
  EXPECT_NE(SettingsFile().find("<LogLevel>4</LogLevel>"), std::string::npos);
}

TEST_F(DiagnosticPagesTest, OnlyPlainTuningSettingsChange) {
  // The value is the whole rest of the target after the key, so its own slash survives and "a/b"
  // is stored unsplit.
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/ChangeLoggerSetting/SummaryGroup/a/b"), "SUCCESS");
  EXPECT_EQ(Setting("SummaryGroup"), "a/b");
  EXPECT_NE(SettingsFile().find("<SummaryGroup>a/b</SummaryGroup>"), std::string::npos);

  // Taken after the accepted change, so that the comparison at the end covers the refused targets
  // and nothing else.
  const std::string before = SettingsFile();
  // The refusals cover the transfer account, the socket and script paths, an unknown key, an empty
  // or missing value, an empty key and a route name with an extra letter.
  const char* refused[] = {
      "/ChangeLoggerSetting/SFTPPass/secret",
      "/ChangeLoggerSetting/SFTPServerURL/elsewhere.example",
      "/ChangeLoggerSetting/SFTPUserName/someone",
      "/ChangeLoggerSetting/ComSocketPath/tmp/x",
      "/ChangeLoggerSetting/PostCloudCooperationScriptPath/bin/sh",
      "/ChangeLoggerSetting/NoSuchKey/1",
      "/ChangeLoggerSetting/SummaryGroup/",
      "/ChangeLoggerSetting/SummaryGroup",
      "/ChangeLoggerSetting//x",
      "/ChangeLoggerSettingX/SummaryGroup/x",
      "/ChangeLoggerSetting",
  };
  for (const char* target : refused) {
    SCOPED_TRACE(target);
    EXPECT_EQ(MyHttpRequestHandler::GetPage(target), "FAILURE");
  }
  EXPECT_EQ(SettingsFile(), before);
  // The file comparison cannot see a change made in memory alone, so one refused key is also read
  // back through the manager.
  EXPECT_EQ(Setting("SFTPServerURL"), "sftpserver.local");
}

TEST_F(DiagnosticPagesTest, SettingsTableEscapesValuesAndMasksThePassword) {
  // Stored through the manager because the route refuses this key. The angle brackets make the raw
  // and the escaped form differ, so that both can be searched for below.
  ASSERT_TRUE(LoggerSettingXmlManager::GetInstance()->SetValue("SFTPPass", "pa<ss>word"));
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/ChangeLoggerSetting/SummaryGroup/<b>\"q\""), "SUCCESS");
  const std::string page = MyHttpRequestHandler::GetPage("/GetLoggerSettings");
  // With a start position of 0, rfind can match nowhere but at the beginning, which makes this a
  // "starts with" check.
  EXPECT_EQ(page.rfind("<!DOCTYPE html><title>LoggerSetting</title><table border=\"1\" "
                       "cellspacing=\"0\" cellpadding=\"5\">",
                       0),
            0u)
      << page;
  EXPECT_NE(page.find("<tr><td>SummaryGroup</td><td>&lt;b&gt;&quot;q&quot;</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td>SFTPPass</td><td>********</td></tr>"), std::string::npos);
  EXPECT_EQ(page.find("pa<ss>word"), std::string::npos);
  // A page that escaped the password instead of masking it would pass the raw search above, so the
  // escaped form is looked for as well.
  EXPECT_EQ(page.find("pa&lt;ss&gt;word"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 8), "</table>");
}

TEST_F(DiagnosticPagesTest, LogPageLeavesOutFlushNoticesAndEscapesLines) {
  const std::string path = FileUtil::GetInstance()->GetLoggerLogPath();
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/GetLog"), kLogPageStart);
  // Lines containing "INFO] FLUSH" are dropped, wherever the text stands in the line. "[x INFO
  // FLUSH] kept" has its bracket elsewhere and stays. The last line has no newline here, yet the
  // page shows it with one.
  WriteFile(path,
            "[2024 INFO] FLUSH\nline <b>one</b> & more\n[x INFO FLUSH] kept\n"
            "a INFO] FLUSH b\nlast");
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/GetLog"),
            std::string(kLogPageStart) +
                "line &lt;b&gt;one&lt;/b&gt; &amp; more\n[x INFO FLUSH] kept\nlast\n</pre>");
  // A rotation is shown when asked for by number.
  WriteFile(path + ".2", "old\n");
  EXPECT_EQ(MyHttpRequestHandler::GetLogFileHtml("/GetLog", path, 2),
            std::string(kLogPageStart) + "old\n</pre>");

  WriteFile(FileUtil::GetInstance()->GetOutputScheduleLogPath(), "rate 50 <ok>\n");
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/GetOutputScheduleLog"),
            std::string(kLogPageStart) + "rate 50 &lt;ok&gt;\n</pre>");
  // The route takes no rotation number, which is why the rotated file above is read by calling
  // GetLogFileHtml() directly.
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/GetLog/1"), "Unknown Request");
}

TEST_F(DiagnosticPagesTest, FileListCopiesRegularFilesOnly) {
  const std::string dir = FileUtil::GetInstance()->GetOutputScheduleLogDir();
  const std::string copies = FileUtil::GetInstance()->GetTmpLogDir();
  WriteFile(dir + "/OutputSchedule_velkd.log", "a\n");
  WriteFile(dir + "/OutputSchedule_velkd.log.1", "b\n");
  WriteFile(root_.root().path() + "/etc/secret", "s\n");
  // The link leads to a file outside the log directory. If the listing followed it, that file's
  // content would end up among the copies.
  fs::create_symlink(root_.root().path() + "/etc/secret", dir + "/link.log");
  fs::create_directories(dir + "/sub");
  // Left over from an earlier listing. It must be gone afterwards, as the final list of names has
  // room for the two log files alone.
  WriteFile(copies + "/stale.log", "old\n");

  const std::string page = MyHttpRequestHandler::GetPage("/GetOutputControlFileList");
  EXPECT_EQ(page.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><table border=\"1\" "
                       "cellspacing=\"0\" cellpadding=\"5\"><tr><th>file path</th><th>time "
                       "stamp</th></tr>",
                       0),
            0u)
      << page;
  EXPECT_NE(page.find("<tr><td>/tmp/velklogger/log/OutputSchedule_velkd.log</td><td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td>/tmp/velklogger/log/OutputSchedule_velkd.log.1</td><td>"),
            std::string::npos);
  EXPECT_NE(page.find(" GMT</td></tr>"), std::string::npos) << page;
  EXPECT_EQ(page.find("link.log"), std::string::npos);
  // This searches the whole page, so neither its fixed text nor a listed file name may contain
  // "sub".
  EXPECT_EQ(page.find("sub"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 8), "</table>");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(copies)) {
    // symlink_status looks at the entry itself. A plain status call would follow a link and accept
    // it as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << entry.path();
    names.push_back(entry.path().filename().string());
  }
  // The order in which directory_iterator returns entries is unspecified, so the names are sorted
  // before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"OutputSchedule_velkd.log", "OutputSchedule_velkd.log.1"}));
  EXPECT_EQ(test::LogTestRoot::Read(copies + "/OutputSchedule_velkd.log.1"), "b\n");
}

TEST_F(DiagnosticPagesTest, FlushAsksTheOutputControlDaemonAndAlwaysSucceeds) {
  // Without a daemon.
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/FlushLog"), "Log flush success.");
  // The skip comes after the check without a daemon, so that part runs even where the simulator is
  // not built.
  if (test::OcdSimulator::BinaryPath().empty()) GTEST_SKIP() << "velkocd-sim is not built";
  const std::string socket = OutputControlAccessRequest::GetSocketPath();
  // The socket's directory has to exist before the simulator starts listening there.
  fs::create_directories(fs::path(socket).parent_path());
  const std::string record = root_.root().path() + "/record.txt";
  const std::string script = root_.root().path() + "/sim.script";
  // The 8 in the script is the same number that is expected at byte 4 of the recorded request
  // below.
  std::ofstream(script) << "reply 8 result=0\n";
  test::OcdSimulator sim(socket, {"--script", script, "--record", record});
  ASSERT_TRUE(sim.Start()) << sim.Output();
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/FlushLog"), "Log flush success.");
  const auto requests = test::OcdSimulator::RecordedRequests(record);
  ASSERT_EQ(requests.size(), 1u);
  // Stops the test on a short record, before byte 4 is read out of range.
  ASSERT_GE(requests[0].size(), 8u);
  EXPECT_EQ(requests[0][4], 8);
  EXPECT_TRUE(sim.Stop()) << sim.Output();
}

TEST_F(DiagnosticPagesTest, ResetAppliesTheDefaultSettings) {
  // Asked before any settings file is written: without default settings the reset answers with
  // plain text instead of a command reply.
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/ResetLogger"), "Default SystemSetting.xml not found.");
  const std::string live = FileUtil::GetInstance()->GetSystemSettingPath();
  WriteFile(live,
            "<logger loggerId=\"L-1\" plantId=\"P-1\"><general><loggerIp>10.0.0.1</loggerIp>"
            "</general></logger>");
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  WriteFile(FileUtil::GetInstance()->GetDefaultSystemSettingPath(),
            "<logger loggerId=\"\" plantId=\"\"><general><loggerIp>192.168.0.10</loggerIp>"
            "<cloudCooperation>0</cloudCooperation></general></logger>");
  const std::string page = MyHttpRequestHandler::GetPage("/ResetLogger");
  const test::CommandReply reply = test::CommandReply::Parse(page);
  EXPECT_EQ(reply.status, "SUCCESS") << page;
  EXPECT_FALSE(reply.has_detail);
  // The live file itself must now carry the default address, which shows that the reset was saved
  // to disk.
  EXPECT_NE(test::LogTestRoot::Read(live).find("<loggerIp>192.168.0.10</loggerIp>"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(FileUtil::GetInstance()->GetEditEndCheckPath()));
}

}  // namespace
}  // namespace velk
