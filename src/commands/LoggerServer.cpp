#include "commands/LoggerServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/ParseMemoryBudget.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "logs/OutputScheduleLog.h"
#include "outputcontrol/GetSchedule.h"
#include "polling/ShowReceiveValue.h"

namespace velk {

namespace {

const char kTag[] = "LSvr";
const char kUnknownRequest[] = "Unknown Request";
const char kBodyTooLarge[] = "Request body too large.";
// Worker threads wait this long for one read of a request.
constexpr long kReadTimeoutSeconds = 5;
// Connections whose head has arrived wait for a worker in a queue of this length.
constexpr int kMaxQueued = 64;

void SendXml(Poco::Net::HTTPServerResponse& response, const std::string& text) {
  response.setContentType("text/xml");
  response.setContentLength(static_cast<std::streamsize>(text.size()));
  response.send() << text << std::flush;
}

// A body or reply as its debug line shows it: whole up to kMaxLoggedBytes, else its start and
// its length. Every line is buffered and echoed before it reaches the file, so a line of each
// 4 MB body would hold the body twice more while the workers answer.
constexpr std::size_t kMaxLoggedBytes = 64 * 1024;

std::string Logged(const std::string& text) {
  if (text.size() <= kMaxLoggedBytes) return text;
  return text.substr(0, kMaxLoggedBytes) + "...(" + std::to_string(text.size()) + " bytes)";
}

// Reads the body of a POST: as many bytes as its Content-Length, or fewer when the client ends
// early; the text ends at the first NUL byte.
std::string ReadBody(Poco::Net::HTTPServerRequest& request, bool* complete) {
  const std::streamsize length = request.getContentLength64();
  std::string body(static_cast<std::size_t>(length), '\0');
  std::istream& in = request.stream();
  std::streamsize got = 0;
  while (got < length && in) {
    in.read(&body[static_cast<std::size_t>(got)], length - got);
    got += in.gcount();
  }
  *complete = got == length;
  body.resize(static_cast<std::size_t>(got));
  const std::size_t nul = body.find('\0');
  if (nul != std::string::npos) body.resize(nul);
  return body;
}

// A device schedule read-out: its result text is the page.
std::string SchedulePage(const std::string& target) {
  const auto readOut = std::make_shared<GetSchedule>(target);
  const std::string result = readOut->Execute();
  VELK_LOG_V(kTag, "response:" + result);
  return result;
}

std::string OutputScheduleInfoPage(const std::string&) {
  return MyHttpRequestHandler::GetOutputScheduleInfo();
}

// Logger.log as it is on disk, without a flush.
std::string LogPage(const std::string& target) {
  return MyHttpRequestHandler::GetLogFileHtml(target, FileUtil::GetInstance()->GetLoggerLogPath(),
                                              0);
}
std::string OutputScheduleLogPage(const std::string& target) {
  OutputScheduleLog::Flush();
  return MyHttpRequestHandler::GetLogFileHtml(
      target, FileUtil::GetInstance()->GetOutputScheduleLogPath(), 0);
}
std::string ResetLoggerPage(const std::string&) { return MyHttpRequestHandler::ResetLogger(); }
std::string LoggerSettingsPage(const std::string&) {
  return MyHttpRequestHandler::GetLoggerSettings();
}
std::string FlushLogPage(const std::string&) { return MyHttpRequestHandler::FlushLog(); }
std::string OutputControlFileListPage(const std::string&) {
  return MyHttpRequestHandler::GetOutputControlFileList(
      FileUtil::GetInstance()->GetOutputScheduleLogDir());
}

// One row of the GET routes: the first row whose test the target passes gives the page.
struct PageRoute {
  enum Test { kExact, kPrefix, kLongerPrefix } test;
  const char* path;
  // Null while the page is not part of the build: the target is answered as unknown.
  std::string (*page)(const std::string& target);
};

// In the order the targets are tested; the tests are case-sensitive.
const PageRoute kPageRoutes[] = {
    {PageRoute::kExact, "/GetLog", LogPage},
    {PageRoute::kLongerPrefix, "/ChangeLogLevel", MyHttpRequestHandler::ChangeLogLevel},
    {PageRoute::kExact, "/ResetLogger", ResetLoggerPage},
    {PageRoute::kExact, "/GetLoggerSettings", LoggerSettingsPage},
    {PageRoute::kPrefix, "/ChangeLoggerSetting", MyHttpRequestHandler::ChangeLoggerSetting},
    {PageRoute::kExact, "/FlushLog", FlushLogPage},
    {PageRoute::kExact, "/DatabaseSample", nullptr},
    {PageRoute::kExact, "/ShowReceiveValue",
     [](const std::string&) { return ShowReceiveValue::CreateHtml(); }},
    {PageRoute::kExact, "/OutputScheduleInfo", OutputScheduleInfoPage},
    {PageRoute::kExact, "/GetOutputScheduleLog", OutputScheduleLogPage},
    {PageRoute::kExact, "/GetOutputControlFileList", OutputControlFileListPage},
    {PageRoute::kPrefix, "/GetUpdateSchedule", SchedulePage},
    {PageRoute::kPrefix, "/GetFixedSchedule", SchedulePage},
};

bool Matches(const PageRoute& route, const std::string& target) {
  const std::size_t length = std::strlen(route.path);
  switch (route.test) {
    case PageRoute::kExact:
      return target == route.path;
    case PageRoute::kPrefix:
      return target.compare(0, length, route.path) == 0;
    case PageRoute::kLongerPrefix:
      return target.size() > length && target.compare(0, length, route.path) == 0;
  }
  return false;
}

}  // namespace

std::string MyHttpRequestHandler::GetPage(const std::string& target) {
  for (const PageRoute& route : kPageRoutes) {
    if (!Matches(route, target)) continue;
    return route.page != nullptr ? route.page(target) : kUnknownRequest;
  }
  return kUnknownRequest;
}

void MyHttpRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
  const std::string& method = request.getMethod();
  try {
    if (method == Poco::Net::HTTPRequest::HTTP_GET) {
      if (GatedHttpConnection* connection = GatedHttpConnection::Current()) connection->EndRead();
      LoggerLog::I(kTag, "Get rq [" + request.getURI() + "]");
      const std::string page = GetPage(request.getURI()) + "\n";
      // A GET body is not read, so the connection cannot be used for another request.
      if (request.hasContentLength() && request.getContentLength64() > 0) {
        response.setKeepAlive(false);
      }
      if (request.getChunkedTransferEncoding()) response.setKeepAlive(false);
      response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      response.setContentType("text/html");
      response.setContentLength(static_cast<std::streamsize>(page.size()));
      response.send() << page << std::flush;
    } else if (method == Poco::Net::HTTPRequest::HTTP_POST) {
      response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      std::string body;
      if (request.hasContentLength() && request.getContentLength64() > kMaxBodyBytes) {
        // Refused before any of the body is read; the connection ends after the answer.
        if (GatedHttpConnection* connection = GatedHttpConnection::Current()) {
          connection->EndRead();
        }
        LoggerLog::W(kTag,
                     "RcvRq too large. [" + std::to_string(request.getContentLength64()) + "]");
        response.setStatus(Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
        response.setKeepAlive(false);
        SendXml(response, ReceiveRequestCommandExecutor::FailureText(kReplyCode400, kBodyTooLarge));
        return;
      }
      GatedHttpConnection* connection = GatedHttpConnection::Current();
      // A large body is read only once it has its share of the parse memory, held until its
      // reply has gone: the workers cannot all hold large bodies and their DOMs at once. The
      // wait is not read time; the body's read time starts when the share is there.
      const std::size_t announced =
          request.hasContentLength() ? static_cast<std::size_t>(request.getContentLength64()) : 0;
      const bool waits = ParseMemoryBudget::TakesShare(announced) && connection != nullptr;
      if (waits) connection->EndRead();
      const ParseMemoryBudget::Share share(announced);
      if (waits) connection->BeginRead();
      if (request.hasContentLength()) {
        bool complete = false;
        body = ReadBody(request, &complete);
        if (!complete) response.setKeepAlive(false);
      } else if (request.getChunkedTransferEncoding()) {
        // Without a Content-Length the body is taken as empty; its bytes are not read.
        response.setKeepAlive(false);
      }
      if (connection != nullptr) connection->EndRead();
      VELK_LOG_D(kTag, "RcvRq [" + Logged(body) + "]");
      ReceiveRequestCommandExecutor executor;
      const std::string reply = executor.Execute(body);
      SendXml(response, reply);
      VELK_LOG_D(kTag, "Responce [" + Logged(reply) + "]");
    } else {
      if (GatedHttpConnection* connection = GatedHttpConnection::Current()) connection->EndRead();
      response.setStatus(Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
      response.set("Allow", "GET, POST");
      response.setKeepAlive(false);
      response.setContentLength(0);
      response.send() << std::flush;
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "handleRequest fail. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("handleRequest fail. [") + e.what() + "]");
  } catch (...) {
    LoggerLog::E(kTag, "handleRequest fail.");
  }
  // A request is never left without an answer while the connection can still carry one.
  if (!response.sent()) {
    try {
      response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      response.setKeepAlive(false);
      SendXml(response, ReceiveRequestCommandExecutor::FailureText(kReplyCode500, ""));
    } catch (...) {
      // The connection is gone.
    }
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
  if (gate_) return true;
  const unsigned short port = ConfiguredPort();
  try {
    Poco::Net::ServerSocket socket;
    // Address reuse lets a restart bind while old connections linger; port sharing is off, so a
    // second daemon cannot listen on the same port unnoticed.
    socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), true, false);
    socket.listen(kBacklog);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setTimeout(Poco::Timespan(kReadTimeoutSeconds, 0));
    params->setKeepAliveTimeout(Poco::Timespan(limits_.keep_alive_ms * 1000));
    params->setMaxQueued(kMaxQueued);
    auto gate = std::make_unique<HttpConnectionGate>(
        socket, new MyHttpRequestHandlerFactory, params, Poco::ThreadPool::defaultPool(), limits_);
    gate->Start();
    gate_ = std::move(gate);
    LoggerLog::I(kTag, "HTTP port:" + std::to_string(gate_->Port()));
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Start fail. port:" + std::to_string(port) + " [" + e.displayText() + "]");
    return false;
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, "Start fail. port:" + std::to_string(port) + " [" + e.what() + "]");
    return false;
  }
}

void LoggerServer::Stop() {
  std::unique_ptr<HttpConnectionGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gate = std::move(gate_);
  }
  if (!gate) return;
  try {
    gate->Stop();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Stop fail. [" + e.displayText() + "]");
  }
}

bool LoggerServer::IsRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gate_ != nullptr;
}

unsigned short LoggerServer::GetPort() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gate_ ? gate_->Port() : 0;
}

}  // namespace velk
