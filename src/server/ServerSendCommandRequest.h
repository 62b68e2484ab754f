#pragma once

#include <future>
#include <memory>
#include <string>

#include "core/Request.h"
#include "server/SendReplyCommand.h"
#include "server/SendRequestResult.h"

namespace velk {

// One message to the server, queued on the server link's one-worker channel: it hands the
// document to the MQTT interface library and judges the reply. It always fulfils its promise,
// also when it is dropped unrun, so a sender's wait never blocks for ever.
class ServerSendCommandRequest : public Request {
 public:
  // Takes over the command (null allowed: nothing is sent). The target URL is the `serverUrl`
  // of the loaded settings, empty without settings.
  explicit ServerSendCommandRequest(std::unique_ptr<SendRequestCommand> command);

  void SetUrl(const std::string& url) { url_ = url; }
  const std::string& GetUrl() const { return url_; }
  // The document's text; "" without a command or when it cannot be rendered.
  std::string GetXmlText() const;
  // The future of the outcome; to be taken once, before the request is queued.
  std::future<std::shared_ptr<SendRequestResult>> GetFuture() { return promise_.get_future(); }

  void Execute() override;

  // Pause before every message, so messages leave at least this far apart.
  static constexpr int kSendIntervalMs = 100;

 protected:
  ~ServerSendCommandRequest() override;

 private:
  // Sends the text through the library and returns the outcome.
  std::shared_ptr<SendRequestResult> Transmit(const std::string& text);
  void Complete(std::shared_ptr<SendRequestResult> result);

  std::unique_ptr<SendRequestCommand> command_;
  std::string url_;
  std::promise<std::shared_ptr<SendRequestResult>> promise_;
  bool completed_ = false;
};

}  // namespace velk
