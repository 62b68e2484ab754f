#include <Poco/Thread.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/RootPath.h"
#include "outputcontrol/OutputControlServer.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Sends one request of the given type; returns the reply bytes (empty when the server closed
// the connection without a reply).
std::string Exchange(const std::string& path, int32_t type) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return "connect failed";
  }
  unsigned char request[8] = {8, 0, 0, 0, static_cast<unsigned char>(type), 0, 0, 0};
  EXPECT_EQ(::write(fd, request, sizeof(request)), 8);
  std::string reply;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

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

}  // namespace
}  // namespace velk
