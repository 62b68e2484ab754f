#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/HttpConnectionGate.h"
#include "commands/LoggerServer.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "support/LogTestRoot.h"
#include "support/RawHttpClient.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using test::CommandReply;
using test::CommandRequestText;

// Sets VELK_HTTP_PORT for the lifetime of the object.
class ScopedHttpPort {
 public:
  explicit ScopedHttpPort(const std::string& port) { setenv("VELK_HTTP_PORT", port.c_str(), 1); }
  ~ScopedHttpPort() { unsetenv("VELK_HTTP_PORT"); }
};

struct Answer {
  int status = 0;
  std::string contentType;
  std::string body;
  std::string allow;
};

Answer Ask(Poco::Net::HTTPClientSession& session, const std::string& method,
           const std::string& target, const std::string& body = "") {
  Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
  if (method == Poco::Net::HTTPRequest::HTTP_POST) request.setContentLength(body.size());
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  Answer answer;
  answer.status = response.getStatus();
  answer.contentType = response.getContentType();
  answer.allow = response.get("Allow", "");
  std::ostringstream text;
  Poco::StreamCopier::copyStream(in, text);
  answer.body = text.str();
  return answer;
}

Answer Ask(unsigned short port, const std::string& method, const std::string& target,
           const std::string& body = "") {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setTimeout(Poco::Timespan(20, 0));
  return Ask(session, method, target, body);
}

using test::RawClient;

std::string BodyOf(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

const char kGetUnknown[] = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
const char kUnknownPage[] = "Unknown Request\n";

class LoggerServerTest : public ::testing::Test {
 protected:
  void StartServer(const HttpGateState::Limits& limits = HttpGateState::Limits()) {
    ScopedHttpPort anyPort("0");
    server_.SetLimits(limits);
    ASSERT_TRUE(server_.Start());
    port_ = server_.GetPort();
    ASSERT_NE(port_, 0);
  }

  LoggerServer server_;
  unsigned short port_ = 0;
};

TEST_F(LoggerServerTest, AnswersOnTheConfiguredPortAndStops) {
  StartServer();
  // A second start keeps the running server.
  EXPECT_TRUE(server_.Start());
  EXPECT_EQ(server_.GetPort(), port_);
  EXPECT_EQ(Ask(port_, "GET", "/GetLog?x=1").body, "Unknown Request\n");
  server_.Stop();
  EXPECT_FALSE(server_.IsRunning());
  EXPECT_EQ(server_.GetPort(), 0);
  EXPECT_THROW(Ask(port_, Poco::Net::HTTPRequest::HTTP_GET, "/"), Poco::Net::NetException);
  // Stop while stopped does nothing.
  server_.Stop();
}

TEST_F(LoggerServerTest, GetTargetsWithoutAPageAreUnknown) {
  StartServer();
  for (const char* target : {"/getlog", "/GetLog?x=1", "/ChangeLogLevel", "/", "/DatabaseSample"}) {
    SCOPED_TRACE(target);
    ScopedLogCapture capture;
    const Answer get = Ask(port_, "GET", target);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.contentType, "text/html");
    EXPECT_EQ(get.body, "Unknown Request\n");
    EXPECT_TRUE(capture->Contains(kLogLevelI, "LSvr", std::string("Get rq [") + target + "]"));
  }
}

TEST_F(LoggerServerTest, PostsAreExecutedOnAnyPathOverOneKeptAliveConnection) {
  StartServer();
  Poco::Net::HTTPClientSession session("127.0.0.1", port_);
  session.setTimeout(Poco::Timespan(20, 0));
  for (const char* target : {"/", "/any/path", "/GetLog"}) {
    SCOPED_TRACE(target);
    const Answer post = Ask(session, "POST", target, CommandRequestText("7", "GetLoggerInfo"));
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.contentType, "text/xml");
    const CommandReply reply = CommandReply::Parse(post.body);
    EXPECT_EQ(reply.id, "7");
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, "400");
    EXPECT_EQ(reply.message, "command not found.");
    // No line feed is added to a reply.
    EXPECT_EQ(post.body.back(), '\n');
    EXPECT_NE(post.body.substr(post.body.size() - 2), "\n\n");
  }
  for (const std::string& body : {std::string(), std::string("junk")}) {
    const CommandReply reply = CommandReply::Parse(Ask(session, "POST", "/", body).body);
    EXPECT_EQ(reply.id, "0");
    EXPECT_EQ(reply.code, "400");
  }
}

TEST_F(LoggerServerTest, OversizedBodyIsRefusedUnreadAndOtherMethodsAreNotAllowed) {
  StartServer();
  RawClient big(port_);
  const auto start = std::chrono::steady_clock::now();
  big.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n");
  const std::string response = big.ReadAll();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << response;
  const CommandReply reply = CommandReply::Parse(BodyOf(response));
  EXPECT_EQ(reply.id, "0");
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message, "Request body too large.");

  for (const char* method : {"PUT", "DELETE", "HEAD", "get"}) {
    SCOPED_TRACE(method);
    RawClient client(port_);
    client.Send(std::string(method) + " / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    const std::string text = client.ReadAll();
    EXPECT_EQ(text.rfind("HTTP/1.1 405", 0), 0u) << text;
    EXPECT_NE(text.find("Allow: GET, POST\r\n"), std::string::npos) << text;
  }
}

TEST_F(LoggerServerTest, UnreadableRequestsAreAnsweredWithBadRequest) {
  StartServer();
  for (const char* head :
       {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "GARBAGE\r\n\r\n"}) {
    SCOPED_TRACE(head);
    RawClient client(port_);
    client.Send(head);
    const std::string text = client.ReadAll();
    EXPECT_EQ(text.rfind("HTTP/1.1 400", 0), 0u) << text;
  }
  // A chunked body is not read: the request counts as one without a body.
  RawClient chunked(port_);
  chunked.Send(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  const CommandReply reply = CommandReply::Parse(BodyOf(chunked.ReadAll()));
  EXPECT_EQ(reply.id, "0");
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(Ask(port_, "GET", "/x").body, "Unknown Request\n");
}

TEST_F(LoggerServerTest, ShortBodyOfAHalfClosedClientIsExecutedOnWhatArrived) {
  StartServer();
  RawClient client(port_);
  const std::string body = CommandRequestText("5", "restart");
  client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size() + 100) +
              "\r\n\r\n" + body);
  client.HalfClose();
  const CommandReply reply = CommandReply::Parse(BodyOf(client.ReadAll()));
  EXPECT_EQ(reply.id, "5");
  EXPECT_EQ(reply.message, "command not found.");
}

TEST_F(LoggerServerTest, IdleConnectionsDoNotLockThePortOut) {
  HttpGateState::Limits limits;
  // The read time is well above the answer's bound, so a loaded machine's slow answer is still
  // told apart from one that waited for the idle connections to be dropped.
  limits.request_read_ms = 4000;
  StartServer(limits);
  ScopedLogCapture capture;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  // Slow heads: a byte now and then.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawClient>(port_));
    slow.back()->Send("G");
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(port_, "GET", "/x").body, "Unknown Request\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  for (auto& client : slow) client->Send("E");
  // Each is dropped once its head has not arrived in time.
  EXPECT_TRUE(idle.front()->ClosedWithin(milliseconds(8000)));
  EXPECT_TRUE(slow.back()->ClosedWithin(milliseconds(8000)));
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(8000);
  while (!capture->ContainsText("Idle or slow connections dropped.") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(capture->Count("Idle or slow connections dropped."), 1u);
}

// Between requests a kept-alive connection waits in the gate, not in a worker: more idle
// kept-alive clients than there are workers leave another client's request unhindered. With
// workers held, the request would wait for the keep-alive time, far beyond the clients'
// receive timeout.
TEST_F(LoggerServerTest, KeptAliveIdleClientsHoldNoWorker) {
  HttpGateState::Limits limits;
  limits.keep_alive_ms = 120000;
  StartServer(limits);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 1; i <= 40; ++i) {
    SCOPED_TRACE(i);
    idle.push_back(std::make_unique<RawClient>(port_, "127.0.1." + std::to_string(i)));
    idle.back()->Send(kGetUnknown);
    ASSERT_EQ(BodyOf(idle.back()->ReadResponse()), kUnknownPage);
  }
  RawClient other(port_, "127.0.2.1");
  other.Send(kGetUnknown);
  EXPECT_EQ(BodyOf(other.ReadResponse()), kUnknownPage);
  // Each idle client is still kept alive and served again.
  for (auto& client : idle) {
    client->Send(kGetUnknown);
    EXPECT_EQ(BodyOf(client->ReadResponse()), kUnknownPage);
  }
}

// An idle kept-alive connection is closed after the keep-alive time (the read time here is far
// longer), which is its normal end and logs no drop; a next head that stays incomplete is
// dropped as slow.
TEST_F(LoggerServerTest, KeptAliveConnectionEndsAfterTheKeepAliveTime) {
  HttpGateState::Limits limits;
  limits.request_read_ms = 120000;
  StartServer(limits);
  ScopedLogCapture capture;
  RawClient client(port_);
  client.Send(kGetUnknown);
  ASSERT_EQ(BodyOf(client.ReadResponse()), kUnknownPage);
  EXPECT_TRUE(client.ClosedWithin(milliseconds(20000)));
  EXPECT_FALSE(capture->ContainsText("dropped."));

  HttpGateState::Limits slowHead;
  slowHead.request_read_ms = 1500;
  server_.Stop();
  StartServer(slowHead);
  RawClient slow(port_);
  slow.Send(kGetUnknown);
  ASSERT_EQ(BodyOf(slow.ReadResponse()), kUnknownPage);
  slow.Send("GET /x HT");
  EXPECT_TRUE(slow.ClosedWithin(milliseconds(20000)));
  ASSERT_TRUE(test::LogTestRoot::WaitFor(
      [&] { return capture->ContainsText("Idle or slow connections dropped. count:[1]"); }));
}

// Stands in for the date script: every run takes a worker until the test lets it end, and the
// order in which the runs started is kept. Runs are told apart by the seconds of the time each
// request carries.
class HoldingRunner : public ProcessRunner {
 public:
  ProcessResult Run(const std::vector<std::string>& argv, const Options&) override {
    const std::string seconds =
        argv.empty() || argv.back().size() < 2 ? "" : argv.back().substr(argv.back().size() - 2);
    std::unique_lock<std::mutex> lock(mutex_);
    started_.push_back(seconds);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || released_.count(seconds) != 0; });
    ProcessResult result;
    result.started = true;
    result.status = 0;
    return result;
  }
  // Lets the run of `seconds` end.
  void Release(const std::string& seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.insert(seconds);
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The runs started so far, once there are `count` of them (or after a generous wait).
  std::vector<std::string> WaitStarted(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_.size() >= count; });
    return started_;
  }
  std::size_t Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::set<std::string> released_;
  bool open_ = false;
};

// A whole "SetDateForLogger" request whose run is told apart by `seconds` (two digits).
std::string SetDateRequest(const std::string& seconds) {
  const std::string body = CommandRequestText("9", "SetDateForLogger", {"202401020304" + seconds});
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class LoggerServerLoadTest : public LoggerServerTest {
 protected:
  void TearDown() override {
    runner_->Open();
    server_.Stop();
  }
  // A client of `from` that has sent a whole request.
  std::unique_ptr<RawClient> Send(const std::string& from, const std::string& seconds) {
    auto client = std::make_unique<RawClient>(port_, from);
    client->Send(SetDateRequest(seconds));
    return client;
  }
  static std::string StatusOf(RawClient& client) {
    return CommandReply::Parse(BodyOf(client.ReadResponse())).status;
  }

  std::shared_ptr<HoldingRunner> runner_ = std::make_shared<HoldingRunner>();
  ScopedProcessRunner scoped_runner_{runner_};
};

TEST(HttpConnectionGateTest, WhoMayTakeAWorker) {
  struct Case {
    std::size_t peer_serving, serving_in_all;
    bool below_share_waiting;
    bool expected;
  };
  // A share of 2, 3 workers and 1 spare one.
  const Case cases[] = {
      {0, 0, false, true},  {1, 3, false, true},  // below its share: a spare worker too
      {1, 4, false, false},                       // every worker and spare one taken
      {2, 2, false, true},                        // at its share, nobody else waiting
      {5, 2, false, true},                        // far beyond it, a worker still free
      {2, 2, true, false},                        // an address below its share goes first
      {2, 3, false, false},                       // never to the spare worker
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpConnectionGate::MayHandOver(c.peer_serving, c.serving_in_all,
                                              c.below_share_waiting, 2, 3, 1),
              c.expected)
        << c.peer_serving << " " << c.serving_in_all << " " << c.below_share_waiting;
  }
}

// Alone, an address takes every worker; its further whole requests wait as long as the
// workers are busy, far beyond the request-read time, and go on in the order they came. A
// newcomer is served at once on a spare worker, and goes before the older requests of an
// address beyond its share when a worker frees.
TEST_F(LoggerServerLoadTest, WholeRequestsWaitInOrderAndANewcomerGoesFirst) {
  HttpGateState::Limits limits;
  limits.request_read_ms = 300;
  limits.max_per_peer = 2;
  limits.workers = 3;
  limits.spare_workers = 1;
  StartServer(limits);
  ScopedLogCapture capture;
  std::vector<std::unique_ptr<RawClient>> first;
  for (const char* seconds : {"01", "02", "03"}) first.push_back(Send("127.0.4.1", seconds));
  ASSERT_EQ(runner_->WaitStarted(3).size(), 3u);
  first.push_back(Send("127.0.4.1", "04"));
  first.push_back(Send("127.0.4.1", "05"));
  EXPECT_TRUE(first[3]->SilentFor(milliseconds(1000)));
  EXPECT_EQ(runner_->Started(), 3u);

  RawClient page(port_, "127.0.4.2");
  page.Send(kGetUnknown);
  EXPECT_EQ(BodyOf(page.ReadResponse()), kUnknownPage);
  std::unique_ptr<RawClient> other = Send("127.0.4.2", "11");
  ASSERT_EQ(runner_->WaitStarted(4).size(), 4u);
  std::unique_ptr<RawClient> otherNext = Send("127.0.4.2", "12");
  EXPECT_TRUE(otherNext->SilentFor(milliseconds(300)));

  // One of the first three ends: the newcomer's second request goes before the older ones of
  // the address beyond its share.
  runner_->Release("01");
  EXPECT_EQ(runner_->WaitStarted(5).back(), "12");
  // Another: the first address is back below its share; its oldest waiting request goes on.
  runner_->Release("02");
  EXPECT_EQ(runner_->WaitStarted(6).back(), "04");
  runner_->Open();
  EXPECT_EQ(runner_->WaitStarted(7).back(), "05");
  for (auto& client : first) EXPECT_EQ(StatusOf(*client), "SUCCESS");
  EXPECT_EQ(StatusOf(*other), "SUCCESS");
  EXPECT_EQ(StatusOf(*otherNext), "SUCCESS");
  EXPECT_FALSE(capture->ContainsText("dropped."));
}

// The waiting places are counted: a whole request beyond them is answered 503 at once, and the
// requests that wait are all served.
TEST_F(LoggerServerLoadTest, AWholeRequestBeyondTheWaitingPlacesIsAnswered503) {
  HttpGateState::Limits limits;
  limits.max_waiting = 3;
  limits.workers = 1;
  limits.spare_workers = 0;
  StartServer(limits);
  ScopedLogCapture capture;
  std::unique_ptr<RawClient> running = Send("127.0.5.1", "01");
  ASSERT_EQ(runner_->WaitStarted(1).size(), 1u);
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (const char* seconds : {"02", "03", "04"}) {
    waiting.push_back(Send(seconds[1] == '3' ? "127.0.5.2" : "127.0.5.1", seconds));
  }
  EXPECT_TRUE(waiting.back()->SilentFor(milliseconds(300)));
  std::unique_ptr<RawClient> refused = Send("127.0.5.3", "05");
  const std::string answer = refused->ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] {
    return capture->Contains(kLogLevelW, "LSvr",
                             "Requests answered 503, too many waiting. count:[1]");
  }));
  runner_->Open();
  EXPECT_EQ(StatusOf(*running), "SUCCESS");
  for (auto& client : waiting) EXPECT_EQ(StatusOf(*client), "SUCCESS");
  EXPECT_EQ(runner_->WaitStarted(4).size(), 4u);
}

TEST_F(LoggerServerTest, SlowBodyIsCutAtTheReadTime) {
  HttpGateState::Limits limits;
  limits.request_read_ms = 1000;
  StartServer(limits);
  RawClient client(port_);
  const auto start = std::chrono::steady_clock::now();
  client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n<comm");
  const CommandReply reply = CommandReply::Parse(BodyOf(client.ReadAll()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(4000));
  EXPECT_EQ(reply.id, "0");
  EXPECT_EQ(reply.code, "400");
}

TEST(LoggerServerPortTest, PortInUseIsLoggedInsteadOfThrown) {
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("0.0.0.0", 0));
  ScopedHttpPort busy(std::to_string(taken.address().port()));
  ScopedLogCapture capture;
  LoggerServer server;
  EXPECT_FALSE(server.Start());
  EXPECT_FALSE(server.IsRunning());
  EXPECT_TRUE(capture->ContainsText("Start fail. port:" + std::to_string(taken.address().port())));
}

TEST(LoggerServerPortTest, PortFromTheEnvironment) {
  struct Case {
    const char* value;
    unsigned short port;
  };
  for (const Case& c : {Case{"9090", 9090}, Case{"0", 0}, Case{"65536", 8082}, Case{"80x", 8082},
                        Case{"-1", 8082}, Case{"", 8082}}) {
    ScopedHttpPort port(c.value);
    EXPECT_EQ(LoggerServer::ConfiguredPort(), c.port) << c.value;
  }
  unsetenv("VELK_HTTP_PORT");
  EXPECT_EQ(LoggerServer::ConfiguredPort(), LoggerServer::kDefaultPort);
}

}  // namespace
}  // namespace velk
