/*
 * Sends file transfer commands through the executor as XML requests and checks both the reply and
 * the script call that results. A recording process runner stands in for the real one, so the
 * tests read the argument list and standard input instead of transferring anything. Local paths
 * lie below a temporary root: requests and replies carry them without that root, the script
 * arguments with it. The recorded calls belong to the fixture, so a test that expects no call has
 * to look before a successful transfer or clear them first. The path character check is also
 * tested on its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/FileTransferCommands.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "support/LogTestRoot.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::CommandReply;
using test::CommandRequestText;

// Serves both as the configured script path and as the key under which the runner is given a
// result, so the two must stay the same.
const char kScript[] = "/usr/local/bin/sftp_operation.sh";
using namespace test::system_paths;

class FileTransferCommandsTest : public ::testing::Test {
 protected:
  // The account is set while the root is built, before any command can read it. The distinct
  // values can be recognised again in the recorded script call.
  FileTransferCommandsTest()
      : root_({{"SFTPOperationScriptPath", kScript},
               {"SFTPServerURL", "sftp.example"},
               {"SFTPUserName", "maint"},
               {"SFTPPass", "secret"}}) {}

  const test::TempRoot& Root() const { return root_.root(); }

  CommandReply Run(const std::string& command, const std::vector<std::string>& parameters) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(CommandRequestText("8", command, parameters)));
  }

  // Clears the earlier calls first, so the empty list at the end proves that this request was
  // refused before the script was started.
  void ExpectRejected(const std::string& command, const std::vector<std::string>& parameters,
                      const std::string& message) {
    runner_->Clear();
    const CommandReply reply = Run(command, parameters);
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, "400");
    EXPECT_EQ(reply.message, message);
    EXPECT_TRUE(runner_->Calls().empty());
  }

  test::LogTestRoot root_;
  // Has to be declared before scoped_runner_, which takes it in its initializer.
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped_runner_{runner_};
};

TEST_F(FileTransferCommandsTest, SaveFileRejectsPathsWithoutRunningTheScript) {
  // The file and the link really exist, so the last case resolves to a settings file through an
  // otherwise ordinary /tmp path. The /tmp directory is made first because create_symlink does not
  // create parents.
  Root().WriteFile(std::string(kSettingsDir) + "/LoggerSetting.xml", "<LoggerSetting/>");
  fs::create_directories(Root() / "/tmp");
  fs::create_symlink(Root() / kSettingsDir, Root() / "/tmp/settings-link");
  const std::vector<std::vector<std::string>> cases = {
      {"/remote/a"},
      {"/remote/a", ""},
      {"", "/tmp/a"},
      {"/remote/a", "/tmp/a;b"},
      {"/remote/a", "a;b"},
      {"/remote/a", "/tmp/../etc/passwd"},
      {"/remote/a", "/tmp/a b"},
      {"/remote/a", "/tmp/a'b"},
      {"/remote/a\"b", "/tmp/a"},
      {"/remote/../a", "/tmp/a"},
      // Local paths are absolute.
      {"/remote/a", "tmp/a"},
      // The settings directories hold the SFTP account and the programs the daemon runs.
      {"/remote/a", std::string(kSettingsDir) + "/LoggerSetting.xml"},
      {"/remote/a", "//usr/local/etc/kestahome/./SettingsXML/other.xml"},
      {"/remote/a", std::string(kSettingsDir)},
      {"/remote/a", "/var/local/kestahome/SettingXML/LoggerSettingCustom.xml"},
      // Nor through a link.
      {"/remote/a", "/tmp/settings-link/LoggerSetting.xml"},
  };
  for (const auto& parameters : cases) {
    const std::string src = parameters[0];
    // A missing second parameter is reported like an empty one, as "[]", so the first two cases
    // expect the same message.
    const std::string dest = parameters.size() > 1 ? parameters[1] : "";
    SCOPED_TRACE(src + " -> " + dest);
    ExpectRejected("SaveFile", parameters, "Request parameter error. [" + src + "] [" + dest + "]");
  }
}

TEST_F(FileTransferCommandsTest, SaveFileRunsTheScriptWithThePasswordOnStandardInput) {
  ScopedLogCapture capture;
  CommandReply reply = Run("SaveFile", {"/remote/dir/a.csv", "/tmp/in/a.csv"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_detail);
  EXPECT_FALSE(reply.has_response_data);
  auto calls = runner_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // A download passes "get", then the remote path, then the local one with the test root in front.
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{kScript, "sftp.example", "maint", "get", "/remote/dir/a.csv",
                                      Root() / "/tmp/in/a.csv"}));
  // The password arrives as one line on standard input and is absent from the argument list
  // compared above.
  ASSERT_TRUE(calls[0].stdin_text.has_value());
  EXPECT_EQ(*calls[0].stdin_text, "secret\n");

  // A script status other than 0 turns into code 500. The message repeats the paths as requested,
  // without the test root.
  runner_->SetResult(kScript, 1);
  reply = Run("SaveFile", {"/remote/dir/a.csv", "/tmp/in/a.csv"});
  EXPECT_EQ(reply.code, "500");
  EXPECT_EQ(reply.message, "download failed src:[/remote/dir/a.csv] dest:[/tmp/in/a.csv]");
  // The capture has been open since the start of the test, so this covers the log of the
  // successful and of the failed transfer.
  EXPECT_FALSE(capture->ContainsText("secret"));
}

TEST_F(FileTransferCommandsTest, UploadFileRejectsTheSettingsFileUnderAnyName) {
  const std::string settings = std::string(kSettingsDir) + "/LoggerSetting.xml";
  const std::string real = Root().WriteFile(settings, "<LoggerSetting/>");
  Root().WriteFile("/var/local/kestahome/SettingXML/LoggerSettingCustom.xml", "<x/>");
  fs::create_directories(Root() / "/tmp");
  fs::create_symlink(real, Root() / "/tmp/soft");
  // A symbolic link can be resolved to the settings path, but a hard link is an equal name for the
  // same file and resolves to itself. Comparing path text would let this one through.
  ASSERT_EQ(::link(real.c_str(), (Root() / "/tmp/hard").c_str()), 0);
  for (const std::string& src :
       {settings, std::string("/usr/local/etc/kestahome//SettingsXML/./LoggerSetting.xml"),
        std::string("/var/local/kestahome/SettingXML/LoggerSettingCustom.xml"),
        std::string("/tmp/soft"), std::string("/tmp/hard")}) {
    SCOPED_TRACE(src);
    ExpectRejected("UploadFile", {src, "/remote/x"},
                   "Request parameter error. [" + src + "] [/remote/x]");
  }
  ExpectRejected("UploadFile", {"/tmp/a"}, "Request parameter error. [/tmp/a] []");
  ExpectRejected("UploadFile", {"/tmp/a", "/remote/$(x)"},
                 "Request parameter error. [/tmp/a] [/remote/$(x)]");
}

TEST_F(FileTransferCommandsTest, UploadFileAnswersTheFileNameOnly) {
  CommandReply reply = Run("UploadFile", {"/tmp/none.txt", "/remote/none.txt"});
  // The path is acceptable but nothing exists there, which has its own code 701 and also ends
  // before the script is run.
  EXPECT_EQ(reply.code, "701");
  EXPECT_EQ(reply.message, "[/tmp/none.txt] is not exist.");
  EXPECT_TRUE(runner_->Calls().empty());

  Root().WriteFile("/var/data/report.csv", "1,2\n");
  reply = Run("UploadFile", {"/var/data/report.csv", "/remote/up/report.csv"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=report.csv"}));
  auto calls = runner_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // An upload passes "put" with the local path first and the remote one second, the reverse of a
  // download.
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{kScript, "sftp.example", "maint", "put",
                                      Root() / "/var/data/report.csv", "/remote/up/report.csv"}));

  runner_->SetResult(kScript, 3);
  reply = Run("UploadFile", {"/var/data/report.csv", "/remote/up/report.csv"});
  EXPECT_EQ(reply.code, "500");
  EXPECT_EQ(reply.message,
            "uplaod failed. src:[/var/data/report.csv] dest:[/remote/up/report.csv]");
}

TEST_F(FileTransferCommandsTest, UploadNormalLogSendsLoggerLog) {
  // The echo switch and the logger outlast this test, so both are put back near its end. The log
  // must be open for the command to have a file to send.
  LogFileOutput::SetStdoutEcho(false);
  LoggerLog::Init();
  LoggerLog::I("Test", "line");
  LoggerLog::Flush();
  const std::string real = LoggerLog::GetLogFilePath();
  // Cuts the test root off the front, because the replies name the log by its path below the root.
  const std::string shown = real.substr(Root().path().size());
  // Waits for the file to appear on disk, as an upload needs an existing source.
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return FileUtil::Exists(real); }));

  ExpectRejected("UploadNormalLog", {}, "Request parameter error. [" + shown + "] []");
  ExpectRejected("UploadNormalLog", {"/remote/a b"},
                 "Request parameter error. [" + shown + "] [/remote/a b]");

  CommandReply reply = Run("UploadNormalLog", {"/remote/logs/Logger.log"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=Logger.log"}));
  auto calls = runner_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{kScript, "sftp.example", "maint", "put", real,
                                                     "/remote/logs/Logger.log"}));
  runner_->SetResult(kScript, 1);
  reply = Run("UploadNormalLog", {"/remote/logs/Logger.log"});
  EXPECT_EQ(reply.code, "500");
  EXPECT_EQ(reply.message, "uplaod failed. src:[" + shown + "] dest:[/remote/logs/Logger.log]");
  LoggerLog::Close();
  LogFileOutput::SetStdoutEcho(true);

  // Without the log file output there is no source.
  runner_->Clear();
  // LoggerLog is closed by now, so the source path is empty and shows as the first "[]" of the
  // message.
  reply = Run("UploadNormalLog", {"/remote/logs/Logger.log"});
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message, "Request parameter error. [] [/remote/logs/Logger.log]");
}

TEST(TransferPathCheckTest, AcceptedCharacters) {
  // "..." is an ordinary name and passes, while ".." as a path component does not. The relative
  // "a" passes here too; that SaveFile wants an absolute local path is a separate check.
  for (const char* good : {"/a/b.c", "a", "/A-Z_0.9/x", "/a/.../b", "-x"}) {
    EXPECT_TRUE(TransferPathCheck::IsAcceptedPath(good)) << good;
  }
  for (const char* bad : {"", "/a/../b", "..", "/a b", "/a;b", "/a|b", "/a`b`", "/a\nb", "/é",
                          "/a\\b", "/a*", "~/x"}) {
    EXPECT_FALSE(TransferPathCheck::IsAcceptedPath(bad)) << bad;
  }
}

}  // namespace
}  // namespace velk
