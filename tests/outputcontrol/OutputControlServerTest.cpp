#include <Poco/Thread.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "outputcontrol/OutputControlServer.h"
#include "support/LogTestRoot.h"
#include "support/UnixSocketPeer.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Sends one request of the given type; returns the reply bytes (empty when the server closed
// the connection without a reply).
std::string Exchange(const std::string& path, int32_t type) {
  const int fd = test::ConnectUnixSocket(path);
  if (fd < 0) return "connect failed";
  unsigned char request[8] = {8, 0, 0, 0, static_cast<unsigned char>(type), 0, 0, 0};
  EXPECT_EQ(::write(fd, request, sizeof(request)), 8);
  const std::string reply = test::ReadToEnd(fd);
  ::close(fd);
  return reply;
}

// The server listening on its own thread in a root of its own, stopped at the end.
class RunningServer {
 public:
  // `readTimeoutMs` above 0 replaces the time a connection has for its request.
  explicit RunningServer(int readTimeoutMs = 0)
      : root_(std::vector<std::pair<std::string, std::string>>{
            {"LoggerSocketPath", "/run/velk/velko.logger"}}),
        path_(RootPath::Apply("/run/velk/velko.logger")) {
    if (readTimeoutMs > 0) server_.SetRequestReadTimeoutMs(readTimeoutMs);
    thread_.start(server_);
    listening_ = test::LogTestRoot::WaitFor([&] { return server_.IsListening(); });
  }
  ~RunningServer() {
    server_.RequestStop();
    EXPECT_TRUE(thread_.tryJoin(3000));
  }
  bool listening() const { return listening_; }
  // A client connection whose reads give up after 20 s.
  int Connect() const { return test::ConnectUnixSocket(path_, 20); }

 private:
  test::LogTestRoot root_;
  std::string path_;
  OutputControlServer server_;
  Poco::Thread thread_;
  bool listening_ = false;
};

const unsigned char kSendSchedule[8] = {8, 0, 0, 0, 1, 0, 0, 0};

int32_t Field(const std::string& reply, int index) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(reply.data()) + index * 4;
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
}

TEST(OutputControlServerTest, ServesRequestsAndStopsOnRequest) {
  test::LogTestRoot root(std::vector<std::pair<std::string, std::string>>{
      {"LoggerSocketPath", "/run/velk/velko.logger"}});
  const std::string path = RootPath::Apply("/run/velk/velko.logger");
  OutputControlServer server;
  Poco::Thread thread;
  thread.start(server);
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return server.IsListening(); }));
  EXPECT_TRUE(fs::exists(path));

  // Any type but "send schedule" is closed without a reply.
  EXPECT_EQ(Exchange(path, 2), "");
  // Without schedule update information there is no plant id to send for: result 8.
  const std::string reply = Exchange(path, OutputControlServer::kRequestTypeSendSchedule);
  ASSERT_EQ(reply.size(), 12u);
  EXPECT_EQ(Field(reply, 0), 12);
  EXPECT_EQ(Field(reply, 1), 1);
  EXPECT_EQ(Field(reply, 2), 8);

  // The stop wakes the 5 s select at once; the loop closes its socket and removes the file.
  server.RequestStop();
  EXPECT_TRUE(thread.tryJoin(3000));
  EXPECT_FALSE(server.IsListening());
  EXPECT_FALSE(fs::exists(path));
}

TEST(OutputControlServerTest, StopBeforeTheLoopRunsEndsItAtOnce) {
  test::LogTestRoot root(std::vector<std::pair<std::string, std::string>>{
      {"LoggerSocketPath", "/run/velk/velko.logger"}});
  OutputControlServer server;
  server.RequestStop();
  Poco::Thread thread;
  thread.start(server);
  EXPECT_TRUE(thread.tryJoin(3000));
  EXPECT_FALSE(fs::exists(RootPath::Apply("/run/velk/velko.logger")));
}

// A socket left by an earlier run is replaced; anything else at the path is left alone and the
// server does not listen.
TEST(OutputControlServerTest, StaleSocketIsReplacedAndARegularFileIsLeft) {
  test::LogTestRoot root(std::vector<std::pair<std::string, std::string>>{
      {"LoggerSocketPath", "/run/velk/velko.logger"}});
  const std::string path = RootPath::Apply("/run/velk/velko.logger");
  fs::create_directories(fs::path(path).parent_path());
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
  }
  {
    OutputControlServer server;
    Poco::Thread thread;
    thread.start(server);
    ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return server.IsListening(); }));
    EXPECT_EQ(Exchange(path, OutputControlServer::kRequestTypeSendSchedule).size(), 12u);
    server.RequestStop();
    EXPECT_TRUE(thread.tryJoin(3000));
  }

  root.root().WriteFile("/run/velk/velko.logger", "not a socket");
  ScopedLogCapture capture;
  OutputControlServer server;
  Poco::Thread thread;
  thread.start(server);
  EXPECT_TRUE(thread.tryJoin(3000));
  EXPECT_FALSE(server.IsListening());
  EXPECT_TRUE(capture->ContainsText("socket path is not a socket. [/run/velk/velko.logger]"));
  EXPECT_EQ(root.root().ReadFile("/run/velk/velko.logger"), "not a socket");
}

// The directory made for the socket lets another user reach it.
TEST(OutputControlServerTest, MadeDirectoryIsReachable) {
  test::LogTestRoot root(std::vector<std::pair<std::string, std::string>>{
      {"LoggerSocketPath", "/run/velk/deep/velko.logger"}});
  // Even under a strict mask of the daemon's own.
  const mode_t mask = ::umask(077);
  OutputControlServer server;
  Poco::Thread thread;
  thread.start(server);
  const bool listening = test::LogTestRoot::WaitFor([&] { return server.IsListening(); });
  ::umask(mask);
  ASSERT_TRUE(listening);
  for (const char* dir : {"/run/velk", "/run/velk/deep"}) {
    const auto perms = fs::status(RootPath::Apply(dir)).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << dir;
  }
  server.RequestStop();
  EXPECT_TRUE(thread.tryJoin(3000));
}

// A client that connects and never writes holds the worker at most until the stop.
TEST(OutputControlServerTest, StopWithAConnectionOpenEndsPromptly) {
  test::LogTestRoot root(std::vector<std::pair<std::string, std::string>>{
      {"LoggerSocketPath", "/run/velk/velko.logger"}});
  const std::string path = RootPath::Apply("/run/velk/velko.logger");
  auto server = std::make_unique<OutputControlServer>();
  Poco::Thread thread;
  thread.start(*server);
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return server->IsListening(); }));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  server->RequestStop();
  EXPECT_TRUE(thread.tryJoin(6000));
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  // The connection was closed unanswered.
  char byte;
  EXPECT_EQ(::read(fd, &byte, 1), 0);
  ::close(fd);
}

// A request that arrives in pieces is read until complete; one cut short after its size field
// has type 0 and is closed unanswered.
TEST(OutputControlServerTest, RequestIsReadUntilComplete) {
  test::LogTestRoot root(std::vector<std::pair<std::string, std::string>>{
      {"LoggerSocketPath", "/run/velk/velko.logger"}});
  const std::string path = RootPath::Apply("/run/velk/velko.logger");
  OutputControlServer server;
  Poco::Thread thread;
  thread.start(server);
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return server.IsListening(); }));
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const unsigned char request[8] = {8, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(::write(fd, request, 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (complete) {
      ASSERT_EQ(::write(fd, request + 3, 5), 5);
    } else {
      ::shutdown(fd, SHUT_WR);
    }
    std::string reply;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) reply.append(buffer, n);
    ::close(fd);
    EXPECT_EQ(reply.size(), complete ? 12u : 0u);
  }
  server.RequestStop();
  EXPECT_TRUE(thread.tryJoin(3000));
}

// Connections that send nothing wait in the listening loop, not in the worker: a real request
// is answered while they stay open. Were each read on the worker, the request would wait for
// all their read times, far beyond the client's receive timeout.
TEST(OutputControlServerTest, IdleConnectionsDoNotHoldTheWorker) {
  RunningServer server(120000);
  ASSERT_TRUE(server.listening());
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(server.Connect());
  // One of them has sent part of a request.
  ASSERT_EQ(::write(idle[3], kSendSchedule, 3), 3);
  const int client = server.Connect();
  ASSERT_EQ(::write(client, kSendSchedule, sizeof(kSendSchedule)), 8);
  const std::string reply = test::ReadToEnd(client);
  ::close(client);
  ASSERT_EQ(reply.size(), 12u) << reply;
  EXPECT_EQ(Field(reply, 2), 8);
  for (const int fd : idle) {
    EXPECT_FALSE(test::ClosedWithin(fd, std::chrono::milliseconds(0)));
    ::close(fd);
  }
}

// A connection that has not sent a whole request within the read time is closed unanswered,
// whether it sent nothing or a part.
TEST(OutputControlServerTest, ConnectionWithoutAWholeRequestIsClosed) {
  ScopedLogCapture capture;
  RunningServer server;
  ASSERT_TRUE(server.listening());
  const int silent = server.Connect();
  const int partial = server.Connect();
  ASSERT_EQ(::write(partial, kSendSchedule, 5), 5);
  EXPECT_EQ(test::ReadToEnd(silent), "");
  EXPECT_EQ(test::ReadToEnd(partial), "");
  ::close(silent);
  ::close(partial);
  EXPECT_TRUE(test::LogTestRoot::WaitFor(
      [&] { return capture->ContainsText("connections without a whole request closed."); }));
}

// At most kMaxWaitingConnections connections wait for their request: the oldest make room for
// new ones, so a real request still gets through.
TEST(OutputControlServerTest, WaitingConnectionsAreBounded) {
  // Only the bound closes the connections below.
  RunningServer server(120000);
  ASSERT_TRUE(server.listening());
  const std::size_t bound = OutputControlServer::kMaxWaitingConnections;
  std::vector<int> idle;
  for (std::size_t i = 0; i < bound + 24; ++i) idle.push_back(server.Connect());
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(test::ReadToEnd(idle[i]), "") << i;
  const int client = server.Connect();
  ASSERT_EQ(::write(client, kSendSchedule, sizeof(kSendSchedule)), 8);
  EXPECT_EQ(test::ReadToEnd(client).size(), 12u);
  ::close(client);
  EXPECT_FALSE(test::ClosedWithin(idle.back(), std::chrono::milliseconds(0)));
  for (const int fd : idle) ::close(fd);
}

// An accept short of descriptors leaves the connection queued; it is served once descriptors
// are free again, and the loop goes on.
TEST(OutputControlServerTest, AcceptShortOfDescriptorsIsRetried) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime probes memory through a pipe of its own, which it cannot open while
  // the process has no descriptor left.
  GTEST_SKIP() << "needs a process without sanitizer runtime";
#endif
  test::LogTestRoot root(std::vector<std::pair<std::string, std::string>>{
      {"LoggerSocketPath", "/run/velk/velko.logger"}});
  const std::string path = RootPath::Apply("/run/velk/velko.logger");
  OutputControlServer server;
  Poco::Thread thread;
  thread.start(server);
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return server.IsListening(); }));
  ScopedLogCapture capture;
  const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  fillers.reserve(256);
  for (int fd; (fd = ::dup(client)) >= 0;) fillers.push_back(fd);
  // Connecting takes no descriptor of this process; the accept needs one.
  const bool connected =
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  const bool retried = test::LogTestRoot::WaitFor(
      [&] { return capture->ContainsText("accept err. retry."); }, std::chrono::seconds(5));
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(retried);

  const unsigned char request[8] = {8, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_EQ(::write(client, request, sizeof(request)), 8);
  std::string reply;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(client, buffer, sizeof(buffer))) > 0) reply.append(buffer, n);
  ::close(client);
  EXPECT_EQ(reply.size(), 12u);
  EXPECT_EQ(capture->Count("accept err. retry."), 1u);
  EXPECT_TRUE(server.IsListening());
  server.RequestStop();
  EXPECT_TRUE(thread.tryJoin(3000));
}

}  // namespace
}  // namespace velk
