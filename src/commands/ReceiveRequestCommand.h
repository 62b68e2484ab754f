#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messages/CommandDetailElement.h"
#include "messages/PVXMLElement.h"
#include "server/SendReplyCommand.h"

namespace Poco::XML {
class Node;
}

namespace velk {

// The base of every command that arrives as a `commandRequest`: the request's id, the command
// name it was called by and its `requestData` element, which belongs to the parsed request and
// may be read only while Execute runs.
class ReceiveRequestCommand {
 public:
  ReceiveRequestCommand(const std::string& id, const std::string& commandName,
                        const Poco::XML::Node* requestData);
  virtual ~ReceiveRequestCommand();
  ReceiveRequestCommand(const ReceiveRequestCommand&) = delete;
  ReceiveRequestCommand& operator=(const ReceiveRequestCommand&) = delete;

  // Runs the command; the base gives no reply.
  virtual std::shared_ptr<SendReplyCommand> Execute();

  // FAILURE with this command's id and a detail of the code and the message.
  std::shared_ptr<SendReplyCommand> CreateErrorReply(const std::string& code,
                                                     const std::string& message) const;
  // SUCCESS with this command's id, no detail, and the response data when given.
  std::shared_ptr<SendReplyCommand> CreateSuccessReply(
      const std::shared_ptr<PVXMLElement>& responseData = nullptr) const;

  const std::string& GetId() const { return id_; }
  const std::string& GetCommandName() const { return command_name_; }
  const Poco::XML::Node* GetRequestData() const { return request_data_; }

  // The positional parameters: the text of each `requestData` child by its `x` attribute (a
  // missing attribute reads as ""); a later child with the same `x` replaces an earlier one.
  std::map<std::string, std::string> GetParameters() const;
  // One positional parameter; "" when missing.
  std::string GetParameter(const std::string& x) const;

  // A `responseData` holding the texts as records x="1", x="2", ... in order.
  static std::shared_ptr<PVXMLElement> CreateRecordData(const std::vector<std::string>& texts);

 protected:
  std::string id_;
  std::string command_name_;
  const Poco::XML::Node* request_data_;
};

// The command that only answers FAILURE with the detail it was given.
class FailedRequestCommand : public ReceiveRequestCommand {
 public:
  FailedRequestCommand(const std::string& id, std::shared_ptr<CommandDetailElement> detail);

  std::shared_ptr<SendReplyCommand> Execute() override;

 private:
  std::shared_ptr<CommandDetailElement> detail_;
};

}  // namespace velk
