// Drives the real velkd binary with hostile XML wherever it reads XML: an HTTP body of unclosed
// elements, deeply nested settings files and site overlay at start, a device-definition file
// that declares nested entities, and server replies far above the reply cap. Each is refused the
// way the daemon refuses a malformed one, and the daemon's peak resident memory stays within
// kPeakLimitKb (a start of the sample plant peaks at about 16 MB).
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <istream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands/CommandReply.h"
#include "core/XmlNode.h"
#include "support/MqttPeers.h"
#include "support/SampleDaemonTest.h"
#include "support/SamplePlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::CommandReply;
using test::ReadText;
using test::WriteText;

using namespace test::system_paths;
const char kDefinitionPath[] = "/usr/local/etc/kestahome/DeviceXML/lggrdev_sample_pcs.xml";
const char kTooDeep[] = "XML input nests too deep";
const char kNoDocumentType[] = "Document type declarations are not accepted";
constexpr long kPeakLimitKb = 30 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer builds take far more memory: there only the answers are checked.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// A document of `root` holding `depth` nested elements, as a hostile file or body would.
std::string Nested(const std::string& root, int depth) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">";
  text.reserve(text.size() + static_cast<size_t>(depth) * 7 + root.size() + 4);
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</" + root + ">\n";
}

// A definition file of about 1 MB whose DOCTYPE declares a 64 KiB entity that the content
// refers to 1,400 times: about 90 MB of text once expanded, yet below expat's amplification
// limit, so only the refusal of the DOCTYPE keeps it out of memory.
std::string DefinitionWithEntities() {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY e \"" +
                     std::string(64 * 1024, 'h') +
                     "\">]>\n<lggrdev:Devices xmlns:lggrdev=\"urn:x\"><lggrdev:Device>";
  std::string references;
  for (int i = 0; i < 1400; ++i) references += "&e;";
  text += "<!--" + std::string(1000000 - text.size() - references.size(), 'p') + "-->";
  return text + references + "</lggrdev:Device></lggrdev:Devices>";
}

class HostileXmlSystemTest : public test::SampleDaemonTest {
 protected:
  HostileXmlSystemTest() : SampleDaemonTest("hostile-xml") {}

  // Starts the daemon and waits until it serves its HTTP port.
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ASSERT_TRUE(daemon_->WaitFor(kStartServerLine, kStartTimeout)) << daemon_->Output();
  }

  // Whether one line of the output holds every one of `parts`.
  bool HasLineWith(const std::vector<std::string>& parts) const {
    for (const auto& line : daemon_->Lines()) {
      bool all = true;
      for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

  void ExpectPeakWithinLimit() {
    if (!kMeasuresMemory) return;
    const long peak = daemon_->PeakRssKb();
    RecordProperty("peak_rss_kb", static_cast<int>(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, kPeakLimitKb) << "peak RSS " << peak << " kB";
  }

  // The status and body of one request to the daemon's HTTP port.
  std::pair<int, std::string> Request(const std::string& method, const std::string& body) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port_));
    session.setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(method, method == Poco::Net::HTTPRequest::HTTP_GET ? "/x" : "/",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (method != Poco::Net::HTTPRequest::HTTP_GET) {
      request.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    return {static_cast<int>(response.getStatus()),
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  }
};

// 1,000,000 unclosed elements in a 3 MB body: the nesting check stops the parse at the cap, and
// the body gets the failure reply a malformed body gets.
TEST_F(HostileXmlSystemTest, UnclosedElementsInAnHttpBodyAreAnsweredInLittleMemory) {
  Start();
  std::string body;
  body.reserve(3000000);
  for (int i = 0; i < 1000000; ++i) body += "<a>";
  const auto answer = Request(Poco::Net::HTTPRequest::HTTP_POST, body);
  EXPECT_EQ(answer.first, 200);
  const CommandReply reply = CommandReply::Parse(answer.second);
  ASSERT_TRUE(reply.parsed) << answer.second;
  EXPECT_EQ(reply.id, "0");
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, "400");
  EXPECT_NE(reply.message.find(kTooDeep), std::string::npos) << reply.message;
  ExpectPeakWithinLimit();
  // The port serves on.
  EXPECT_EQ(Request(Poco::Net::HTTPRequest::HTTP_GET, "").second, "Unknown Request\n");
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// One settings file nested deep below the size cap: the file takes the path of a malformed
// one, with the E line naming why.
struct NestedSettingsCase {
  const char* name;
  const char* path;
  const char* root;
  // The start of the E line that reports the file.
  const char* line;
};

class NestedSettingsFileTest : public HostileXmlSystemTest,
                               public ::testing::WithParamInterface<NestedSettingsCase> {};

TEST_P(NestedSettingsFileTest, IsHandledAsMalformedInLittleMemory) {
  const NestedSettingsCase& c = GetParam();
  const std::string live = Path(std::string(kSettingsDir) + "/SystemSetting.xml");
  const std::string backup = Path(std::string(kSettingsDir) + "/SystemSetting_BackUp.xml");
  const std::string good = ReadText(live);
  WriteText(backup, good);
  const std::string nested = Nested(c.root, 500000);
  ASSERT_LT(nested.size(), XmlNode::kMaxSettingsFileBytes);
  WriteText(Path(c.path), nested);

  Start();
  EXPECT_TRUE(HasLineWith({"[E] ", c.line, kTooDeep})) << daemon_->Output();
  ExpectPeakWithinLimit();

  // The good backup stays byte for byte; a refused SystemSetting.xml is replaced from it.
  EXPECT_EQ(ReadText(backup), good);
  const std::string name = fs::path(c.path).filename().string();
  if (name == "SystemSetting.xml") {
    EXPECT_LT(fs::file_size(live), 1024u * 1024);
  } else if (name == "LoggerSetting.xml") {
    // The refused file is kept aside whole, and a fresh base file takes its place.
    std::string aside;
    for (const auto& entry : fs::directory_iterator(Path(kSettingsDir))) {
      if (entry.path().filename().string().rfind("LoggerSetting.xml.broken-", 0) == 0) {
        aside = ReadText(entry.path().string());
      }
    }
    EXPECT_EQ(aside, nested);
    EXPECT_LT(fs::file_size(Path(c.path)), 64u * 1024);
  } else {
    // Nothing else rewrites the file.
    EXPECT_EQ(ReadText(Path(c.path)), nested);
  }
  EXPECT_EQ(StopAndWaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NestedSettingsFileTest,
    ::testing::Values(NestedSettingsCase{"SystemSetting",
                                         "/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml",
                                         "logger", "SystemSettingXml Load err(Load from file) ["},
                      NestedSettingsCase{
                          "LoggerSetting", "/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml",
                          "LoggerSetting",
                          "Load xml fail. file:[/usr/local/etc/kestahome/SettingsXML/"
                          "LoggerSetting.xml] ["},
                      NestedSettingsCase{"LoggerSettingCustom",
                                         "/var/local/kestahome/SettingXML/LoggerSettingCustom.xml",
                                         "LoggerSetting",
                                         "Load xml fail. file:[/var/local/kestahome/SettingXML/"
                                         "LoggerSettingCustom.xml] ["},
                      NestedSettingsCase{"VrmSetting", "/usr/local/etc/tovvrm/VrmSetting.xml",
                                         "vrmSetting", "VrmSetting.xml read failed. VRM IF OFF. ["},
                      NestedSettingsCase{
                          "IgnoreDeviceSetting",
                          "/var/local/kestahome/function/ignore/IgnoreDeviceSetting.xml",
                          "ignoreDeviceSetting", "IgnoreDeviceSetting.xml read failed. ["}),
    [](const ::testing::TestParamInfo<NestedSettingsCase>& info) { return info.param.name; });

// The sample's PCS definition replaced by one whose DOCTYPE declares entities: it is refused
// before anything is declared or expanded, and the daemon runs on without it.
TEST_F(HostileXmlSystemTest, DefinitionFileWithEntitiesIsRefusedInLittleMemory) {
  WriteText(Path(kDefinitionPath), DefinitionWithEntities());
  Start();
  EXPECT_TRUE(daemon_->WaitFor(kNoDocumentType, kStepTimeout)) << daemon_->Output();
  EXPECT_TRUE(HasLineWith(
      {"dev xml Load err. file name:[" + std::string(kDefinitionPath) + "]", kNoDocumentType}))
      << daemon_->Output();
  ExpectPeakWithinLimit();
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// The cloud answers the sample's first message, GetDeviceConfigList, with a reply far above the
// reply cap. The broker never delivers it: the library announced its Maximum Packet Size, so
// the request ends as a time-out (status 4) without the reply ever reaching the daemon.
class OversizedReplyTest : public HostileXmlSystemTest,
                           public ::testing::WithParamInterface<size_t> {
 protected:
  void TearDown() override {
    if (daemon_) daemon_->Terminate(kDaemonStopTimeout);
    daemon_.reset();
    responder_.Stop();
    broker_.Stop();
    HostileXmlSystemTest::TearDown();
  }

  test::Broker broker_;
  test::Responder responder_;
};

TEST_P(OversizedReplyTest, IsATimeOutInLittleMemory) {
  if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
  ASSERT_TRUE(broker_.Start(root_));
  const std::string url = broker_.Url("velk/cloud");
  const std::string data = root_ + "/reply-data.xml";
  WriteText(data, "<x>" + std::string(GetParam() - 7, 'a') + "</x>");
  ASSERT_TRUE(
      responder_.Start(url, root_ + "/cloud", {"GetDeviceConfigList=data:" + data, "*=SUCCESS"}));
  const std::string settings = Path(std::string(kSettingsDir) + "/SystemSetting.xml");
  std::string text = ReadText(settings);
  const std::string empty = "<serverUrl></serverUrl>";
  const size_t at = text.find(empty);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, empty.size(), "<serverUrl>" + url + "</serverUrl>");
  WriteText(settings, text);
  const std::string conf = Path(std::string(kSettingsDir) + "/mqttif.conf");
  WriteText(conf, "replyTimeoutMs=10000\nconnectTimeoutMs=3000\n");
  ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);

  Start();
  ASSERT_TRUE(daemon_->WaitFor("SendCommandToCloud GetDevCfgList rq fail", kStepTimeout))
      << daemon_->Output();
  // The responder did answer; the library saw no reply within its limit.
  EXPECT_EQ(test::CapturedPaths(root_ + "/cloud", "GetDeviceConfigList").size(), 1u);
  EXPECT_EQ(daemon_->Count("datSnd fail. [5]"), 1u) << daemon_->Output();
  ExpectPeakWithinLimit();
  EXPECT_EQ(StopAndWaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OversizedReplyTest,
                         ::testing::Values(size_t{16} << 20, size_t{100} << 20),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::to_string(info.param >> 20) + "MiB";
                         });

}  // namespace
}  // namespace velk
