// Drives the real velkd binary with hostile XML wherever it reads XML: an HTTP body of unclosed
// elements, deeply nested settings files and site overlay at start, a device-definition file
// that declares nested entities, server replies far above the reply cap, and documents of very
// many elements (parallel HTTP bodies, settings files, a received definition). Each is refused
// the way the daemon refuses a malformed one, and the daemon's peak resident memory stays within
// kPeakLimitKb (a start of the sample plant peaks at about 16 MB), or kParallelPeakLimitKb while
// 16 large bodies arrive at once.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <istream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/CommandReply.h"
#include "core/XmlNode.h"
#include "support/LargestPlant.h"
#include "support/MqttPeers.h"
#include "support/SampleDaemonTest.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SystemPlant.h"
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
const char kTooManyElements[] = "XML input has too many elements";
constexpr long kPeakLimitKb = 30 * 1024;
constexpr long kParallelPeakLimitKb = 64 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer builds take far more memory and run several times slower: there only the answers
// are checked, and the reply times are stretched.
constexpr bool kMeasuresMemory = false;
constexpr int kSlowdown = 5;
#else
constexpr bool kMeasuresMemory = true;
constexpr int kSlowdown = 1;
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

  void ExpectPeakWithinLimit(long limitKb = kPeakLimitKb) {
    if (!kMeasuresMemory) return;
    const long peak = daemon_->PeakRssKb();
    RecordProperty("peak_rss_kb", static_cast<int>(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, limitKb) << "peak RSS " << peak << " kB";
  }

  // The status and body of one request to the daemon's HTTP port; `sent` is called once the
  // whole request has gone out.
  std::pair<int, std::string> Request(const std::string& method, const std::string& body,
                                      const std::function<void()>& sent = nullptr) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port_));
    session.setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(method, method == Poco::Net::HTTPRequest::HTTP_GET ? "/x" : "/",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (method != Poco::Net::HTTPRequest::HTTP_GET) {
      request.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    session.sendRequest(request) << body << std::flush;
    if (sent) sent();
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

// ---- Documents of very many elements ----

// `count` empty `<a/>` elements in a row.
std::string EmptySiblings(int count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 4);
  for (int i = 0; i < count; ++i) text += "<a/>";
  return text;
}

// A command request whose requestData holds `inner`.
std::string CommandRequest(const std::string& command, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"68\"><command>" +
         command + "</command><requestData>" + inner + "</requestData></commandRequest>\n";
}

// A definition received by AddDeviceForLogger whose root holds `count` empty siblings.
std::string WideDefinition(int count) {
  return "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:devicedef:1\" FileName=\"wide.xml\" "
         "Version=\"1.0\">" +
         EmptySiblings(count) + "</lggrdev:Devices>";
}

// A sample-plant daemon polling through the communication-daemon simulator, every 2 s.
class ManyElementsTest : public HostileXmlSystemTest {
 protected:
  void SetUp() override {
    HostileXmlSystemTest::SetUp();
    good_ = test::SampleSettingsWithInterval(root_, 2);
    WriteText(test::SystemSettingPath(root_), good_);
  }

  void TearDown() override {
    if (daemon_) daemon_->Terminate(kDaemonStopTimeout);
    daemon_.reset();
    if (sim_) sim_->Stop();
    sim_.reset();
    HostileXmlSystemTest::TearDown();
  }

  void StartPolling() {
    const std::string scenario = root_ + "/velkcd-sim.scn";
    WriteText(scenario, ReadText(std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn"));
    record_ = root_ + "/velkcd-sim.record";
    sim_ =
        test::MakeCommunicationSimulator(root_, test::kComSocket, scenario, {"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    Start();
  }

  // Whether the simulator sees at least `count` more blocks on channel 1 than it had seen.
  bool Polls(size_t count = 2) {
    const size_t before = test::LinesWith(record_, " channel=1 ").size();
    return test::PollUntil(
        [&] { return test::LinesWith(record_, " channel=1 ").size() >= before + count; },
        std::chrono::seconds(30));
  }

  std::string BackupPath() const {
    return Path(std::string(kSettingsDir) + "/SystemSetting_BackUp.xml");
  }

  std::string good_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

// 16 bodies of 4 MB, each a request whose requestData holds 1,000,000 empty siblings, posted at
// once: every one is answered as a malformed body is, naming the element cap, and the peak
// stays within the goal (the bodies and their parses wait for their share of the memory).
TEST_F(ManyElementsTest, ParallelBodiesOfAMillionSiblingsAreAllAnsweredWithinTheGoal) {
  Start();
  const std::string body = CommandRequest("GetEditStateForLogger", EmptySiblings(1000000));
  ASSERT_LE(body.size(), 4u * 1024 * 1024);
  constexpr int kRequests = 16;
  std::vector<std::pair<int, std::string>> answers(kRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      try {
        answers[i] = Request(Poco::Net::HTTPRequest::HTTP_POST, body);
      } catch (const Poco::Exception& e) {
        answers[i] = {-1, e.displayText()};
      }
    });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(answers[i].first, 200) << answers[i].second;
    const CommandReply reply = CommandReply::Parse(answers[i].second);
    ASSERT_TRUE(reply.parsed) << answers[i].second;
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, "400");
    EXPECT_NE(reply.message.find(kTooManyElements), std::string::npos) << reply.message;
  }
  ExpectPeakWithinLimit(kParallelPeakLimitKb);
  RecordProperty("rss_after_kb", static_cast<int>(daemon_->RssKb()));
  EXPECT_EQ(Request(Poco::Net::HTTPRequest::HTTP_GET, "").second, "Unknown Request\n");
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// A settings file of 900,000 empty siblings (3.6 MB, below the size cap) is refused as a
// malformed one, naming the element cap; SystemSetting.xml's good backup stays byte for byte and
// the plant is polled.
class ManySiblingsSettingsFileTest : public ManyElementsTest,
                                     public ::testing::WithParamInterface<NestedSettingsCase> {};

TEST_P(ManySiblingsSettingsFileTest, IsRefusedAndThePlantPolled) {
  const NestedSettingsCase& c = GetParam();
  WriteText(BackupPath(), good_);
  const std::string wide = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(c.root) +
                           ">" + EmptySiblings(900000) + "</" + c.root + ">\n";
  ASSERT_LT(wide.size(), XmlNode::kMaxSettingsFileBytes);
  WriteText(Path(c.path), wide);

  ASSERT_NO_FATAL_FAILURE(StartPolling());
  EXPECT_TRUE(HasLineWith({"[E] ", c.line, kTooManyElements})) << daemon_->Output();
  EXPECT_TRUE(Polls()) << daemon_->Output();
  ExpectPeakWithinLimit();
  EXPECT_EQ(ReadText(BackupPath()), good_);
  if (std::string(c.name) == "LoggerSetting") {
    // Kept aside whole; a fresh base file takes its place.
    EXPECT_LT(fs::file_size(Path(c.path)), 64u * 1024);
  } else {
    EXPECT_EQ(ReadText(Path(c.path)), wide);
  }
  EXPECT_EQ(StopAndWaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ManySiblingsSettingsFileTest,
    ::testing::Values(
        NestedSettingsCase{"LoggerSetting",
                           "/usr/local/etc/kestahome/SettingsXML/LoggerSetting.xml",
                           "LoggerSetting",
                           "Load xml fail. file:[/usr/local/etc/kestahome/SettingsXML/"
                           "LoggerSetting.xml] ["},
        NestedSettingsCase{"VrmSetting", "/usr/local/etc/tovvrm/VrmSetting.xml", "vrmSetting",
                           "VrmSetting.xml read failed. VRM IF OFF. ["},
        NestedSettingsCase{"IgnoreDeviceSetting",
                           "/var/local/kestahome/function/ignore/IgnoreDeviceSetting.xml",
                           "ignoreDeviceSetting", "IgnoreDeviceSetting.xml read failed. ["}),
    [](const ::testing::TestParamInfo<NestedSettingsCase>& info) { return info.param.name; });

// A SystemSetting.xml that the reader refuses, or that it would take but that could not be
// written back (the indented rewrite after the start-up stamp would pass the size cap), beside a
// good backup: the daemon starts from the backup and polls, and the backup stays byte for byte,
// at this start and the next.
struct UnsavableSystemSetting {
  const char* name;
  std::string text;
  // In the E line that reports the live file.
  const char* reason;
  // A file the scan refuses costs little more than its text; one that is read takes its DOM
  // and tree, which the element cap bounds.
  long peak_limit_kb;
};

class UnsavableSystemSettingTest : public ManyElementsTest,
                                   public ::testing::WithParamInterface<UnsavableSystemSetting> {};

TEST_P(UnsavableSystemSettingTest, StartsFromTheBackupAndKeepsIt) {
  const UnsavableSystemSetting& c = GetParam();
  ASSERT_LT(c.text.size(), XmlNode::kMaxSettingsFileBytes);
  WriteText(BackupPath(), good_);
  WriteText(test::SystemSettingPath(root_), c.text);

  ASSERT_NO_FATAL_FAILURE(StartPolling());
  EXPECT_TRUE(HasLineWith({"[E] ", "SystemSettingXml Load err(Load from file) [", c.reason}))
      << daemon_->Output();
  EXPECT_TRUE(Polls()) << daemon_->Output();
  ExpectPeakWithinLimit(c.peak_limit_kb);
  EXPECT_EQ(ReadText(BackupPath()), good_);
  EXPECT_LT(fs::file_size(test::SystemSettingPath(root_)), 64u * 1024);
  EXPECT_EQ(StopAndWaitExit(), 0);

  // The next start reads what this one left.
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(Polls()) << daemon_->Output();
  EXPECT_EQ(ReadText(BackupPath()), good_);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

// 70,000 empty elements 60 levels down: 0.3 MB as read, some 4.6 MB once written indented.
std::string DeepCompactSystemSetting() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logger loggerId=\"X\">";
  for (int i = 0; i < 60; ++i) text += "<b>";
  text += EmptySiblings(70000);
  for (int i = 0; i < 60; ++i) text += "</b>";
  return text + "</logger>\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnsavableSystemSettingTest,
    ::testing::Values(
        UnsavableSystemSetting{
            "NineHundredThousandSiblings",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logger loggerId=\"X\">" +
                EmptySiblings(900000) + "</logger>\n",
            kTooManyElements, kPeakLimitKb},
        UnsavableSystemSetting{"TooLargeOnceWritten", DeepCompactSystemSetting(),
                               "too large to be written back", kParallelPeakLimitKb}),
    [](const ::testing::TestParamInfo<UnsavableSystemSetting>& info) { return info.param.name; });

// AddDeviceForLogger with a definition whose root holds many empty siblings is answered in time:
// written in time linear in its size, or refused by the element cap before any DOM is built.
struct WideDefinitionCase {
  int siblings;
  std::chrono::milliseconds within;
};

class WideDefinitionTest : public ManyElementsTest,
                           public ::testing::WithParamInterface<WideDefinitionCase> {};

TEST_P(WideDefinitionTest, IsAnsweredInTime) {
  const WideDefinitionCase& c = GetParam();
  Start();
  const std::string body = CommandRequest("AddDeviceForLogger", WideDefinition(c.siblings));
  const auto sent = std::chrono::steady_clock::now();
  const auto answer = Request(Poco::Net::HTTPRequest::HTTP_POST, body);
  const auto took = std::chrono::steady_clock::now() - sent;
  RecordProperty("reply_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(took).count()));
  EXPECT_LT(took, c.within * kSlowdown)
      << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
  const CommandReply reply = CommandReply::Parse(answer.second);
  ASSERT_TRUE(reply.parsed) << answer.second;
  const std::string written = Path(std::string(kDeviceXmlDir) + "/wide.xml");
  if (reply.status == "SUCCESS") {
    // Written whole, and it reads back.
    const std::string text = ReadText(written);
    EXPECT_EQ(test::LinesWith(written, "<a/>").size(), static_cast<size_t>(c.siblings));
    EXPECT_NO_THROW(XmlNode::ParseFileRoot(written, "lggrdev:Devices")) << text.substr(0, 200);
  } else {
    EXPECT_EQ(reply.code, "400");
    EXPECT_NE(reply.message.find(kTooManyElements), std::string::npos) << reply.message;
    EXPECT_FALSE(fs::exists(written));
  }
  ExpectPeakWithinLimit(kParallelPeakLimitKb);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Siblings, WideDefinitionTest,
                         ::testing::Values(WideDefinitionCase{80000, milliseconds(1000)},
                                           WideDefinitionCase{600000, milliseconds(5000)}),
                         [](const ::testing::TestParamInfo<WideDefinitionCase>& info) {
                           return std::to_string(info.param.siblings);
                         });

// A SIGTERM while AddDeviceForLogger handles a wide definition ends the daemon in order within
// 5 s, with the start-state file of a clean stop.
TEST_F(ManyElementsTest, StopDuringAWideDefinitionEndsWithinFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(Polls(1)) << daemon_->Output();
  const std::string body = CommandRequest("AddDeviceForLogger", WideDefinition(80000));
  std::promise<void> sent;
  std::thread client([&] {
    try {
      Request(Poco::Net::HTTPRequest::HTTP_POST, body, [&] { sent.set_value(); });
    } catch (const Poco::Exception&) {
      // The daemon may end before it answers.
    }
  });
  // The whole body has gone out: the stop comes while the daemon reads or handles it.
  const bool out =
      sent.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!out) client.join();
  ASSERT_TRUE(out);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  const bool ended = daemon_->WaitExit(std::chrono::seconds(5) * kSlowdown, &status);
  const auto took = std::chrono::steady_clock::now() - signalled;
  RecordProperty("stop_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(took).count()));
  client.join();
  ASSERT_TRUE(ended) << daemon_->Output();
  EXPECT_EQ(status, 0) << daemon_->Output();
  EXPECT_LT(took, std::chrono::seconds(5) * kSlowdown);
  EXPECT_EQ(ReadText(Path(kBootStatePath)), "normalReboot\n");
}

// The largest documents the daemon really reads pass the caps: the 8 x 31 plant's
// SystemSetting.xml loads at start as it is, and the largest definition the project has is taken
// by AddDeviceForLogger and written whole.
TEST_F(ManyElementsTest, TheLargestPlantAndDefinitionAreRead) {
  const std::string plant = test::LargestPlantSettings("lggrdev_sample_pcs");
  WriteText(test::SystemSettingPath(root_), plant);
  WriteText(BackupPath(), good_);
  Start();
  EXPECT_EQ(daemon_->Count("SystemSettingXml Load err"), 0u) << daemon_->Output();
  EXPECT_EQ(daemon_->Count("SystemSettingXml Load from backup"), 0u);
  EXPECT_EQ(test::LinesWith(test::SystemSettingPath(root_), "<address no=").size(), 248u);

  std::string definition = ReadText(std::string(VELK_FIXTURE_DIR) + "/devicexml/pcs_rtu.xml");
  definition = test::ReplaceAll(definition.substr(definition.find("<lggrdev:Devices")),
                                "FileName=\"pcs_rtu.xml\"", "FileName=\"largest.xml\"");
  const auto answer =
      Request(Poco::Net::HTTPRequest::HTTP_POST, CommandRequest("AddDeviceForLogger", definition));
  EXPECT_EQ(CommandReply::Parse(answer.second).status, "SUCCESS") << answer.second;
  const std::string written = Path(std::string(kDeviceXmlDir) + "/largest.xml");
  std::unique_ptr<XmlNode> tree;
  EXPECT_NO_THROW(tree = XmlNode::ParseFileRoot(written, "lggrdev:Devices"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->GetAttribute("Version"), "1.2");
  ExpectPeakWithinLimit(kParallelPeakLimitKb);
  EXPECT_EQ(StopAndWaitExit(), 0);
}

}  // namespace
}  // namespace velk
