// The device-definition file commands and the device change of the real velkd, posted with curl
// to its local HTTP port on a copy of the sample plant: files written, listed, read and deleted
// in DeviceXML only, logging restarted after a write, and "RelocateDevice" relayed through the
// broker to the cloud responder while the logger is connected.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "core/ProcessRunner.h"
#include "support/MqttPeers.h"
#include "support/SampleDaemonTest.h"
#include "support/SamplePlant.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using test::CommandReply;
using test::ReadText;
using test::WriteText;

// Limits the wait in Start for the log line that ends start-up; kStepTimeout limits the later
// waits for log lines while a test runs.
const milliseconds kStartTimeout{20000};
const milliseconds kStepTimeout{30000};
const char kSettingsDir[] = "/usr/local/etc/kestahome/SettingsXML";
const char kDeviceXmlDir[] = "/usr/local/etc/kestahome/DeviceXML";
// One of the three sample definitions. The list test expects it with use="1", and the delete test
// expects its deletion to be refused.
const char kInUse[] = "lggrdev_sample_pcs.xml";

// The attributes are pasted straight after the namespace declaration, so a non-empty argument must
// begin with a space. An empty one gives a root element without FileName, which the add test uses
// to provoke a write error.
std::string Devices(const std::string& attributes) {
  return "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:lggrdev\"" + attributes +
         "><lggrdev:Device/></lggrdev:Devices>";
}
// Takes attributes the same way as Devices, but under the other root element. The SmartMeter type
// gives the read test some content to look for in the reply.
std::string Echonet(const std::string& attributes) {
  return "<lggrdev:EchonetLiteDevices xmlns:lggrdev=\"urn:velk:lggrdev\"" + attributes +
         "><lggrdev:Device><lggrdev:DeviceInfo><lggrdev:Type>SmartMeter</lggrdev:Type>"
         "</lggrdev:DeviceInfo></lggrdev:Device></lggrdev:EchonetLiteDevices>";
}

// Each test calls Start itself instead of relying on SetUp, because files placed in DeviceXML and
// the responder's replies have to be ready before the daemon runs.
class DeviceConfigSystemTest : public test::SampleDaemonTest {
 protected:
  DeviceConfigSystemTest() : SampleDaemonTest("devcfg") {}

  // The daemon goes first, while the broker and responder it talks to are still up, and the base
  // class cleans up last. daemon_ may be null here when Start failed before launching it.
  void TearDown() override {
    if (daemon_) daemon_->Terminate(kDaemonStopTimeout);
    daemon_.reset();
    responder_.Stop();
    broker_.Stop();
    SampleDaemonTest::TearDown();
  }

  // Starts the broker, the responder with `replies` and velkd pointed at them; `cloud` sets
  // the cloud cooperation (the sample is connected, state 4, with it and at state 2 without).
  void Start(bool cloud, const std::vector<std::string>& replies) {
    // A failed ASSERT only returns from Start, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to keep the test from going on without a daemon.
    ASSERT_NE(test::MosquittoPath(), nullptr) << "mosquitto is not installed";
    ASSERT_TRUE(broker_.Start(root_));
    const std::string url = broker_.Url("velk/cloud");
    ASSERT_TRUE(responder_.Start(url, root_ + "/cloud", replies));
    // The settings are changed on disk before StartDaemon. Both replacements search for the
    // literal element text, so the sample file has to contain exactly these elements.
    std::string text = ReadText(test::SystemSettingPath(root_));
    text = test::ReplaceAll(text, "<serverUrl></serverUrl>", "<serverUrl>" + url + "</serverUrl>");
    if (!cloud) {
      text = test::ReplaceAll(text, "<cloudCooperation>1</cloudCooperation>",
                              "<cloudCooperation>0</cloudCooperation>");
    }
    WriteText(test::SystemSettingPath(root_), text);
    const std::string conf = Path(std::string(kSettingsDir) + "/mqttif.conf");
    WriteText(conf, "replyTimeoutMs=10000\nconnectTimeoutMs=3000\n");
    ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    // Waiting for this log line keeps the first post from racing the daemon's start-up.
    ASSERT_TRUE(daemon_->WaitFor("] LMgr StartServer", kStartTimeout)) << daemon_->Output();
  }

  // The reply text to a request with that command and requestData.
  std::string PostText(const std::string& command, const std::string& requestData) {
    // Every call overwrites this one file, so requests must be posted one after another. Curl's 40
    // s limit is longer than the 10 s replyTimeoutMs set in Start, leaving room for a relayed
    // command to time out and still be answered.
    const std::string body = root_ + "/curl.request";
    WriteText(body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"60\">"
              "<command>" +
                  command + "</command>" + requestData + "</commandRequest>\n");
    ProcessRunner::Options options;
    options.capture_output = true;
    return ForkExecProcessRunner()
        .Run({"/usr/bin/curl", "-s", "--max-time", "40", "--data-binary", "@" + body,
              "http://127.0.0.1:" + std::to_string(port_) + "/"},
             options)
        .output;
  }
  CommandReply Post(const std::string& command, const std::string& requestData) {
    return CommandReply::Parse(PostText(command, requestData));
  }
  // The name goes into the XML unescaped, so it must not contain markup characters.
  CommandReply PostName(const std::string& command, const std::string& name) {
    return Post(command, "<requestData><p x=\"1\">" + name + "</p></requestData>");
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(Path(std::string(kDeviceXmlDir) + "/" + name));
  }

  test::Broker broker_;
  test::Responder responder_;
};

TEST_F(DeviceConfigSystemTest, ListsMarkTheFileInUse) {
  // A file that is not XML in the same directory; the exact comparison of records below fails if
  // it gets listed.
  WriteText(Path(std::string(kDeviceXmlDir) + "/notes.txt"), "x");
  ASSERT_NO_FATAL_FAILURE(Start(false, {"*=SUCCESS"}));
  const std::string text = PostText("GetDeviceConfigListForLogger", "");
  const CommandReply reply = CommandReply::Parse(text);
  EXPECT_EQ(reply.status, "SUCCESS");
  // Each record is the x attribute, an equals sign and the text. Sorting makes the comparison
  // independent of the order in the reply.
  std::vector<std::string> records = reply.records;
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records,
            (std::vector<std::string>{"1=lggrdev_sample_irr.xml", "1=lggrdev_sample_meter.xml",
                                      "1=lggrdev_sample_pcs.xml"}));
  EXPECT_NE(text.find("<p use=\"1\" x=\"1\">lggrdev_sample_pcs.xml</p>"), std::string::npos)
      << text;
  EXPECT_EQ(test::ReplaceAll(text, "use=\"1\"", "").find("use=\"1\""), std::string::npos);
}

TEST_F(DeviceConfigSystemTest, AddWritesInDeviceXmlOnlyAndRestartsLogging) {
  ASSERT_NO_FATAL_FAILURE(Start(false, {"*=SUCCESS"}));
  // Taken as a baseline because the log may already hold such lines; the waits below ask for this
  // count plus one, then plus two.
  const size_t stops = daemon_->Count("LMgr StopLogging");
  test::ExpectBareReply(
      Post("AddDeviceForLogger",
           "<requestData>" + Devices(" FileName=\"ok.xml\" Version=\"5\"") + "</requestData>"),
      "SUCCESS");
  EXPECT_TRUE(Exists("ok.xml"));
  EXPECT_TRUE(daemon_->WaitFor("LMgr StopLogging", kStepTimeout, stops + 1)) << daemon_->Output();

  test::ExpectErrorReply(
      Post("AddDeviceForLogger", "<requestData>" + Devices("") + "</requestData>"), "401",
      "Xml write error.");
  // A FileName that climbs out of the directory is tried with both root elements, since each could
  // be written by its own path.
  test::ExpectErrorReply(
      Post("UpdateDeviceForLogger",
           "<requestData>" + Echonet(" FileName=\"../x.xml\"") + "</requestData>"),
      "401", "Xml write error.");
  test::ExpectErrorReply(
      Post("UpdateDeviceForLogger",
           "<requestData>" + Devices(" FileName=\"../x.xml\"") + "</requestData>"),
      "401", "Xml write error.");
  // This is where "../x.xml" would land when resolved from DeviceXML.
  EXPECT_FALSE(std::filesystem::exists(Path("/usr/local/etc/kestahome/x.xml")));
  test::ExpectBareReply(Post("AddDeviceForLogger", "<requestData><other/></requestData>"),
                        "FAILURE");
  // With both root elements in one request, the Devices one is written although it comes second,
  // and the other is ignored.
  test::ExpectBareReply(
      Post("AddDeviceForLogger", "<requestData>" + Echonet(" FileName=\"pv-both.xml\"") +
                                     Devices(" FileName=\"both.xml\"") + "</requestData>"),
      "SUCCESS");
  EXPECT_TRUE(Exists("both.xml"));
  EXPECT_FALSE(Exists("pv-both.xml"));
  // Only the two successful writes restarted logging.
  EXPECT_TRUE(daemon_->WaitFor("LMgr StopLogging", kStepTimeout, stops + 2)) << daemon_->Output();
  // The wait proves at least two restarts; the exact count also catches one caused by any of the
  // four refused posts in between.
  EXPECT_EQ(daemon_->Count("LMgr StopLogging"), stops + 2);
}

TEST_F(DeviceConfigSystemTest, DeleteAndGetOfOneFile) {
  WriteText(Path(std::string(kDeviceXmlDir) + "/spare.xml"), Devices(" FileName=\"spare.xml\""));
  WriteText(Path(std::string(kDeviceXmlDir) + "/pv.xml"), Echonet(" FileName=\"pv.xml\""));
  ASSERT_NO_FATAL_FAILURE(Start(false, {"*=SUCCESS"}));
  test::ExpectErrorReply(PostName("DeleteDeviceConfigForLogger", kInUse), "401",
                         "Can not be deleted because it is used");
  EXPECT_TRUE(Exists(kInUse));
  test::ExpectErrorReply(PostName("DeleteDeviceConfigForLogger", "missing.xml"), "500",
                         "Failed to delete. [missing.xml]");
  // This path leads back to a file that does exist, so the failure comes from the form of the
  // name. Deleting the plain name succeeds further down.
  test::ExpectErrorReply(PostName("DeleteDeviceConfigForLogger", "../DeviceXML/spare.xml"), "500",
                         "Failed to delete. [../DeviceXML/spare.xml]");
  EXPECT_TRUE(Exists("spare.xml"));

  // Kept as raw text because the checks look for nested elements of the returned definition.
  const std::string echonet =
      PostText("GetDeviceConfigForLogger", "<requestData><p x=\"1\">pv.xml</p></requestData>");
  EXPECT_EQ(CommandReply::Parse(echonet).status, "SUCCESS") << echonet;
  EXPECT_NE(echonet.find("<lggrdev:EchonetLiteDevices"), std::string::npos) << echonet;
  EXPECT_NE(echonet.find("<lggrdev:Type>SmartMeter</lggrdev:Type>"), std::string::npos) << echonet;
  test::ExpectErrorReply(PostName("GetDeviceConfigForLogger", "../DeviceXML/spare.xml"), "500",
                         "Could not read file. [../DeviceXML/spare.xml]");

  test::ExpectBareReply(PostName("DeleteDeviceConfigForLogger", "spare.xml"), "SUCCESS");
  EXPECT_FALSE(Exists("spare.xml"));
}

TEST_F(DeviceConfigSystemTest, DeviceChangeWhileNotConnectedSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(false, {"*=SUCCESS"}));
  test::ExpectBareReply(
      Post("DeviceChangeForLogger", "<requestData><p x=\"1\">0102</p></requestData>"), "SUCCESS");
  // The responder would have accepted any command, so an empty capture means no RelocateDevice
  // reached it, even though the caller was told SUCCESS.
  EXPECT_TRUE(test::CapturedPaths(root_ + "/cloud", "RelocateDevice").empty());
}

TEST_F(DeviceConfigSystemTest, DeviceChangeRelaysTheServersAnswer) {
  const std::string data = root_ + "/relocate.xml";
  WriteText(data, "<p x=\"1\">moved</p>");
  ASSERT_NO_FATAL_FAILURE(Start(true, {"RelocateDevice=data:" + data, "*=SUCCESS"}));
  const std::string text =
      PostText("DeviceChangeForLogger",
               "<requestData kind=\"swap\"><p x=\"1\">0102</p><p x=\"2\">0103</p></requestData>");
  const CommandReply reply = CommandReply::Parse(text);
  EXPECT_EQ(reply.status, "SUCCESS") << text << daemon_->Output();
  // "moved" appears only in the responder's data file, not in the request, so it must have come
  // back from the cloud side.
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=moved"})) << text;
  const auto sent = test::CapturedDocuments(root_ + "/cloud", "RelocateDevice");
  // Must be an ASSERT, as the next lines index sent[0].
  ASSERT_EQ(sent.size(), 1u);
  // The attribute of requestData and its second entry both have to survive the relay.
  EXPECT_NE(sent[0].find("kind=\"swap\""), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("0103</p>"), std::string::npos) << sent[0];
}

TEST_F(DeviceConfigSystemTest, DeviceChangeRefusedByTheServer) {
  ASSERT_NO_FATAL_FAILURE(Start(true, {"RelocateDevice=FAILURE", "*=SUCCESS"}));
  test::ExpectErrorReply(
      Post("DeviceChangeForLogger", "<requestData><p x=\"1\">0102</p></requestData>"), "500",
      "Send RelocateDevice failed.");
  EXPECT_TRUE(daemon_->WaitFor("Send RelocateDevice fail.", kStepTimeout)) << daemon_->Output();
}

}  // namespace
}  // namespace velk
