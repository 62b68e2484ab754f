#include "commands/LoggerServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"

namespace velk {

namespace {

const char kTag[] = "LSvr";
const char kUnknownRequest[] = "Unknown Request";
constexpr int kBacklog = 64;
// A POST body beyond this size is not read; the connection is closed after the answer.
constexpr std::streamsize kMaxDrainBytes = 1024 * 1024;

}  // namespace

void MyHttpRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
  try {
    const std::string& method = request.getMethod();
    if (method == Poco::Net::HTTPRequest::HTTP_GET) {
      LoggerLog::I(kTag, "Get rq [" + request.getURI() + "]");
      response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      response.setContentType("text/html");
      response.send() << kUnknownRequest << "\n" << std::flush;
    } else if (method == Poco::Net::HTTPRequest::HTTP_POST) {
      // The body is read so that the connection stays usable; the commands come with the
      // command executor.
      std::istream& body = request.stream();
      body.ignore(kMaxDrainBytes);
      if (!body.eof()) response.setKeepAlive(false);
      response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      response.setContentType("text/xml");
      response.send() << kUnknownRequest << std::flush;
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "handleRequest fail. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("handleRequest fail. [") + e.what() + "]");
  }
}

Poco::Net::HTTPRequestHandler* MyHttpRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& /*request*/) {
  return new MyHttpRequestHandler;
}

LoggerServer::LoggerServer() = default;

LoggerServer::~LoggerServer() { Stop(); }

unsigned short LoggerServer::ConfiguredPort() {
  const char* text = std::getenv("VELK_HTTP_PORT");
  if (text == nullptr || *text == '\0') return kDefaultPort;
  int32_t error = 0;
  const int32_t port = StringUtil::ToIntBase(text, &error, 10);
  if (error != 0 || port < 0 || port > 65535) {
    LoggerLog::W(kTag, std::string("VELK_HTTP_PORT invalid [") + text + "]");
    return kDefaultPort;
  }
  return static_cast<unsigned short>(port);
}

bool LoggerServer::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (server_) return true;
  const unsigned short port = ConfiguredPort();
  try {
    Poco::Net::ServerSocket socket;
    // Address reuse lets a restart bind while old connections linger; port sharing is off, so a
    // second daemon cannot listen on the same port unnoticed.
    socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), true, false);
    socket.listen(kBacklog);
    auto server = std::make_unique<Poco::Net::HTTPServer>(new MyHttpRequestHandlerFactory,
                                                          Poco::ThreadPool::defaultPool(), socket,
                                                          new Poco::Net::HTTPServerParams);
    server->start();
    server_ = std::move(server);
    LoggerLog::I(kTag, "HTTP port:" + std::to_string(server_->port()));
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Start fail. port:" + std::to_string(port) + " [" + e.displayText() + "]");
    return false;
  }
}

void LoggerServer::Stop() {
  std::unique_ptr<Poco::Net::HTTPServer> server;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    server = std::move(server_);
  }
  if (!server) return;
  try {
    // Idle keep-alive connections are shut down too, so the stop does not wait for their
    // time-out.
    server->stopAll(true);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Stop fail. [" + e.displayText() + "]");
  }
}

bool LoggerServer::IsRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_ != nullptr;
}

unsigned short LoggerServer::GetPort() {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_ ? server_->port() : 0;
}

}  // namespace velk
