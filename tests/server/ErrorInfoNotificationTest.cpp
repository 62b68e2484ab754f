// The error-notification files against the status log, a real mosquitto and the cloud
// responder: the test drives the 5 s cycle itself.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "server/ErrorInfoNotificationManager.h"
#include "server/StatusCodeManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/StatusLogDataBase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::LogTestRoot;

// Notification files are turned into status-log rows, reported to the cloud and deleted once their
// row is marked sent; these tests check that path by calling ExecCycle directly. A file appears in
// the folder through Put, a cycle stores its row and queues the report, and the report runs on the
// channel of ChannelServices, so tests poll for its effect before the next cycle. Folder contents,
// pending names, database rows and captured commands are then compared. Where the responder
// refuses reports, a test can set the sent mark itself through SqliteProbe.
const char kFolder[] = "/var/local/kestahome/function/errnotify";
const char kTag[] = "ErrInfNotifyMng";

using test::Tree;

// A notification document with the given fields (x -> value), in order.
std::string Notification(const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& module = "modbusPlc",
                         const std::string& command = "ErrorNotification") {
  // Values go in without escaping, so callers must pass text that is valid inside an element. The
  // declaration with its line feed is exactly 39 characters long, and the Doctype case below cuts
  // it off by that number.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest module=\"" +
                     module + "\"><command>" + command + "</command><requestData>";
  for (const auto& [x, value] : fields) text += "<p x=\"" + x + "\">" + value + "</p>";
  return text + "</requestData></commandRequest>\n";
}

// The first stored-row check shows where the numbers lead: 1 is the level, 2 the time, 3 the
// physical id, 4 the error code and 6 the device name. The default time lies in the day that Rows
// and DayFile look at, so a test that changes it has to query elsewhere.
std::vector<std::pair<std::string, std::string>> Fields(
    const std::string& level = "10", const std::string& time = "2024-01-01 00:00:00") {
  return {{"1", level},  {"2", time},    {"3", "0102"}, {"4", "E01"},
          {"5", "heat"}, {"6", "PLC-1"}, {"7", "1"}};
}

// Gives the manager a running channel for its requests without a whole daemon. Because the channel
// works beside the test, a report may still be under way when ExecCycle returns.
class ChannelServices : public DaemonServices {
 public:
  ChannelServices() { channel_.Start(); }
  ~ChannelServices() override { channel_.Stop(); }
  void EnqueueRequest(Request* request) override { channel_.Enqueue(request); }

 private:
  Channel channel_{1};
};

class ErrorInfoNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemErrorManager::GetInstance()->ResetForTest();
    StatusCodeManager::GetInstance()->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/notify");
    capture_ = root().path() + "/cloud";
    test::WriteMqttConf(root(), "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(Tree(
        "<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" + url_ +
        "</serverUrl><cloudCooperation>1</cloudCooperation></general><channelList><channel "
        "no=\"1\"><addressList><address no=\"2\"><deviceName>PCS-A</deviceName><type>PCS</type>"
        "</address></addressList></channel></channelList></logger>")));
    // The general settings must be loaded before this call, which takes them from the settings
    // manager.
    VaildTimeManager::GetInstance()->Reload(SystemSettingXmlManager::GetInstance()->GetGeneral());
    // Only a pointer is installed, so it has to be withdrawn in TearDown before the fixture and
    // its services_ member are destroyed.
    DaemonServices::Install(&services_);
    folder_ = root() / kFolder;
    // The manager gets the path without the test root, while folder_ holds the same folder with
    // the root in front, for direct file checks. It is not started, so cycles run only when a test
    // asks for them.
    manager_ = std::make_unique<ErrorInfoNotificationManager>(kFolder);
  }
  void TearDown() override {
    manager_.reset();
    // A failed assertion can leave a test while database access is switched off; this process-wide
    // switch is put back so that later tests are not affected.
    FileUtil::GetInstance()->SetDbWriteEnable(true);
    DaemonServices::Install(nullptr);
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
    VaildTimeManager::GetInstance()->ResetForTest();
  }

  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }

  // Returns the full path below the test root, which the age test needs to change the file's
  // times.
  std::string Put(const std::string& name, const std::string& content) {
    return root().WriteFile(std::string(kFolder) + "/" + name, content);
  }
  bool Present(const std::string& name) { return FileUtil::Exists(folder_ + "/" + name); }

  // Covers the single day 2024-01-01 and the levels 10 and R10. A row stored under another date or
  // level does not show up here.
  StatusLogDataBase::RowList Rows() {
    return StatusLogDataBase::GetInstance()->GetDatFromDateAndLogLevel(
        *TimeStamp::CreateFromDateTimeString("2024-01-01 00:00:00"),
        *TimeStamp::CreateFromDateTimeString("2024-01-02 00:00:00"), {"10", "R10"});
  }
  std::string DayFile() {
    return StatusLogDataBase::GetInstance()->GetFilePath(
        *TimeStamp::CreateFromDateTimeString("2024-01-01 00:00:00"));
  }
  // The count is checked as well because all_of is true for an empty list, which would end the
  // wait before any row exists.
  bool WaitAllSent(size_t count) {
    return LogTestRoot::WaitFor([&] {
      const auto rows = Rows();
      return rows.size() == count &&
             std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r->sent_; });
    });
  }
  size_t CapturedCount(const std::string& command) {
    return test::CapturedPaths(capture_, command).size();
  }
  std::string FirstCaptured(const std::string& command) {
    const std::vector<std::string> paths = test::CapturedPaths(capture_, command);
    return paths.empty() ? std::string() : test::ReadWholeFile(paths[0]);
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  // Declared first, so the zone is UTC before the other members are built and is restored last.
  // The fixed times then fall in the same day on any machine.
  test::ScopedTimeZone zone_{"UTC"};
  LogTestRoot log_root_;
  test::Broker broker_;
  test::Responder responder_;
  ChannelServices services_;
  std::string url_;
  std::string capture_;
  std::string folder_;
  std::unique_ptr<ErrorInfoNotificationManager> manager_;
};

TEST_F(ErrorInfoNotificationTest, AFileBecomesARowAndGoesOnceTheRowIsSent) {
  StartResponder();
  const std::string name = "ErrorNotification_modbusPlc_20240101000000.xml";
  Put(name, Notification(Fields()));

  manager_->ExecCycle();
  ASSERT_TRUE(WaitAllSent(1));
  // Reads the database file directly, not through the manager's own classes, so a mistake shared
  // by writing and reading would still show.
  EXPECT_EQ(test::SqliteProbe::Column(DayFile(),
                                      "SELECT errorLevel || '|' || time || '|' || physicalId || "
                                      "'|' || errorCode || '|' || deviceName FROM status_log"),
            std::vector<std::string>{"10|2024-01-01 00:00:00|0102|E01|PLC-1"});
  ASSERT_EQ(CapturedCount("ReceiveError"), 1u);
  const std::string error = FirstCaptured("ReceiveError");
  EXPECT_NE(error.find("level=\"10\""), std::string::npos) << error;
  EXPECT_NE(error.find("physicalid=\"0102\""), std::string::npos) << error;
  // The rows were read before the report, so the file waits for the next cycle.
  EXPECT_TRUE(Present(name));
  EXPECT_EQ(manager_->GetPendingNames(), std::vector<std::string>{name});

  // The second cycle finds the row sent and deletes the file. One row and one report in total show
  // that the file was not taken for a new error.
  manager_->ExecCycle();
  EXPECT_FALSE(Present(name));
  EXPECT_TRUE(manager_->GetPendingNames().empty());
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(CapturedCount("ReceiveError"), 1u);
}

TEST_F(ErrorInfoNotificationTest, AnUnsentRowKeepsItsFileAndIsNotReportedAgain) {
  StartResponder({"ReceiveError=FAILURE"});
  // The leading "x_" shows that the name pattern need not start the file name, and R10 is the
  // other level that is accepted.
  const std::string name = "x_ErrorNotification_modbusPlc_20240101000000.xml";
  Put(name, Notification(Fields("R10")));
  // The first pass waits for the refused report; in the later ones the condition already holds.
  // Three cycles with one report show that a refusal does not lead to another report from here.
  for (int cycle = 0; cycle < 3; ++cycle) {
    manager_->ExecCycle();
    ASSERT_TRUE(LogTestRoot::WaitFor([&] { return CapturedCount("ReceiveError") >= 1; }));
  }
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_FALSE(Rows()[0]->sent_);
  EXPECT_TRUE(Present(name));
  EXPECT_EQ(CapturedCount("ReceiveError"), 1u);

  // After a restart the map starts empty; the stored row still keeps the file from a second
  // report.
  manager_ = std::make_unique<ErrorInfoNotificationManager>(kFolder);
  manager_->ExecCycle();
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_TRUE(Present(name));
}

TEST_F(ErrorInfoNotificationTest, IdenticalFilesGiveTwoRowsAndGoOneByOne) {
  // With reports refused, rows become sent only through the updates below, so the test decides
  // which file may go and when.
  StartResponder({"ReceiveError=FAILURE"});
  const std::string first = "ErrorNotification_modbusPlc_20240101000000.xml";
  const std::string second = "ErrorNotification_modbusPlc_20240101000001.xml";
  Put(first, Notification(Fields()));
  Put(second, Notification(Fields()));
  manager_->ExecCycle();
  ASSERT_EQ(Rows().size(), 2u);
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return CapturedCount("ReceiveError") == 2; }));

  // Marks only the older row. Both files match it by content, so this checks that each file is
  // tied to a row of its own: the first goes, and the second must not use the same sent row as its
  // excuse.
  ASSERT_TRUE(test::SqliteProbe::Exec(
      DayFile(),
      "UPDATE status_log SET sent = 1 WHERE rowid = (SELECT MIN(rowid) FROM status_log)"));
  manager_->ExecCycle();
  EXPECT_FALSE(Present(first));
  EXPECT_TRUE(Present(second));
  EXPECT_EQ(Rows().size(), 2u);

  ASSERT_TRUE(test::SqliteProbe::Exec(DayFile(), "UPDATE status_log SET sent = 1"));
  manager_->ExecCycle();
  EXPECT_FALSE(Present(second));
  EXPECT_TRUE(manager_->GetPendingNames().empty());
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(ErrorInfoNotificationTest, AnUnreadableStatusLogReportsNothing) {
  StartResponder({"ReceiveError=FAILURE"});
  const std::string name = "ErrorNotification_modbusPlc_20240101000000.xml";
  Put(name, Notification(Fields()));
  manager_->ExecCycle();
  ASSERT_EQ(Rows().size(), 1u);

  ScopedLogCapture capture;
  // Switching database access off makes reading the stored rows fail. A failed read must not pass
  // for "no rows", since the pending file would then look new and be reported again.
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  manager_->ExecCycle();
  EXPECT_TRUE(capture->ContainsText("stored rows read fail."));
  EXPECT_FALSE(capture->ContainsText("Err detect."));
  FileUtil::GetInstance()->SetDbWriteEnable(true);
  // With reading restored the file is matched to its old row, so the count stays at one.
  manager_->ExecCycle();
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_TRUE(Present(name));
}

TEST_F(ErrorInfoNotificationTest, AnOldFileGoesInTheFirstCycleBeforeTheListing) {
  const std::string old = "ErrorNotification_modbusPlc_20231201000000.xml";
  const std::string recent = "ErrorNotification_modbusPlc_20231202000000.xml";
  const std::string other = "notes.txt";
  // Level 3 is not supported, so any file that reaches the loading leaves an error line. That is
  // how the test tells a file removed for its age from one removed after loading.
  const std::string level3 = Notification(Fields("3"));
  // The ages of 15 and 13 days lie on either side of the limit. The dates in both names are long
  // past, so the file time decides and not the name. The text file is the oldest but does not
  // match the name pattern, so it must stay.
  for (const auto& [name, days] :
       {std::pair{old, 15}, std::pair{recent, 13}, std::pair{other, 30}}) {
    const std::string path = Put(name, level3);
    const time_t when = std::time(nullptr) - days * 86400;
    utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  ScopedLogCapture capture;
  manager_->ExecCycle();
  EXPECT_FALSE(Present(old));
  // The old file never reached the loading: only the recent one was loaded (and refused).
  EXPECT_FALSE(capture->ContainsText("file load error:" + old));
  EXPECT_TRUE(capture->Contains(kLogLevelE, kTag, "file load error:" + recent));
  EXPECT_FALSE(Present(recent));
  EXPECT_TRUE(Present(other));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ErrorInfoNotificationTest, StartMakesAFolderTheBridgeCanWriteTo) {
  ASSERT_FALSE(FileUtil::Exists(folder_));
  manager_->Start();
  EXPECT_TRUE(manager_->IsRunning());
  struct stat info {};
  ASSERT_EQ(stat(folder_.c_str(), &info), 0);
  // The mask drops the file-type bits. A umask such as 022 would turn a plain mkdir with 0775 into
  // 0755, so the group's write permission does not come by itself.
  EXPECT_EQ(info.st_mode & 0777, 0775u);
  manager_->Stop();
  EXPECT_FALSE(manager_->IsRunning());
}

// A file that is not a valid notification is logged, deleted and never reported.
struct BadFile {
  std::string name;
  std::string content;
  std::string logged;  // an E line of the manager containing this text
};

// Adds a parameter to the existing fixture through the interface class, because the fixture
// already derives from Test and TestWithParam would bring in a second copy of it.
class ErrorInfoNotificationBadFileTest : public ErrorInfoNotificationTest,
                                         public ::testing::WithParamInterface<BadFile> {};

TEST_P(ErrorInfoNotificationBadFileTest, IsDeletedWithoutARow) {
  const std::string name = "ErrorNotification_modbusPlc_20240101000000.xml";
  Put(name, GetParam().content);
  ScopedLogCapture capture;
  manager_->ExecCycle();
  EXPECT_FALSE(Present(name));
  EXPECT_TRUE(manager_->GetPendingNames().empty());
  EXPECT_TRUE(capture->Contains(kLogLevelE, kTag, "file load error:" + name));
  bool logged = false;
  // Each case also names its specific reason. It is searched for as part of a message, since the
  // reason may be followed by details such as the rejected value.
  for (const auto& line : capture->Lines()) {
    if (line.level == kLogLevelE && line.tag == kTag &&
        line.message.find(GetParam().logged) != std::string::npos)
      logged = true;
  }
  EXPECT_TRUE(logged) << GetParam().logged;
  EXPECT_TRUE(Rows().empty());
  // A time that cannot be read could end up as zero and be stored under 1970-01-01, outside the
  // day that Rows covers, so that day is checked too.
  EXPECT_TRUE(StatusLogDataBase::GetInstance()
                  ->GetDatFromDateAndLogLevel(
                      *TimeStamp::CreateFromDateTimeString("1970-01-01 00:00:00"),
                      *TimeStamp::CreateFromDateTimeString("1970-01-02 00:00:00"), {"10", "R10"})
                  .empty());
}

// Removes the element altogether, which differs from leaving it in with an empty value.
std::vector<std::pair<std::string, std::string>> Without(const std::string& x) {
  auto fields = Fields();
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [&x](const auto& field) { return field.first == x; }),
               fields.end());
  return fields;
}

// Each document is meant to fail for one reason only. The Doctype case drops the 39 characters of
// the inner declaration, because a second one after the DOCTYPE would already make the XML
// malformed. The OneMiB case adds 1,048,576 spaces after the root, which keeps the XML well formed
// and leaves size as the only objection. A missing physical id has no message of its own here, so
// that case expects just the general load error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorInfoNotificationBadFileTest,
    ::testing::Values(
        BadFile{"Level3", Notification(Fields("3")), "not support level:3"},
        BadFile{"NoPhysicalId", Notification(Without("3")), "file load error:"},
        BadFile{"NoLevel", Notification(Without("1")), "not support level:"},
        BadFile{"BadTime", Notification(Fields("10", "2024-13-45 99:00:00")), "invalid time:"},
        BadFile{"OtherModule", Notification(Fields(), "other"), "not support module:other"},
        BadFile{"OtherCommand", Notification(Fields(), "modbusPlc", "Reboot"),
                "not support command:Reboot"},
        BadFile{"NoModule",
                "<commandRequest><command>ErrorNotification</command><requestData/>"
                "</commandRequest>",
                "invalid request_module_node:"},
        BadFile{"NoCommand", "<commandRequest module=\"modbusPlc\"/>", "invalid command_node:"},
        BadFile{"NoRequestData",
                "<commandRequest module=\"modbusPlc\"><command>ErrorNotification</command>"
                "</commandRequest>",
                "invalid request_data_node:"},
        BadFile{"NotXml", "<commandRequest module=", "read failed."},
        BadFile{"Doctype",
                "<?xml version=\"1.0\"?><!DOCTYPE commandRequest [<!ENTITY e SYSTEM "
                "\"file:///etc/passwd\">]>" +
                    Notification(Fields("10", "2024-01-01 00:00:00")).substr(39),
                "invalid doctype:"},
        BadFile{"OneMiB", Notification(Fields()) + std::string(1024 * 1024, ' '), "invalid file:"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

}  // namespace
}  // namespace velk
