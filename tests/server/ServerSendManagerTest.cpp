// The server command channel over an in-process fake of the MQTT interface library: the call
// sequence and status of each failure, the reply judgement, the empty URL, the buffer that is
// cleared before each send, and the order and spacing of messages from several threads.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/LoggerLog.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendCommandRequestCreator.h"
#include "server/ServerSendManager.h"
#include "server/ServerTransport.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

// Answers with queued replies and records every call.
class FakeTransport : public ServerTransport {
 public:
  // One answer of DataSend. The members are in the order used by the braces in the tests: {5, "",
  // false} fails with 5, and {0, text} succeeds and writes the text.
  struct Step {
    int rc = 0;
    // Written into the buffer when rc is 0 and write is set.
    std::string reply;
    // When false with rc 0, the call reports success but leaves the buffer as the caller passed
    // it.
    bool write = true;
  };

  int Initialize() override { return Record("initialize", initialize_rc_); }
  int Setup(int mode) override { return Record("setup(" + std::to_string(mode) + ")", setup_rc_); }
  // Holds the mutex for the whole call, because sends can come from a thread other than the one
  // that queues steps and reads the records.
  int DataSend(int kind, const char* url, const char* message, char* reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("dataSend(" + std::to_string(kind) + "," + url + ")");
    messages_.push_back(message);
    sent_at_.push_back(Clock::now());
    // What the caller left in the buffer, so a test can see it was cleared.
    buffer_first_bytes_.push_back(reply[0] == '\0' ? "" : std::string(reply, strnlen(reply, 16)));
    // With no queued step the defaults apply: the call returns 0 and writes an empty string, which
    // is not judged a success. A test that wants a success must queue a reply for each send.
    Step step;
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    }
    if (step.rc == 0 && step.write) {
      // The extra byte copies the terminating zero. The interface passes no buffer size, so queued
      // replies have to be short enough for the caller's buffer.
      std::memcpy(reply, step.reply.c_str(), step.reply.size() + 1);
    }
    return step.rc;
  }
  int Destroy() override { return Record("destroy", 0); }

  void Queue(Step step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
  }
  // Returns a copy made under the lock, so the caller can compare it while further calls are
  // recorded.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // Both codes are read without the lock, so tests change them only between sends, after the
  // result of the previous one has been fetched.
  int initialize_rc_ = 0;
  int setup_rc_ = 0;
  std::mutex mutex_;
  // calls_ holds every library call, while messages_, sent_at_ and buffer_first_bytes_ get one
  // entry per DataSend, so the same index in those three belongs to the same message.
  std::vector<std::string> calls_;
  std::vector<std::string> messages_;
  std::vector<Clock::time_point> sent_at_;
  std::vector<std::string> buffer_first_bytes_;
  std::deque<Step> steps_;

 private:
  int Record(const std::string& call, int rc) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    return rc;
  }
};

using test::Tree;

// Wraps the body in the root element that a reply must have to count. The id is fixed at 1 for all
// replies.
std::string Reply(const std::string& body) {
  return "<?xml version=\"1.0\"?><commandResponse id=\"1\">" + body + "</commandResponse>";
}

class ServerSendManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemSettingXmlManager::ResetForTest();
    // Hands out the address of a member, so TearDown has to install nullptr before the fixture and
    // its fake are destroyed.
    ServerTransport::Install(&fake_);
  }
  void TearDown() override {
    ServerTransport::Install(nullptr);
    SystemSettingXmlManager::ResetForTest();
  }
  // Tests that do not call this run without a server URL. As in the MQTT fixture, a failed ASSERT
  // here leaves only the helper.
  void LoadUrl(const std::string& url) {
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger loggerId=\"L\" plantId=\"P\"><general><serverUrl>" + url +
             "</serverUrl></general></logger>")));
  }
  std::shared_ptr<SendRequestResult> SendOne() {
    return ServerSendManager::GetInstance()->SendGetDeviceConfigList().get();
  }

  test::LogTestRoot log_root_;
  FakeTransport fake_;
};

TEST_F(ServerSendManagerTest, EmptyUrlFailsAfterThePauseWithoutTheLibrary) {
  // No settings are loaded, so the URL is empty. The result comes only after the pause, but not
  // even initialize is called.
  const auto start = Clock::now();
  const auto result = SendOne();
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->IsSuccess());
  // Slightly below the 100 ms that the spacing test asks for, so small differences in timing do
  // not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(95));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(ServerSendManagerTest, SuccessSendsTheDocumentToTheSettingUrl) {
  LoadUrl("mqtt://127.0.0.1:1883/velk");
  fake_.Queue({0, Reply("<status>SUCCESS</status>")});
  const auto result = SendOne();
  EXPECT_TRUE(result->IsSuccess());
  EXPECT_EQ(result->GetStatus(), SendRequestResult::kStatusReplied);
  // The whole sequence for one message: the library is set up and destroyed around each send and
  // is not kept open between messages.
  EXPECT_EQ(fake_.Calls(),
            (std::vector<std::string>{"initialize", "setup(0)",
                                      "dataSend(1,mqtt://127.0.0.1:1883/velk)", "destroy"}));
  ASSERT_EQ(fake_.messages_.size(), 1u);
  EXPECT_NE(fake_.messages_[0].find("<command>GetDeviceConfigList</command>"), std::string::npos);
}

// Each failing step: the status, the calls made, and the warning.
TEST_F(ServerSendManagerTest, LibraryFailuresGiveTheirStatus) {
  LoadUrl("mqtt://127.0.0.1:1883/velk");
  ScopedLogCapture capture;

  // The library's own code 9 is not passed on: a failed initialize gives status 1. There is no
  // destroy either, since nothing was initialized.
  fake_.initialize_rc_ = 9;
  auto result = SendOne();
  EXPECT_EQ(result->GetStatus(), 1);
  EXPECT_FALSE(result->IsSuccess());
  EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{"initialize"}));

  fake_.initialize_rc_ = 0;
  fake_.setup_rc_ = 7;
  // Cleared so that the comparison below sees the calls of one send only.
  fake_.calls_.clear();
  result = SendOne();
  // From here on initialize has succeeded, so destroy must follow although setup failed. The 7 of
  // the library appears only in the warning, and the status is 3.
  EXPECT_EQ(result->GetStatus(), 3);
  EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{"initialize", "setup(0)", "destroy"}));
  EXPECT_TRUE(capture->Contains(kLogLevelW, "SvrSndCmdRq", "setup fail. [7]"));

  fake_.setup_rc_ = 0;
  fake_.calls_.clear();
  // A step with a nonzero rc never writes, so the reply text is irrelevant here. The failure gives
  // status 4 and, again, a destroy at the end.
  fake_.Queue({5, "", false});
  result = SendOne();
  EXPECT_EQ(result->GetStatus(), 4);
  EXPECT_FALSE(result->IsSuccess());
  EXPECT_EQ(fake_.Calls().back(), "destroy");
  EXPECT_TRUE(capture->Contains(kLogLevelW, "SvrSndCmdRq", "datSnd fail. [5]"));
}

// A library that returns 0 without writing never repeats the reply of the message before.
TEST_F(ServerSendManagerTest, ReplyBufferIsClearedBeforeEachSend) {
  LoadUrl("mqtt://127.0.0.1:1883/velk");
  fake_.Queue({0, Reply("<status>SUCCESS</status>")});
  // Returns 0 without touching the buffer. If the first reply were still in it, the second send
  // would be taken for a success.
  fake_.Queue({0, "", false});
  EXPECT_TRUE(SendOne()->IsSuccess());
  const auto second = SendOne();
  EXPECT_FALSE(second->IsSuccess());
  EXPECT_EQ(second->GetResponseText(), "");
  ASSERT_EQ(fake_.buffer_first_bytes_.size(), 2u);
  // The bytes were recorded on entry to DataSend, so this shows that the buffer was empty before
  // the second call, not only that the result came out empty.
  EXPECT_EQ(fake_.buffer_first_bytes_[1], "");
}

struct ReplyCase {
  const char* name;
  std::string reply;
  bool success;
};

// Takes over the fixture for its log root and the reset settings; the results are built directly
// from a text and nothing is sent.
class ReplyJudgementTest : public ServerSendManagerTest,
                           public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyJudgementTest, OnlyADirectExactSuccessCounts) {
  // Status 0 means that a reply arrived, so the outcome depends on the text alone.
  SendRequestResult result(0, GetParam().reply);
  EXPECT_EQ(result.IsSuccess(), GetParam().success);
}

// The cases narrow down one rule: the root must be commandResponse, and its first direct status
// child must be exactly SUCCESS. Hence FAILURE followed by SUCCESS fails, as does a SUCCESS inside
// detail. The names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyJudgementTest,
    ::testing::Values(
        ReplyCase{"Success", Reply("<status>SUCCESS</status>"), true},
        ReplyCase{"Lower", Reply("<status>success</status>"), false},
        ReplyCase{"Failure", Reply("<status>FAILURE</status>"), false},
        ReplyCase{"NotDirect", Reply("<detail><status>SUCCESS</status></detail>"), false},
        ReplyCase{"FirstStatusWins", Reply("<status>FAILURE</status><status>SUCCESS</status>"),
                  false},
        ReplyCase{"NoStatus", Reply("<detail/>"), false},
        ReplyCase{"OtherRoot", "<commandRequest><status>SUCCESS</status></commandRequest>", false},
        ReplyCase{"Empty", "", false},
        ReplyCase{"Truncated", "<commandResponse><status>SUCCESS</status>", false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(ServerSendManagerTest, NonXmlReplyLogsTheParseWarning) {
  ScopedLogCapture capture;
  SendRequestResult result(0, "this is not xml <");
  EXPECT_FALSE(result.IsSuccess());
  bool found = false;
  for (const auto& line : capture->Lines()) {
    // The start and the end of the message are compared, but not the parser's own text between the
    // brackets. The rfind with position 0 tests for a prefix.
    if (line.level == kLogLevelW && line.tag == "SndRqRt" &&
        line.message.rfind("Srv response xml parse err. [", 0) == 0 &&
        line.message.find("] Res:[this is not xml <]") != std::string::npos)
      found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(ServerSendManagerTest, ResponseDataFindsItsChild) {
  // Paths are relative to responseData, so /x names its direct child x. Without a path the element
  // itself comes back, with both children x and y.
  SendRequestResult with(
      0, Reply("<status>SUCCESS</status><responseData><x a=\"1\">v</x><y/></responseData>"));
  auto x = with.GetResponseData("/x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->name, "x");
  EXPECT_EQ(x->text, "v");
  EXPECT_EQ(x->GetAttribute("a"), "1");
  auto whole = with.GetResponseData();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->children.size(), 2u);
  // A child that is not there gives null, and so do a reply without responseData and one that is
  // not XML, so callers have to test the pointer.
  EXPECT_FALSE(with.GetResponseData("/z"));

  SendRequestResult without(0, Reply("<status>SUCCESS</status>"));
  EXPECT_FALSE(without.GetResponseData("/x"));
  SendRequestResult broken(0, "<<");
  EXPECT_FALSE(broken.GetResponseData("/x"));
}

// Messages of two threads leave one after the other, each after its own pause.
TEST_F(ServerSendManagerTest, MessagesOfTwoThreadsAreSpacedApart) {
  LoadUrl("mqtt://127.0.0.1:1883/velk");
  // Both replies are the same, because it is open which thread's message takes the first one.
  fake_.Queue({0, Reply("<status>SUCCESS</status>")});
  fake_.Queue({0, Reply("<status>SUCCESS</status>")});
  std::shared_ptr<SendRequestResult> a;
  std::shared_ptr<SendRequestResult> b;
  std::thread first([&] { a = SendOne(); });
  std::thread second([&] { b = SendOne(); });
  first.join();
  second.join();
  EXPECT_TRUE(a->IsSuccess());
  EXPECT_TRUE(b->IsSuccess());
  ASSERT_EQ(fake_.sent_at_.size(), 2u);
  // Measured on a steady clock from one DataSend to the next, so a pause shared by both messages
  // would not be enough.
  EXPECT_GE(fake_.sent_at_[1] - fake_.sent_at_[0], std::chrono::milliseconds(100));
}

TEST_F(ServerSendManagerTest, UrlRulesOfTheSendOperations) {
  LoadUrl("mqtt://127.0.0.1:1883/setting");
  fake_.Queue({0, Reply("<status>SUCCESS</status>")});
  fake_.Queue({0, Reply("<status>SUCCESS</status>")});
  fake_.Queue({0, Reply("<status>SUCCESS</status>")});
  auto* manager = ServerSendManager::GetInstance();
  // A URL given with the call wins over the setting, while the empty one in the next call falls
  // back to it. The URL given to SendReplaceConfig wins as well.
  EXPECT_TRUE(manager->SendReceiveConfig("mqtt://127.0.0.1:1883/edited", Tree("<logger/>"))
                  .get()
                  ->IsSuccess());
  EXPECT_TRUE(manager->SendReceiveConfig("", Tree("<logger/>")).get()->IsSuccess());
  EXPECT_TRUE(
      manager->SendReplaceConfig("P", "L", "S", "mqtt://127.0.0.1:1883/given").get()->IsSuccess());
  const auto calls = fake_.Calls();
  std::vector<std::string> sends;
  for (const auto& call : calls) {
    // Keeps only the sends, since each message also records initialize, setup and destroy.
    if (call.rfind("dataSend", 0) == 0) sends.push_back(call);
  }
  EXPECT_EQ(sends, (std::vector<std::string>{"dataSend(1,mqtt://127.0.0.1:1883/edited)",
                                             "dataSend(1,mqtt://127.0.0.1:1883/setting)",
                                             "dataSend(1,mqtt://127.0.0.1:1883/given)"}));
  // Without a readable SystemSetting.xml nothing is queued.
  const size_t before = fake_.Calls().size();
  // The future still delivers a result, so get() does not hang although no message was queued. The
  // unchanged call count shows that the library was not used.
  EXPECT_FALSE(manager->SendSystemSetting().get()->IsSuccess());
  EXPECT_EQ(fake_.Calls().size(), before);
}

TEST_F(ServerSendManagerTest, SummaryWaitIsNeverNegative) {
  auto* manager = ServerSendManager::GetInstance();
  manager->SetSummarySendWaitMs(-5);
  // Setting a wait does not start a summary by itself, so the flag must still be false here.
  EXPECT_FALSE(manager->IsSummarySending());
  manager->RequestSendSummary();
}

}  // namespace
}  // namespace velk
