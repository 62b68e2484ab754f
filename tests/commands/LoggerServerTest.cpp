#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "commands/LoggerServer.h"
#include "core/LoggerLog.h"

namespace velk {
namespace {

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
};

Answer Ask(unsigned short port, const std::string& method, const std::string& target,
           const std::string& body = "") {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
  if (method == Poco::Net::HTTPRequest::HTTP_POST) request.setContentLength(body.size());
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  Answer answer;
  answer.status = response.getStatus();
  answer.contentType = response.getContentType();
  std::ostringstream text;
  Poco::StreamCopier::copyStream(in, text);
  answer.body = text.str();
  return answer;
}

TEST(LoggerServerTest, AnswersOnTheConfiguredPortAndStops) {
  ScopedHttpPort anyPort("0");
  LoggerServer server;
  ASSERT_TRUE(server.Start());
  const unsigned short port = server.GetPort();
  ASSERT_NE(port, 0);
  // A second start keeps the running server.
  EXPECT_TRUE(server.Start());
  EXPECT_EQ(server.GetPort(), port);

  const Answer get = Ask(port, Poco::Net::HTTPRequest::HTTP_GET, "/GetLog?x=1");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.contentType, "text/html");
  EXPECT_EQ(get.body, "Unknown Request\n");

  const Answer post = Ask(port, Poco::Net::HTTPRequest::HTTP_POST, "/",
                          "<commandRequest><command>GetLoggerInfo</command></commandRequest>");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.contentType, "text/xml");
  EXPECT_EQ(post.body, "Unknown Request");

  server.Stop();
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.GetPort(), 0);
  EXPECT_THROW(Ask(port, Poco::Net::HTTPRequest::HTTP_GET, "/"), Poco::Net::NetException);
  // Stop while stopped does nothing.
  server.Stop();
}

TEST(LoggerServerTest, PortInUseIsLoggedInsteadOfThrown) {
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("0.0.0.0", 0));
  ScopedHttpPort busy(std::to_string(taken.address().port()));
  ScopedLogCapture capture;
  LoggerServer server;
  EXPECT_FALSE(server.Start());
  EXPECT_FALSE(server.IsRunning());
  EXPECT_TRUE(capture->ContainsText("Start fail. port:" + std::to_string(taken.address().port())));
}

TEST(LoggerServerTest, PortFromTheEnvironment) {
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
