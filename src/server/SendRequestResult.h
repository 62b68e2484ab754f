#pragma once

#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// The outcome of one message to the server: the send status, the reply text, and whether the
// reply was a `commandResponse` document whose direct child `status` reads "SUCCESS".
class SendRequestResult {
 public:
  // Send status: the library sent the message and returned a reply.
  static constexpr int kStatusReplied = 0;
  // `initialize` failed.
  static constexpr int kStatusInitializeFailed = 1;
  // `setup` failed.
  static constexpr int kStatusSetupFailed = 3;
  // `dataSend` failed (also its time-out, an unusable URL, a reply too large).
  static constexpr int kStatusSendFailed = 4;
  // The message never reached the library (no target URL, no document, nothing queued).
  static constexpr int kStatusNotSent = -1;

  // Judges the reply at once (a failed send's empty reply logs the parse warning). Without
  // `parse` the result is no success and nothing is logged.
  SendRequestResult(int status, const std::string& reply, bool parse = true);
  SendRequestResult(const SendRequestResult&) = delete;
  SendRequestResult& operator=(const SendRequestResult&) = delete;
  virtual ~SendRequestResult();

  bool IsSuccess() const { return success_; }
  int GetStatus() const { return status_; }
  const std::string& GetResponseText() const { return reply_; }
  // The reply's `commandResponse` element as parsed, or null.
  const XmlNode* GetResponse() const { return response_.get(); }

  // A new tree of the element at "commandResponse/responseData" followed by `subPath` (such as
  // "/item"), parsed again from the reply; null when there is no such element or the reply
  // does not parse.
  std::unique_ptr<XmlNode> GetResponseData(const std::string& subPath = "") const;

 private:
  void Parse();

  int status_;
  std::string reply_;
  bool success_ = false;
  std::unique_ptr<XmlNode> response_;
};

}  // namespace velk
