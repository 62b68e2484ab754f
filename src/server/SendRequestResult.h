#pragma once

#include <memory>
#include <string>

namespace velk {

class XmlNode;

// The outcome of one message to the server: whether the reply was a `commandResponse` document
// whose child `status` reads "SUCCESS", with the send status and the reply text.
class SendRequestResult {
 public:
  // Send status: the library sent the message and returned a reply.
  static constexpr int kStatusReplied = 0;
  // No transport was available for the message (also for a message without target URL).
  static constexpr int kStatusNotSent = 1;

  // Judges the reply at once; an empty or malformed reply is no success.
  SendRequestResult(int status, const std::string& reply);
  virtual ~SendRequestResult();

  bool IsSuccess() const { return success_; }
  int GetStatus() const { return status_; }
  const std::string& GetResponseText() const { return reply_; }
  // The element at "commandResponse/responseData" followed by `subPath` ("" or "/name...") in
  // the reply, as a tree; null when it is missing or the reply cannot be parsed.
  std::unique_ptr<XmlNode> GetResponseData(const std::string& subPath) const;

 private:
  void Parse();

  int status_;
  std::string reply_;
  bool success_ = false;
};

}  // namespace velk
