// The server link end to end: our MQTT interface library talks MQTT 5 to a real mosquitto on a
// free loopback port, and tools/cloud-responder answers as the cloud server would.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

// WriteConf puts this value into mqttif.conf, and the first test searches the captured log lines
// for the same text, so it should be a string that cannot turn up in a log line by chance.
const char kPassword[] = "s3cret-Pass-77";
// Default reply limit of WriteConf and also the lower bound in NoAnswerEndsAtTheReplyLimit, where
// the send must take at least 1500 ms and less than 6500 ms.
constexpr int kReplyTimeoutMs = 1500;

using test::Tree;

// SetUp starts only the broker. Each test starts the responder itself, because the replies it
// should give are fixed at that start. The server manager and the settings manager are
// process-wide singletons, so TearDown has to put both back for the next test.
class ServerLinkMqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once and the test body does not run, but gtest still calls TearDown,
    // so the Stop calls there must also work on a broker and a responder that were never started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemSettingXmlManager::ResetForTest();
    ASSERT_TRUE(broker_.Start(root().path()));
    url_ = broker_.Url("velk/cloud");
    capture_ = root().path() + "/cloud";
    // Mode 0600 matters: with 0644 a send ends in kStatusInitializeFailed, as the last test shows.
    WriteConf(0600);
    // The serverUrl in the settings is the target of sends that are given no URL of their own, so
    // it has to be the address of this test's broker.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" +
             url_ + "</serverUrl></general></logger>")));
  }
  void TearDown() override {
    // As at the daemon's stop: no message is left under way when the process ends.
    ServerSendManager::GetInstance()->Stop();
    // A stopped manager answers later sends with kStatusNotSent, so it is reset here to let the
    // next test in the same process send again.
    ServerSendManager::GetInstance()->ResetForTest();
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
  }

  // Writes the whole file anew, so a test that needs another mode or limit calls it again after
  // SetUp and before its first send.
  void WriteConf(mode_t mode, int replyTimeoutMs = kReplyTimeoutMs) {
    const std::string path =
        root().WriteFile("/usr/local/etc/kestahome/SettingsXML/mqttif.conf",
                         "# test limits\nreplyTimeoutMs=" + std::to_string(replyTimeoutMs) +
                             "\nconnectTimeoutMs=3000\nuser=velk\npassword=" + kPassword + "\n");
    // The mode is set explicitly after writing, so it does not depend on the umask of whoever runs
    // the tests.
    chmod(path.c_str(), mode);
  }

  // Each entry has the form command=behaviour, with * for every command; with no entries the
  // responder answers SUCCESS. A failed ASSERT in this helper only leaves the helper, and the test
  // body goes on.
  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }

  // Blocks until the message is answered or has failed, because it calls get() on the returned
  // future. Tests that need the message still under way keep the future instead.
  std::shared_ptr<SendRequestResult> SendError() {
    return ServerSendManager::GetInstance()
        ->SendReceiveError("0001", "2", "E-12",
                           std::unique_ptr<TimeStamp>(new TimeStamp(*TimeStamp::Now())), "PCS-1",
                           "1")
        .get();
  }

  const test::TempRoot& root() const { return log_root_.root(); }

  // Declared first and so destroyed last: the broker and the responder work with paths below this
  // temporary root.
  test::LogTestRoot log_root_;
  test::Broker broker_;
  test::Responder responder_;
  std::string url_;
  std::string capture_;
};

TEST_F(ServerLinkMqttTest, ReceiveErrorIsAcceptedAndCaptured) {
  StartResponder();
  ScopedLogCapture capture;
  const auto result = SendError();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->IsSuccess()) << result->GetStatus() << " " << result->GetResponseText();
  const auto files = test::FilesEndingWith(capture_, "-ReceiveError.xml");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = test::ReadWholeFile(files[0]);
  // The arguments of SendError come back as attributes: PCS-1 and 1 as the device name and number,
  // 2 as the level and 0001 as the physicalid. The element is checked in two fragments, since its
  // time is the moment of the send and cannot be compared with a fixed text.
  EXPECT_NE(text.find("<e devicename=\"PCS-1\" devicenumber=\"1\" level=\"2\" physicalid=\"0001\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("x=\"1\">E-12</e>"), std::string::npos) << text;
  // The broker password never reaches a log line.
  for (const auto& line : capture->Lines()) {
    EXPECT_EQ(line.message.find(kPassword), std::string::npos) << line.message;
  }
}

TEST_F(ServerLinkMqttTest, LowerCaseStatusIsNoSuccess) {
  StartResponder({"ReceiveError=lower"});
  const auto result = SendError();
  // Status and success are separate verdicts: a reply did arrive, so the status is kStatusReplied,
  // but its status text is not exactly SUCCESS.
  EXPECT_EQ(result->GetStatus(), SendRequestResult::kStatusReplied);
  EXPECT_FALSE(result->IsSuccess());
}

TEST_F(ServerLinkMqttTest, NoAnswerEndsAtTheReplyLimit) {
  StartResponder({"*=none"});
  const auto start = Clock::now();
  const auto result = SendError();
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result->GetStatus(), SendRequestResult::kStatusSendFailed);
  EXPECT_FALSE(result->IsSuccess());
  EXPECT_GE(elapsed, std::chrono::milliseconds(kReplyTimeoutMs));
  EXPECT_LT(elapsed, std::chrono::milliseconds(kReplyTimeoutMs + 5000));
}

// The daemon's stop does not wait for the server: the unanswered message ends at once, the one
// queued behind it is answered unsent, the worker is joined and nothing is sent after it.
TEST_F(ServerLinkMqttTest, StopEndsTheUnansweredMessageAndRefusesLaterOnes) {
  // With a reply limit of 60 s, a Stop that returns within 20 s cannot have been ended by that
  // limit. The file must be rewritten before the first send.
  WriteConf(0600, 60000);
  StartResponder({"*=none"});
  ServerSendManager* link = ServerSendManager::GetInstance();
  auto underWay = link->SendGetDeviceConfigList();
  // Once the responder has captured the document, the first message is known to be waiting for its
  // reply. Without this wait Stop could find it still queued, and it would end as kStatusNotSent
  // instead of kStatusSendFailed.
  ASSERT_TRUE(test::LogTestRoot::WaitFor(
      [&] { return !test::FilesEndingWith(capture_, "-GetDeviceConfigList.xml").empty(); }));
  auto queued = link->SendGetDeviceConfigList();

  const auto stopping = Clock::now();
  link->Stop();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(20));
  // A wait of zero seconds only polls: the future must already be ready when Stop returns, and a
  // later get() cannot block.
  ASSERT_EQ(underWay.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(underWay.get()->GetStatus(), SendRequestResult::kStatusSendFailed);
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(queued.get()->GetStatus(), SendRequestResult::kStatusNotSent);
  auto later = link->SendGetDeviceConfigList();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(later.get()->GetStatus(), SendRequestResult::kStatusNotSent);
  // Only the first message was ever captured, so neither the queued one nor the one after Stop
  // went out.
  EXPECT_EQ(test::FilesEndingWith(capture_, "-GetDeviceConfigList.xml").size(), 1u);
}

TEST_F(ServerLinkMqttTest, TwoThreadsAreServedOneAfterTheOther) {
  StartResponder();
  std::shared_ptr<SendRequestResult> a;
  std::shared_ptr<SendRequestResult> b;
  // Either thread may get its message in first, so the test checks only the distance between the
  // two and not their order.
  std::thread first([&] { a = SendError(); });
  std::thread second(
      [&] { b = ServerSendManager::GetInstance()->SendGetDeviceConfigList().get(); });
  first.join();
  second.join();
  EXPECT_TRUE(a->IsSuccess());
  EXPECT_TRUE(b->IsSuccess());
  std::istringstream log(test::ReadWholeFile(capture_ + "/received.log"));
  // Each line of received.log holds a time in milliseconds, a command and an id. Only the times
  // are kept, in the order in which the messages were logged.
  std::vector<long long> times;
  long long ms = 0;
  std::string command;
  std::string id;
  while (log >> ms >> command >> id) times.push_back(ms);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 100);
}

TEST_F(ServerLinkMqttTest, NonXmlReplyIsNoSuccess) {
  StartResponder({"ReceiveError=notxml"});
  ScopedLogCapture capture;
  const auto result = SendError();
  EXPECT_FALSE(result->IsSuccess());
  EXPECT_TRUE(capture->ContainsText("Srv response xml parse err. ["));
}

TEST_F(ServerLinkMqttTest, ResponseDataComesBack) {
  root().WriteFile("/data.xml", "<x a=\"1\">v</x>");
  StartResponder({"GetDeviceConfigList=data:" + root().path() + "/data.xml"});
  const auto result = ServerSendManager::GetInstance()->SendGetDeviceConfigList().get();
  ASSERT_TRUE(result->IsSuccess());
  const auto x = result->GetResponseData("/x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->text, "v");
}

// A reply that does not fit the buffer is a failure, never a truncated success.
TEST_F(ServerLinkMqttTest, OversizedReplyFails) {
  // The element alone is 140007 characters long (140000 plus 7 for its tags), before the response
  // around it is counted.
  root().WriteFile("/big.xml", "<x>" + std::string(140000, 'a') + "</x>");
  StartResponder({"GetDeviceConfigList=data:" + root().path() + "/big.xml"});
  const auto result = ServerSendManager::GetInstance()->SendGetDeviceConfigList().get();
  EXPECT_EQ(result->GetStatus(), SendRequestResult::kStatusSendFailed);
  EXPECT_FALSE(result->IsSuccess());
}

TEST_F(ServerLinkMqttTest, MalformedUrlsFailAtTheSend) {
  StartResponder();
  const std::string port = std::to_string(broker_.port());
  // In order: a scheme other than mqtt, no path, an empty topic, a port above 65535, no host, a
  // wildcard in the topic, and credentials in the URL. Each must end as a failed send with a
  // result, not as an exception or a hang.
  for (const std::string& url : std::vector<std::string>{
           "http://127.0.0.1:" + port + "/velk/cloud", "mqtt://127.0.0.1:" + port,
           "mqtt://127.0.0.1:" + port + "/", std::string("mqtt://127.0.0.1:99999/t"),
           std::string("mqtt://:1883/t"), "mqtt://127.0.0.1:" + port + "/velk/#",
           "mqtt://user:pw@127.0.0.1:" + port + "/t"}) {
    SCOPED_TRACE(url);
    const auto result =
        ServerSendManager::GetInstance()->SendReceiveConfig(url, Tree("<logger/>")).get();
    EXPECT_EQ(result->GetStatus(), SendRequestResult::kStatusSendFailed);
    EXPECT_FALSE(result->IsSuccess());
  }
  // The responder is running on the same broker, so an empty capture directory shows that no
  // document got through to it.
  EXPECT_TRUE(test::FilesEndingWith(capture_, ".xml").empty());
}

TEST_F(ServerLinkMqttTest, UnreachableBrokerFails) {
  // The settings still name the old port, where nothing listens now. The limit of 8 s leaves room
  // above the connectTimeoutMs of 3000 in the conf file.
  broker_.Stop();
  const auto start = Clock::now();
  const auto result = SendError();
  EXPECT_EQ(result->GetStatus(), SendRequestResult::kStatusSendFailed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

// A settings file that others may read is refused: it can hold the broker password.
TEST_F(ServerLinkMqttTest, WorldReadableSettingsAreRefused) {
  StartResponder();
  // Replaces the 0600 file of SetUp before the first send. The refusal comes at initialization, so
  // no document reaches the running responder.
  WriteConf(0644);
  const auto result = SendError();
  EXPECT_EQ(result->GetStatus(), SendRequestResult::kStatusInitializeFailed);
  EXPECT_TRUE(test::FilesEndingWith(capture_, ".xml").empty());
}

}  // namespace
}  // namespace velk
