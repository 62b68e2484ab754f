#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>

#include <memory>
#include <mutex>

namespace velk {

// Answers one local HTTP request.
class MyHttpRequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;
};

// Makes a new handler for every request.
class MyHttpRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& request) override;
};

// The local HTTP server on port 8082 (or the port named by the environment variable
// VELK_HTTP_PORT), served by the process's default thread pool.
class LoggerServer {
 public:
  static constexpr unsigned short kDefaultPort = 8082;

  LoggerServer();
  virtual ~LoggerServer();
  LoggerServer(const LoggerServer&) = delete;
  LoggerServer& operator=(const LoggerServer&) = delete;

  // Creates and starts the server when none runs. False, with the reason logged, when the port
  // cannot be opened; the daemon then runs on without local HTTP access.
  bool Start();
  // Stops and releases the server; does nothing when none runs.
  void Stop();
  bool IsRunning();
  // The port the server listens on (0 while stopped).
  unsigned short GetPort();

  // The configured port: VELK_HTTP_PORT when it holds a number from 0 to 65535 (0: any free
  // port), else 8082.
  static unsigned short ConfiguredPort();

 private:
  std::mutex mutex_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace velk
