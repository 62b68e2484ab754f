// The settings editing, apply, read-out and restore commands and the diagnostic pages of the
// real velkd, posted with curl to its local HTTP port on a copy of the sample plant. The
// time-zone tool and the post-cloud-cooperation script are fakes under the root that note their
// calls; the cloud is mosquitto with the cloud responder, the output-control daemon velkocd-sim.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "core/ProcessRunner.h"
#include "support/MqttPeers.h"
#include "support/SampleDaemonTest.h"
#include "support/SamplePlant.h"
#include "support/SystemPlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

using test::CommandReply;
using test::ReadText;
using test::WriteText;
namespace paths = test::system_paths;

// These are paths as the daemon knows them; the tests pass them through Path() to reach the files
// under the plant's root.
const char kLive[] = "/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml";
const char kBackup[] = "/usr/local/etc/kestahome/SettingsXML/SystemSetting_BackUp.xml";
// Written by a successful restore; the live file stays as it was until an edit end applies a tree.
const char kRestore[] = "/usr/local/etc/kestahome/SettingsXML/SystemSetting_restore.xml";
const char kLoggerSetting[] = "/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml";
// Its presence tells an edit end that applied a tree from one that merely closed the edit.
const char kEditEnd[] = "/mnt/system/edit_end_check/velkl";
const char kWatchdogStop[] = "/tmp/watchdog_stop";
// Its presence shows that an edit end ran the cloud steps.
const char kCloudState[] = "/mnt/system/become_cloud_cooperation/state";
const char kPostScript[] = "/usr/local/tovscripts/device_linkage.sh";

// SetUp prepares the files but doesn't start the daemon. Each test calls Start or StartConnected
// itself, after adding whatever files the daemon should find at startup.
class SettingsCommandSystemTest : public test::SampleDaemonTest {
 protected:
  SettingsCommandSystemTest() : SampleDaemonTest("settingscmd") {}

  void SetUp() override {
    // The base class goes first, because the paths below depend on the root it prepares.
    SampleDaemonTest::SetUp();
    // The fakes note each call in a file of the root.
    WriteText(Path("/usr/bin/timedatectl"),
              "#!/bin/sh\necho \"$@\" >> " + Path("/timedatectl.calls") + "\n", true);
    WriteText(Path(kPostScript), "#!/bin/sh\necho run >> " + Path("/post.calls") + "\n", true);
    // The two zones the tests put into their trees. The content is just the four-byte signature
    // that opens a compiled time-zone file.
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin"}) {
      WriteText(Path(std::string("/usr/share/zoneinfo/") + zone), "TZif");
    }
  }

  // The daemon ends first, while the broker, the responder and the output-control simulator are
  // still there for it. daemon_ and ocd_ are null when a test didn't get as far as creating them
  // or doesn't use them.
  void TearDown() override {
    if (daemon_) daemon_->Terminate(kDaemonStopTimeout);
    daemon_.reset();
    responder_.Stop();
    broker_.Stop();
    if (ocd_) ocd_->Stop();
    SampleDaemonTest::TearDown();
  }

  // velkd on the sample as it is (cloud off: state 2).
  void Start() {
    // An ASSERT in a called function leaves that function alone; this wrapper makes the failure
    // end Start as well.
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ASSERT_TRUE(daemon_->WaitFor(paths::kStartServerLine, paths::kStartTimeout))
        << daemon_->Output();
  }

  // The broker, the responder with `replies`, and velkd connected to them (state 4).
  void StartConnected(const std::vector<std::string>& replies) {
    // Brings the peers up in the order they depend on each other: the broker supplies the URL, the
    // responder connects to it, and the daemon starts last with that URL in its settings. An entry
    // such as "ReceiveConfig=FAILURE" sets the answer to one command, and "*=SUCCESS" covers the
    // rest.
    ASSERT_NE(test::MosquittoPath(), nullptr) << "mosquitto is not installed";
    ASSERT_TRUE(broker_.Start(root_));
    url_ = broker_.Url("velk/cloud");
    ASSERT_TRUE(responder_.Start(url_, root_ + "/cloud", replies));
    // Relies on the sample having an empty serverUrl element; with any other content nothing would
    // be replaced.
    WriteText(Path(kLive), test::ReplaceAll(ReadText(Path(kLive)), "<serverUrl></serverUrl>",
                                            "<serverUrl>" + url_ + "</serverUrl>"));
    const std::string conf = Path(std::string(paths::kSettingsDir) + "/mqttif.conf");
    WriteText(conf, "replyTimeoutMs=10000\nconnectTimeoutMs=3000\n");
    ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
  }

  // Returns the raw reply. The command and requestData are inserted as they are, so callers supply
  // well-formed markup. The request id is fixed at 60, which lets two replies be compared as whole
  // texts.
  std::string PostText(const std::string& command, const std::string& requestData = "") {
    const std::string body = root_ + "/curl.request";
    WriteText(body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"60\">"
              "<command>" +
                  command + "</command>" + requestData + "</commandRequest>\n");
    // Sending the body from a file keeps its line breaks and allows a request of over a megabyte,
    // which would not fit in a single command-line argument.
    return Curl({"--data-binary", "@" + body, "http://127.0.0.1:" + std::to_string(port_) + "/"});
  }
  CommandReply Post(const std::string& command, const std::string& requestData = "") {
    return CommandReply::Parse(PostText(command, requestData));
  }
  // A page; the target is sent exactly as given.
  std::string Get(const std::string& target) {
    // Without these options curl would tidy dot segments and build the request line from the URL;
    // this way a target like "/ChangeLoggerSetting/SummaryGroup/<b>" arrives unencoded.
    return Curl(
        {"--path-as-is", "--request-target", target, "http://127.0.0.1:" + std::to_string(port_)});
  }
  // Takes the arguments by value because it puts the common ones in front. The exit status isn't
  // looked at, so a failed call shows up as missing or unexpected text in the caller's checks.
  std::string Curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/curl", "-s", "--max-time", "40"});
    ProcessRunner::Options options;
    options.capture_output = true;
    return ForkExecProcessRunner().Run(args, options).output;
  }

  // The live logger tree of the sample, its time zone and its logger address replaced, and
  // cloud cooperation as `cloud` says.
  std::string Tree(const std::string& zone, const std::string& ip, bool cloud = false) {
    // Starts from the live file as it is now, so a tree built after an edit carries that edit's
    // other values.
    std::string text = ReadText(Path(kLive));
    // Drops the XML declaration, since the tree is embedded in a request. The first "<logger" must
    // be the root element, although "<loggerIp>" begins the same way.
    text = text.substr(text.find("<logger"));
    // The zone and the address serve as regex replacement formats, in which "$" has a special
    // meaning, so they must not contain one.
    text = std::regex_replace(text, std::regex("<timezone>[^<]*</timezone>"),
                              "<timezone>" + zone + "</timezone>");
    text = std::regex_replace(text, std::regex("<loggerIp>[^<]*</loggerIp>"),
                              "<loggerIp>" + ip + "</loggerIp>");
    // With `cloud` true the value is left alone, not set to 1: once a tree with cloud off has been
    // saved, passing true doesn't turn it on again.
    if (!cloud) {
      text = test::ReplaceAll(text, "<cloudCooperation>1</cloudCooperation>",
                              "<cloudCooperation>0</cloudCooperation>");
    }
    return "<requestData>" + text + "</requestData>";
  }
  bool Exists(const std::string& systemPath) const {
    return std::filesystem::exists(Path(systemPath));
  }

  // The broker and the responder run only in tests that call StartConnected, which also fills
  // url_.
  test::Broker broker_;
  test::Responder responder_;
  std::unique_ptr<test::OcdSimulator> ocd_;
  std::string url_;
};

// One daemon goes through the whole sequence, so each step depends on the state left by those
// before it: the edit flag, the live file and the list of time-zone calls.
TEST_F(SettingsCommandSystemTest, EditApplyAndReadOut) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Post("GetEditStateForLogger").records, std::vector<std::string>{"1=0"});
  // Starting an edit returns the live settings and turns the edit state from 0 to 1, which makes
  // the configuration commands below fail with 403.
  const std::string live = PostText("SettingEditStartForLogger");
  EXPECT_EQ(CommandReply::Parse(live).status, "SUCCESS") << live;
  EXPECT_NE(live.find("loggerId=\"SAMPLE-LOGGER-01\""), std::string::npos) << live;
  EXPECT_EQ(Post("GetEditStateForLogger").records, std::vector<std::string>{"1=1"});
  test::ExpectErrorReply(Post("StartConfig"), "403", "Logger editing.");
  test::ExpectErrorReply(Post("FinishConfig", Tree("Europe/Berlin", "10.1.1.1")), "403",
                         "Logger Editing.");

  // Without a tree the edit end just closes the edit: the state returns to 0 and no edit-end file
  // appears.
  test::ExpectBareReply(Post("SettingEditEndForLogger"), "SUCCESS");
  EXPECT_FALSE(Exists(kEditEnd));
  EXPECT_EQ(Post("GetEditStateForLogger").records, std::vector<std::string>{"1=0"});
  test::ExpectErrorReply(Post("ReceiveConfig"), "400",
                         "Receive SystemSetting.xml load failed. logger tag not found.");

  // A tree whose file would be too large to read back (each ">" is written as "&gt;") is
  // refused: the daemon never saves a live file it could not load again.
  const std::string old = ReadText(Path(kLive));
  // The request is about 1.1 MB, but with four characters written for each ">" the address alone
  // would take 4,400,000 bytes in the file.
  const std::string huge = Tree("Asia/Tokyo", std::string(1100000, '>'));
  // Both ways of applying a tree refuse it with the same message but different codes, 400 here and
  // 403 for ReceiveConfig, and the live file stays byte for byte the same.
  test::ExpectErrorReply(Post("SettingEditEndForLogger", huge), "400",
                         "Load SystemSetting.xml failed.");
  test::ExpectErrorReply(Post("ReceiveConfig", huge), "403", "Load SystemSetting.xml failed.");
  EXPECT_EQ(ReadText(Path(kLive)), old);

  // A tree with a new zone, cloud off.
  test::ExpectBareReply(Post("SettingEditEndForLogger", Tree("Europe/Berlin", "10.1.1.2")),
                        "SUCCESS");
  // The backup holds the live file as it was just before this edit, which is why `old` was read
  // earlier.
  EXPECT_EQ(ReadText(Path(kBackup)), old);
  EXPECT_NE(ReadText(Path(kLive)).find("<loggerIp>10.1.1.2</loggerIp>"), std::string::npos);
  EXPECT_TRUE(Exists(kWatchdogStop));
  EXPECT_TRUE(Exists(kEditEnd));
  // Comparing the whole file proves a single call. The "--" ends the tool's options, so a zone
  // name can't be taken for one.
  EXPECT_EQ(ReadText(Path("/timedatectl.calls")), "set-timezone -- Europe/Berlin\n");
  // The same zone again: the tool stays unused.
  test::ExpectBareReply(Post("SettingEditEndForLogger", Tree("Europe/Berlin", "10.1.1.3")),
                        "SUCCESS");
  EXPECT_EQ(ReadText(Path("/timedatectl.calls")), "set-timezone -- Europe/Berlin\n");

  // Not yet connected (state 2): the post-cloud-cooperation script runs.
  EXPECT_EQ(Post("GetLoggerStateForLogger").records, std::vector<std::string>{"1=2"});
  test::ExpectBareReply(Post("ReceiveConfig", Tree("Europe/Berlin", "10.1.1.4")), "SUCCESS");
  // Read as soon as the reply is in, so the script has to have finished before ReceiveConfig
  // answers.
  EXPECT_EQ(ReadText(Path("/post.calls")), "run\n");
  EXPECT_NE(ReadText(Path(kLive)).find("<loggerIp>10.1.1.4</loggerIp>"), std::string::npos);
  EXPECT_TRUE(
      daemon_->WaitFor("Post cloud cooperation script [" + std::string(kPostScript) + "] rt[0]",
                       paths::kStepTimeout));

  const std::string sent = PostText("SendConfig");
  EXPECT_EQ(CommandReply::Parse(sent).status, "SUCCESS");
  EXPECT_NE(sent.find("<loggerIp>10.1.1.4</loggerIp>"), std::string::npos) << sent;
  // The two commands give identical replies, down to the last byte.
  EXPECT_EQ(PostText("SendConfigReadForLogger"), sent);
  // Three empty parameters are refused before any cloud exchange could matter, and the logger
  // state stays at 2.
  test::ExpectErrorReply(
      Post("RestoreConfigForLogger",
           "<requestData><p x=\"1\"></p><p x=\"2\"></p><p x=\"3\"></p></requestData>"),
      "400", "Invalid request parameter");
  EXPECT_EQ(Post("GetLoggerStateForLogger").records, std::vector<std::string>{"1=2"});
  // Still running and answering.
  EXPECT_EQ(Post("GetEditStateForLogger").records, std::vector<std::string>{"1=0"});
}

TEST_F(SettingsCommandSystemTest, Pages) {
  // Plants a recognisable password so that the settings page can be checked for masking it.
  WriteText(Path(kLoggerSetting),
            test::ReplaceAll(ReadText(Path(kLoggerSetting)), "</LoggerSetting>",
                             "\t<SFTPPass>s3cr3t-pass</SFTPPass>\n</LoggerSetting>"));
  const std::string script = root_ + "/ocd.script";
  // The 8 is the value expected again below in the request the simulator records when the log is
  // flushed.
  WriteText(script, "reply 8 result=0\n");
  ocd_ = test::MakeOcdSimulator(root_, test::kOcdSocket,
                                {"--script", script, "--record", root_ + "/ocd.record"});
  ASSERT_TRUE(ocd_->Start()) << ocd_->Output();
  ASSERT_NO_FATAL_FAILURE(Start());

  // Levels 2, 3 and 4 are accepted here, with or without a slash before the digit; 5 and a letter
  // are refused.
  EXPECT_EQ(Get("/ChangeLogLevel3"), "SUCCESS\n");
  EXPECT_NE(ReadText(Path(kLoggerSetting)).find("<LogLevel>3</LogLevel>"), std::string::npos);
  EXPECT_EQ(Get("/ChangeLogLevel5"), "FAILURE\n");
  EXPECT_EQ(Get("/ChangeLogLevelX"), "FAILURE\n");
  EXPECT_EQ(Get("/ChangeLogLevel/4"), "SUCCESS\n");
  EXPECT_NE(ReadText(Path(kLoggerSetting)).find("<LogLevel>4</LogLevel>"), std::string::npos);
  EXPECT_EQ(Get("/ChangeLogLevel2"), "SUCCESS\n");

  // Everything after the key's slash is the value, so further slashes belong to it and "a/b" is
  // stored whole.
  EXPECT_EQ(Get("/ChangeLoggerSetting/SummaryGroup/a/b"), "SUCCESS\n");
  EXPECT_NE(ReadText(Path(kLoggerSetting)).find("<SummaryGroup>a/b</SummaryGroup>"),
            std::string::npos);
  // Snapshot for the refusals that follow: protected keys, an unknown key and an empty value must
  // leave the file untouched.
  const std::string before = ReadText(Path(kLoggerSetting));
  for (const char* target :
       {"/ChangeLoggerSetting/SFTPPass/x", "/ChangeLoggerSetting/SFTPServerURL/127.0.0.1",
        "/ChangeLoggerSetting/ComSocketPath/x", "/ChangeLoggerSetting/NoSuchKey/1",
        "/ChangeLoggerSetting/SummaryGroup/"}) {
    EXPECT_EQ(Get(target), "FAILURE\n") << target;
  }
  EXPECT_EQ(ReadText(Path(kLoggerSetting)), before);

  // Stored and logged markup shows as text.
  EXPECT_EQ(Get("/ChangeLoggerSetting/SummaryGroup/<b>"), "SUCCESS\n");
  const std::string settings = Get("/GetLoggerSettings");
  EXPECT_NE(settings.find("<tr><td>SummaryGroup</td><td>&lt;b&gt;</td></tr>"), std::string::npos)
      << settings;
  EXPECT_NE(settings.find("<tr><td>SFTPPass</td><td>********</td></tr>"), std::string::npos);
  // Searches the whole page, so the password may not turn up outside its own row either.
  EXPECT_EQ(settings.find("s3cr3t-pass"), std::string::npos);

  // The two lines differ by one bracket: the page leaves out a line with "INFO] FLUSH" and keeps
  // one with "INFO FLUSH". The temporary stream closes at the end of the statement, so both are in
  // the file before the page is asked for.
  std::ofstream(Path(std::string(paths::kLogDir) + "/Logger.log"), std::ios::app)
      << "[x] [I] marker INFO] FLUSH hidden\n[x] [I] marker INFO FLUSH shown\n";
  EXPECT_EQ(Get("/FlushLog"), "Log flush success.\n");
  std::string log;
  EXPECT_TRUE(test::PollUntil(
      [&] {
        // `log` keeps the last page fetched, and the checks after the wait work on that copy. The
        // awaited line is the daemon's own note of the earlier "<b>" request, with its markup
        // escaped.
        log = Get("/GetLog");
        return log.find("Get rq [/ChangeLoggerSetting/SummaryGroup/&lt;b&gt;]") !=
               std::string::npos;
      },
      paths::kStepTimeout))
      << log;
  // rfind with position 0 tests whether the page starts with this tag.
  EXPECT_EQ(log.rfind("<pre style=\"word-wrap: break-word; white-space: pre-wrap;\">", 0), 0u);
  EXPECT_EQ(log.find("INFO] FLUSH"), std::string::npos);
  EXPECT_NE(log.find("marker INFO FLUSH shown"), std::string::npos);
  EXPECT_EQ(log.find("<b>"), std::string::npos);
  const auto flushes = test::OcdSimulator::RecordedRequests(root_ + "/ocd.record");
  // Must be fatal, as the next line reads the first element.
  ASSERT_FALSE(flushes.empty());
  EXPECT_EQ(flushes[0][4], 8);

  WriteText(Path(std::string(paths::kLogDir) + "/OutputScheduleLog/OutputSchedule_velkd.log.1"),
            "rate\n");
  // Asking for the list also places the file under /tmp/velklogger/log, without its
  // OutputScheduleLog directory; the read below finds the same content at the listed path.
  const std::string list = Get("/GetOutputControlFileList");
  EXPECT_NE(list.find("<td>/tmp/velklogger/log/OutputSchedule_velkd.log.1</td>"), std::string::npos)
      << list;
  EXPECT_EQ(ReadText(Path("/tmp/velklogger/log/OutputSchedule_velkd.log.1")), "rate\n");
  // Has to come before the default file is written further down, since its absence is what this
  // reply reports.
  EXPECT_EQ(Get("/ResetLogger"), "Default SystemSetting.xml not found.\n");

  // With default settings the page is the reply of the edit end that applies them.
  std::string defaults = Tree("Asia/Tokyo", "10.3.3.3");
  // Strips the wrapper that Tree adds: 13 characters of "<requestData>" in front and 14 of
  // "</requestData>" behind. The next line fails if these lengths stop matching.
  defaults = defaults.substr(13, defaults.size() - 13 - 14);
  ASSERT_EQ(defaults.rfind("<logger", 0), 0u) << defaults;
  WriteText(Path("/usr/local/etc/kestahome/SettingsXML/DefaultSystemSetting.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + defaults);
  const std::string reset = Get("/ResetLogger");
  // Fatal because back() below needs a non-empty text.
  ASSERT_FALSE(reset.empty());
  EXPECT_EQ(reset.rfind("<?xml", 0), 0u) << reset;
  EXPECT_EQ(reset.back(), '\n');
  test::ExpectBareReply(CommandReply::Parse(reset), "SUCCESS");
  EXPECT_NE(ReadText(Path(kLive)).find("<loggerIp>10.3.3.3</loggerIp>"), std::string::npos);
  EXPECT_TRUE(Exists(kEditEnd));
}

// Every request that should fail is checked for what it leaves behind, as a half-applied edit or
// restore would change how the last edit end behaves.
TEST_F(SettingsCommandSystemTest, RefusedPushAndUnusableRestores) {
  ASSERT_NO_FATAL_FAILURE(
      StartConnected({"ReceiveConfig=FAILURE", "ReplaceConfig=SUCCESS", "*=SUCCESS"}));
  EXPECT_EQ(Post("GetLoggerStateForLogger").records, std::vector<std::string>{"1=4"});
  const std::string live = ReadText(Path(kLive));
  const std::string backup = ReadText(Path(kBackup));
  // Connecting may already have pushed settings, so the check below looks for one more than this
  // number instead of a fixed count.
  const size_t pushes = test::CapturedPaths(root_ + "/cloud", "ReceiveConfig").size();
  test::ExpectErrorReply(Post("SettingEditEndForLogger", Tree("Europe/Berlin", "10.2.2.2", true)),
                         "500", "Send SystemSetting.xml to server failed.");
  // The push comes before anything is saved: when the cloud refuses it, the live file, the backup,
  // the edit-end file and the time zone are all left alone.
  EXPECT_EQ(ReadText(Path(kLive)), live);
  EXPECT_EQ(ReadText(Path(kBackup)), backup);
  EXPECT_FALSE(Exists(kEditEnd));
  EXPECT_FALSE(Exists("/timedatectl.calls"));
  // Shows that the tree did go out and that the error stems from the cloud's answer.
  EXPECT_EQ(test::CapturedPaths(root_ + "/cloud", "ReceiveConfig").size(), pushes + 1);

  // An answer without a `logger` tree, and a URL the link cannot use.
  const std::string ids = "<p x=\"1\">SAMPLE-PLANT-01</p><p x=\"2\">SAMPLE-LOGGER-01</p>";
  // The responder answers ReplaceConfig with a plain SUCCESS, so the exchange works but there is
  // no tree to load; the http URL below fails earlier, with a different message.
  test::ExpectErrorReply(Post("RestoreConfigForLogger",
                              "<requestData>" + ids + "<p x=\"3\">" + url_ + "</p></requestData>"),
                         "500", "Could not load receive SystemSetting.xml");
  test::ExpectErrorReply(
      Post("RestoreConfigForLogger",
           "<requestData>" + ids + "<p x=\"3\">http://127.0.0.1:1/x</p></requestData>"),
      "500", "ReplaceConfig command failed.");
  EXPECT_FALSE(Exists(kRestore));
  // No restore took place: an edit of a connected logger with cloud off runs no cloud steps.
  test::ExpectBareReply(Post("SettingEditEndForLogger", Tree("Asia/Tokyo", "10.2.2.3")), "SUCCESS");
  EXPECT_FALSE(Exists(kCloudState));
}

TEST_F(SettingsCommandSystemTest, RestoreWritesTheRestoreFileAndForcesTheCloudSteps) {
  const std::string answer = root_ + "/restore.xml";
  WriteText(answer,
            "<logger timestamp=\"20250101000000\" loggerId=\"SAMPLE-LOGGER-01\" "
            "plantId=\"SAMPLE-PLANT-01\"><general><loggerIp>10.9.9.9</loggerIp>"
            "<cloudCooperation>0</cloudCooperation></general></logger>");
  ASSERT_NO_FATAL_FAILURE(StartConnected({"ReplaceConfig=data:" + answer, "*=SUCCESS"}));
  const std::string live = ReadText(Path(kLive));
  const std::string text = PostText(
      "RestoreConfigForLogger",
      "<requestData><p x=\"1\">P-9</p><p x=\"2\">L-9</p><p x=\"3\">" + url_ + "</p></requestData>");
  EXPECT_EQ(CommandReply::Parse(text).status, "SUCCESS") << text;
  EXPECT_NE(text.find("<loggerIp>10.9.9.9</loggerIp>"), std::string::npos) << text;
  EXPECT_NE(ReadText(Path(kRestore)).find("<loggerIp>10.9.9.9</loggerIp>"), std::string::npos);
  // A restore alone doesn't apply anything: the received tree goes to the restore file and the
  // reply, not to the live file.
  EXPECT_EQ(ReadText(Path(kLive)), live);
  const auto asked = test::CapturedDocuments(root_ + "/cloud", "ReplaceConfig");
  ASSERT_EQ(asked.size(), 1u);
  // P-9 and L-9 differ from the sample's own ids, so finding them proves that the request was
  // built from the command's parameters.
  EXPECT_NE(asked[0].find("plantId=\"P-9\""), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("<p x=\"2\">L-9</p>"), std::string::npos) << asked[0];

  // Connected before, yet the restore makes this edit run the cloud steps.
  const size_t pushes = test::CapturedPaths(root_ + "/cloud", "ReceiveConfig").size();
  // The tree keeps the sample's cloud cooperation on, and its address differs from the restored
  // one, so the last check shows that the edit's tree became live and not the restored tree.
  test::ExpectBareReply(Post("SettingEditEndForLogger", Tree("Asia/Tokyo", "10.9.9.8", true)),
                        "SUCCESS");
  EXPECT_TRUE(Exists(kCloudState));
  const auto pushed = test::CapturedDocuments(root_ + "/cloud", "ReceiveConfig");
  // Fatal because back() below needs an element; it also pins the edit to exactly one push.
  ASSERT_EQ(pushed.size(), pushes + 1);
  EXPECT_NE(pushed.back().find("<loggerIp>10.9.9.8</loggerIp>"), std::string::npos);
  EXPECT_NE(ReadText(Path(kLive)).find("<loggerIp>10.9.9.8</loggerIp>"), std::string::npos);
}

}  // namespace
}  // namespace velk
