#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/HttpConnectionGate.h"

namespace velk {

struct OutputControlScheduleData;

// Answers one local HTTP request: a GET with a diagnostic page, a POST with the reply of the
// command document in its body.
class MyHttpRequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  // A POST body above this size is refused without being read.
  static constexpr std::streamsize kMaxBodyBytes = 4 * 1024 * 1024;

  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;

  // The page text of a GET target (without the closing line feed).
  static std::string GetPage(const std::string& target);

  // "/GetLog", "/GetOutputScheduleLog": the log file (its rotation `rotation` when above 0) as
  // preformatted text, without the flush notices.
  static std::string GetLogFileHtml(const std::string& target, const std::string& path,
                                    int rotation);
  // "/ChangeLogLevel<digit>": the level of the three leveled logs, stored as "LogLevel".
  static std::string ChangeLogLevel(const std::string& target);
  // "/ResetLogger": applies the default plant settings as "SettingEditEndForLogger".
  static std::string ResetLogger();
  // "/GetLoggerSettings": the tuning settings as a table, the password masked.
  static std::string GetLoggerSettings();
  // "/ChangeLoggerSetting/<key>/<value>": one tuning setting; never a path, the password or
  // the SFTP server and user.
  static std::string ChangeLoggerSetting(const std::string& target);
  // "/FlushLog": writes the buffered log lines, also the output-control daemon's.
  static std::string FlushLog();
  // "/GetOutputControlFileList": copies the files of `directory` (the output-schedule log
  // directory) to the temporary log directory and lists the copies.
  static std::string GetOutputControlFileList(const std::string& directory);

  // "/OutputScheduleInfo": the output rate, the output-control settings and information, and
  // the week's schedule in Japan time.
  static std::string GetOutputScheduleInfo();
  // Appends the table of half-hour cells, one row a JST day, of `rows` (ascending) to `page`.
  static void CreateScheduleTable(
      std::string* page, const std::vector<std::shared_ptr<OutputControlScheduleData>>& rows);
};

// Makes a new handler for every request.
class MyHttpRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& request) override;
};

// The local HTTP server on port 8082 (or the port named by the environment variable
// VELK_HTTP_PORT), served by the process's default thread pool behind a gate that keeps idle
// and slow clients away from the workers.
class LoggerServer {
 public:
  static constexpr unsigned short kDefaultPort = 8082;
  static constexpr int kBacklog = 64;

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

  // Limits of the connections; tests shorten them before Start.
  void SetLimits(const HttpGateState::Limits& limits) { limits_ = limits; }

 private:
  std::mutex mutex_;
  HttpGateState::Limits limits_;
  std::unique_ptr<HttpConnectionGate> gate_;
};

}  // namespace velk
