// The device-definition file commands through the executor: writing either kind of file with
// its logging restart, the list with the files in use, reading and deleting with names that
// must stay inside DeviceXML, and the device change while the logger is not connected.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::CommandReply;

// When a definition is sent in a request, its FileName attribute names the file to be written, and
// its Version only shows up in the log line checked below.
const char kDevices[] =
    "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:lggrdev\" FileName=\"ok.xml\" Version=\"2\">"
    "<lggrdev:Device/></lggrdev:Devices>";
const char kEchonet[] =
    "<lggrdev:EchonetLiteDevices xmlns:lggrdev=\"urn:velk:lggrdev\" FileName=\"pv.xml\" "
    "Version=\"1\"><lggrdev:Device/></lggrdev:EchonetLiteDevices>";

class DeviceConfigCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonServices::Install(&services_);
    SystemSettingXmlManager::ResetForTest();
    // The root is taken off here because the helpers put `root_` in front of `dir_` again.
    dir_ = RootPath::Strip(FileUtil::GetInstance()->GetDeviceXmlDir());
    // Address 2 uses "inuse.xml"; the cloud link is off, so the state is 2.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        test::Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general>"
                   "<cloudCooperation>0</cloudCooperation></general><channelList><channel no=\"1\">"
                   "<addressList><address no=\"2\"><deviceName>PCS-A</deviceName><type>PCS</type>"
                   "<deviceSettingFile>inuse</deviceSettingFile></address></addressList></channel>"
                   "</channelList></logger>")));
  }
  void TearDown() override {
    // The recorder belongs to the fixture and is about to be destroyed, so the daemon must not
    // keep pointing at it.
    DaemonServices::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
  }

  // `requestData` is raw XML, so a test can put a whole definition inside it, or pass "" to leave
  // the element out altogether.
  std::string Request(const std::string& command, const std::string& requestData) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"7\"><command>" +
           command + "</command>" + requestData + "</commandRequest>";
  }
  // Returns the unparsed reply for checks on what CommandReply drops, such as the `use` attribute
  // or a returned definition.
  std::string RunText(const std::string& command, const std::string& requestData) {
    ReceiveRequestCommandExecutor executor;
    return executor.Execute(Request(command, requestData));
  }
  CommandReply Run(const std::string& command, const std::string& requestData) {
    return CommandReply::Parse(RunText(command, requestData));
  }
  CommandReply RunWith(const std::string& command, const std::string& parameter) {
    return Run(command, "<requestData><p x=\"1\">" + parameter + "</p></requestData>");
  }
  void WriteDefinition(const std::string& name, const std::string& content) {
    root_.WriteFile(dir_ + "/" + name, content);
  }
  bool Exists(const std::string& name) { return FileUtil::Exists(root_ / (dir_ + "/" + name)); }

  test::TempRoot root_;
  test::RecordingDaemonServices services_;
  std::string dir_;
  ScopedLogCapture log_;
};

TEST_F(DeviceConfigCommandsTest, AddWritesTheFileAndRestartsLogging) {
  for (const char* command : {"AddDeviceForLogger", "UpdateDeviceForLogger"}) {
    SCOPED_TRACE(command);
    test::ExpectBareReply(Run(command, std::string("<requestData>") + kDevices + "</requestData>"),
                          "SUCCESS");
    ASSERT_TRUE(Exists("ok.xml"));
  }
  // Each command stops logging and then starts it again, so the two commands of the loop leave two
  // such pairs in this order.
  EXPECT_EQ(services_.Calls(), (std::vector<std::string>{"StopLogging", "StartLogging",
                                                         "StopLogging", "StartLogging"}));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "DevOpeF", "Write DevXml Version[2] Name[ok.xml]"));
  const std::string text = root_.ReadFile(dir_ + "/ok.xml");
  EXPECT_NE(text.find("<?xml"), std::string::npos);
  EXPECT_NE(text.find("lggrdev:Device"), std::string::npos);
}

TEST_F(DeviceConfigCommandsTest, AddOfAnEchonetFileAndOfBothRoots) {
  test::ExpectBareReply(
      Run("AddDeviceForLogger", std::string("<requestData>") + kEchonet + "</requestData>"),
      "SUCCESS");
  EXPECT_TRUE(Exists("pv.xml"));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDevOpeF", "Write DevXml Version[1] Name[pv.xml]"));
  std::string both = std::string(kEchonet) + kDevices;
  // The 6 is the length of "pv.xml". The new name matters because pv.xml already exists from the
  // first half, and only an unused name can show that the second request wrote no such file.
  both.replace(both.find("pv.xml"), 6, "pv2.xml");
  test::ExpectBareReply(Run("UpdateDeviceForLogger", "<requestData>" + both + "</requestData>"),
                        "SUCCESS");
  // With both roots in one request the Devices root is the one written, although the
  // EchonetLiteDevices root comes first in the text.
  EXPECT_TRUE(Exists("ok.xml"));
  EXPECT_FALSE(Exists("pv2.xml"));
}

TEST_F(DeviceConfigCommandsTest, AddRefusals) {
  struct Case {
    std::string name;
    std::string requestData;
    std::string code;  // "" for a bare failure
  };
  // A request without a usable root gets a bare failure. Once a root is found, a missing FileName,
  // a parent path or "." gives code 401.
  const Case kCases[] = {
      {"NoRequestData", "", ""},
      {"NeitherRoot", "<requestData><lggrdev:Other xmlns:lggrdev=\"urn:x\"/></requestData>", ""},
      {"NoFileName", "<requestData><lggrdev:Devices xmlns:lggrdev=\"urn:x\"/></requestData>",
       "401"},
      {"EchonetWithoutFileName",
       "<requestData><lggrdev:EchonetLiteDevices xmlns:lggrdev=\"urn:x\"/></requestData>", "401"},
      {"ParentName",
       "<requestData><lggrdev:Devices xmlns:lggrdev=\"urn:x\" FileName=\"../x.xml\"/>"
       "</requestData>",
       "401"},
      {"EchonetParentName",
       "<requestData><lggrdev:EchonetLiteDevices xmlns:lggrdev=\"urn:x\" "
       "FileName=\"../x.xml\"/></requestData>",
       "401"},
      {"Dot",
       "<requestData><lggrdev:Devices xmlns:lggrdev=\"urn:x\" FileName=\".\"/></requestData>",
       "401"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandReply reply = Run("AddDeviceForLogger", c.requestData);
    if (c.code.empty()) {
      test::ExpectBareReply(reply, "FAILURE");
    } else {
      test::ExpectErrorReply(reply, c.code, "Xml write error.");
    }
  }
  // A refused write must not interrupt logging, so neither the stop nor the start may be recorded.
  EXPECT_TRUE(services_.Calls().empty());
  EXPECT_TRUE(log_->Contains(kLogLevelW, "ENDevOpeF", "WriteDeviceXml FileName tag not found."));
  // From DeviceXML, "../x.xml" would land one level up in kestahome, so that place is checked as
  // well as the directory itself.
  EXPECT_FALSE(FileUtil::Exists(root_ / "/usr/local/etc/kestahome/x.xml"));
  EXPECT_TRUE(FileUtil::ListDirectory(root_ / dir_).empty());
}

TEST_F(DeviceConfigCommandsTest, ListMarksTheFilesInUse) {
  // The settings name this file as "inuse", without the extension, and the list still has to mark
  // it. notes.txt and INUSE.XML must not be listed, so the extension is matched in lower case
  // only.
  WriteDefinition("inuse.xml", kDevices);
  WriteDefinition("spare.xml", kDevices);
  WriteDefinition("notes.txt", "x");
  WriteDefinition("INUSE.XML", kDevices);
  const CommandReply reply = Run("GetDeviceConfigListForLogger", "");
  EXPECT_EQ(reply.status, "SUCCESS");
  std::vector<std::string> records = reply.records;
  // Directory order is not fixed, so the records are sorted before comparing. Each record has the
  // key 1, so the keys give no order either.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"1=inuse.xml", "1=spare.xml"}));
  // `records` holds only the key and the text, so the `use` flag has to be looked up in the raw
  // reply.
  const std::string text = RunText("GetDeviceConfigListForLogger", "");
  EXPECT_NE(text.find("<p use=\"1\" x=\"1\">inuse.xml</p>"), std::string::npos) << text;
  EXPECT_NE(text.find("<p use=\"0\" x=\"1\">spare.xml</p>"), std::string::npos) << text;
}

TEST_F(DeviceConfigCommandsTest, ListOfAnEmptyDirectory) {
  const CommandReply reply = Run("GetDeviceConfigListForLogger", "");
  EXPECT_EQ(reply.status, "SUCCESS");
  // An empty directory is no error: responseData is present but has no records, which differs from
  // a reply without the element.
  EXPECT_TRUE(reply.has_response_data);
  EXPECT_TRUE(reply.records.empty());
}

TEST_F(DeviceConfigCommandsTest, GetReturnsTheRootOfEitherKind) {
  WriteDefinition("ok.xml", kDevices);
  WriteDefinition("pv.xml", kEchonet);
  const std::string devices =
      RunText("GetDeviceConfigForLogger", "<requestData><p x=\"1\">ok.xml</p></requestData>");
  // The definition's own root element sits inside responseData, with its prefix and attributes
  // kept, instead of `p` records.
  EXPECT_NE(devices.find("<responseData>"), std::string::npos) << devices;
  EXPECT_NE(devices.find("<lggrdev:Devices"), std::string::npos) << devices;
  const std::string echonet =
      RunText("GetDeviceConfigForLogger", "<requestData><p x=\"1\">pv.xml</p></requestData>");
  EXPECT_NE(echonet.find("<lggrdev:EchonetLiteDevices"), std::string::npos) << echonet;
  EXPECT_NE(echonet.find("FileName=\"pv.xml\""), std::string::npos) << echonet;
}

TEST_F(DeviceConfigCommandsTest, GetOfFilesThatCannotBeRead) {
  WriteDefinition("spare.xml", kDevices);
  WriteDefinition("broken.xml", "<lggrdev:Devices");
  // "../DeviceXML/spare.xml" leads back to a file that exists, so its refusal comes from the form
  // of the name and not from a missing file. The message repeats the name as sent, even when it is
  // empty.
  for (const std::string name : {"missing.xml", "broken.xml", "../DeviceXML/spare.xml", "..", ""}) {
    SCOPED_TRACE(name);
    test::ExpectErrorReply(RunWith("GetDeviceConfigForLogger", name), "500",
                           "Could not read file. [" + name + "]");
  }
}

TEST_F(DeviceConfigCommandsTest, DeleteKeepsFilesInUseAndOutsideTheDirectory) {
  WriteDefinition("inuse.xml", kDevices);
  WriteDefinition("spare.xml", kDevices);
  // A file in use has its own code, 401; a missing file and a name with a path both give 500.
  test::ExpectErrorReply(RunWith("DeleteDeviceConfigForLogger", "inuse.xml"), "401",
                         "Can not be deleted because it is used");
  EXPECT_TRUE(Exists("inuse.xml"));
  test::ExpectErrorReply(RunWith("DeleteDeviceConfigForLogger", "missing.xml"), "500",
                         "Failed to delete. [missing.xml]");
  test::ExpectErrorReply(RunWith("DeleteDeviceConfigForLogger", "../DeviceXML/spare.xml"), "500",
                         "Failed to delete. [../DeviceXML/spare.xml]");
  // The path above resolves to this very file, so its survival shows that the name was refused.
  // The plain name then deletes it.
  EXPECT_TRUE(Exists("spare.xml"));
  test::ExpectBareReply(RunWith("DeleteDeviceConfigForLogger", "spare.xml"), "SUCCESS");
  EXPECT_FALSE(Exists("spare.xml"));
  // Unlike adding or updating, deleting never restarts logging.
  EXPECT_TRUE(services_.Calls().empty());
}

TEST_F(DeviceConfigCommandsTest, DeviceChangeWhileNotConnectedSendsNothing) {
  // Pins the precondition: SetUp switches the cloud link off, which gives state 2. The command
  // then answers SUCCESS and logs no failed send.
  ASSERT_NE(SystemSettingXmlManager::GetInstance()->GetCommunicationState(), 4);
  test::ExpectBareReply(Run("DeviceChangeForLogger", "<requestData><p x=\"1\">a</p></requestData>"),
                        "SUCCESS");
  EXPECT_FALSE(log_->ContainsText("Send RelocateDevice fail."));
}

}  // namespace
}  // namespace velk
