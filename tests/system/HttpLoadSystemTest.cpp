// The local HTTP port of the real velkd under many slow commands at once, as the local tools
// send them from one address: a date script that takes seconds holds each worker, and every
// whole request is still answered, another address is served beside them, and a request
// beyond the waiting places is answered 503 instead of being reset.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/CommandReply.h"
#include "support/RawHttpClient.h"
#include "support/SampleDaemonTest.h"
#include "support/SamplePlant.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using test::CommandReply;
using test::CommandRequestText;
using test::ReadText;
using test::WriteText;

const milliseconds kStartTimeout{20000};

// One client connection with a whole request sent.
std::unique_ptr<test::RawClient> Send(unsigned short port, const std::string& from,
                                      const std::string& request) {
  auto client = std::make_unique<test::RawClient>(port, from);
  client->SetTimeout(std::chrono::seconds(60));
  client->Send(request);
  return client;
}

// The status of the command reply in what a client got ("" when there is none).
std::string ReplyStatus(test::RawClient& client) {
  const std::string text = client.ReadAll();
  const std::size_t body = text.find("\r\n\r\n");
  return body == std::string::npos ? text : CommandReply::Parse(text.substr(body + 4)).status;
}

std::string Post(const std::string& command, const std::vector<std::string>& parameters) {
  const std::string body = CommandRequestText("8", command, parameters);
  return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HttpLoadSystemTest : public test::SampleDaemonTest {
 protected:
  HttpLoadSystemTest() : SampleDaemonTest("httpload") {}

  void SetUp() override {
    SampleDaemonTest::SetUp();
    std::filesystem::create_directories(Path("/bin"));
    std::filesystem::create_symlink("/bin/bash", Path("/bin/bash"));
    // The date script: notes its start, sleeps the seconds in "delay", then waits for
    // "release" to exist.
    WriteText(Path("/usr/local/tovntp/set_date.sh"),
              "echo started >> \"" + Path("/set_date.calls") + "\"\nsleep \"$(cat \"" +
                  Path("/delay") + "\")\"\nwhile [ ! -e \"" + Path("/release") +
                  "\" ]; do sleep 0.05; done\nexit 0\n");
    const std::string setting = test::SystemSettingPath(root_);
    WriteText(setting, test::ReplaceAll(ReadText(setting), "<cloudCooperation>1</cloudCooperation>",
                                        "<cloudCooperation>0</cloudCooperation>"));
  }

  void Start(int delaySeconds, bool released) {
    WriteText(Path("/delay"), std::to_string(delaySeconds) + "\n");
    if (released) WriteText(Path("/release"), "");
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ASSERT_TRUE(daemon_->WaitFor("] LMgr StartServer", kStartTimeout)) << daemon_->Output();
  }

  std::size_t ScriptStarts() const {
    const std::string calls = ReadText(Path("/set_date.calls"));
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n'));
  }
  bool WaitScriptStarts(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ScriptStarts() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return ScriptStarts() >= count;
  }

  std::vector<std::unique_ptr<test::RawClient>> SendDates(int count) {
    std::vector<std::unique_ptr<test::RawClient>> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(Send(port_, "127.0.0.1", Post("SetDateForLogger", {"20240102030405"})));
    }
    return clients;
  }
};

// Seven-second commands from one address, more than its share of the workers: all answered.
TEST_F(HttpLoadSystemTest, TwelveSevenSecondCommandsOfOneAddressAreAllAnswered) {
  ASSERT_NO_FATAL_FAILURE(Start(7, true));
  std::vector<std::unique_ptr<test::RawClient>> clients = SendDates(12);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(ReplyStatus(*clients[i]), "SUCCESS") << i;
  }
  EXPECT_EQ(ScriptStarts(), 12u);
}

// Forty three-second commands from one address, more than there are workers: those beyond
// wait for a worker and are answered. Another address is served at once beside them.
TEST_F(HttpLoadSystemTest, FortyCommandsOfOneAddressAreAllAnsweredAndAnotherAddressIsServed) {
  ASSERT_NO_FATAL_FAILURE(Start(3, true));
  std::vector<std::unique_ptr<test::RawClient>> clients = SendDates(40);
  // Every worker of the pool is running a script.
  ASSERT_TRUE(WaitScriptStarts(32));
  const auto asked = std::chrono::steady_clock::now();
  std::unique_ptr<test::RawClient> other =
      Send(port_, "127.0.0.2", Post("GetEditStateForLogger", {}));
  EXPECT_FALSE(ReplyStatus(*other).empty());
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(waited, milliseconds(1500))
      << std::chrono::duration_cast<milliseconds>(waited).count() << " ms";
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(ReplyStatus(*clients[i]), "SUCCESS") << i;
  }
  EXPECT_EQ(ScriptStarts(), 40u);
}

// With every worker busy, 256 whole requests wait; the next one is answered 503 with
// Retry-After and the connection closed, and the daemon logs it. The waiting ones are all served
// once the scripts end.
TEST_F(HttpLoadSystemTest, TheRequestBeyondTheWaitingPlacesIsAnswered503) {
  ASSERT_NO_FATAL_FAILURE(Start(0, false));
  std::vector<std::unique_ptr<test::RawClient>> clients = SendDates(32);
  ASSERT_TRUE(WaitScriptStarts(32));
  std::vector<std::unique_ptr<test::RawClient>> waiting = SendDates(256);
  std::unique_ptr<test::RawClient> refused =
      Send(port_, "127.0.0.1", Post("SetDateForLogger", {"20240102030405"}));
  const std::string answer = refused->ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(daemon_->WaitFor("] LSvr Requests answered 503, too many waiting. count:[1]",
                               milliseconds(10000)));
  WriteText(Path("/release"), "");
  for (auto& client : clients) EXPECT_EQ(ReplyStatus(*client), "SUCCESS");
  std::size_t answered = 0;
  for (auto& client : waiting) answered += ReplyStatus(*client) == "SUCCESS" ? 1 : 0;
  EXPECT_EQ(answered, waiting.size());
  EXPECT_EQ(ScriptStarts(), 32u + 256u);
}

}  // namespace
}  // namespace velk
