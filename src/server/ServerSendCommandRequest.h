#pragma once

#include <future>
#include <memory>
#include <string>

#include "core/Request.h"
#include "server/SendRequestResult.h"

namespace velk {

// One message to the server, queued on the server link's one-worker channel. It always
// fulfils its promise, so a sender's wait never blocks for ever.
class ServerSendCommandRequest : public Request {
 public:
  // `command` names the message ("ReceiveConfig", ...); `summary` describes its content for the
  // log. The target URL is the `serverUrl` of the loaded settings.
  ServerSendCommandRequest(std::string command, std::string summary);

  void SetUrl(const std::string& url) { url_ = url; }
  const std::string& GetCommand() const { return command_; }
  std::future<std::shared_ptr<SendRequestResult>> GetFuture() { return promise_.get_future(); }

  void Execute() override;

 protected:
  ~ServerSendCommandRequest() override;

 private:
  void Complete(int status, const std::string& reply);

  std::string command_;
  std::string summary_;
  std::string url_;
  std::promise<std::shared_ptr<SendRequestResult>> promise_;
  bool completed_ = false;
};

}  // namespace velk
