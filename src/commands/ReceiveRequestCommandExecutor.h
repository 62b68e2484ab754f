#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// Turns the text of one `commandRequest` document into the text of its `commandResponse`:
// parses it, picks the command class by the command name, runs it at once on the calling thread
// and writes its reply. It never fails; every outcome is a reply text. One is made per request.
class ReceiveRequestCommandExecutor {
 public:
  static constexpr const char* kLogTag = "RcvRqCmdExec";

  ReceiveRequestCommandExecutor() = default;
  virtual ~ReceiveRequestCommandExecutor() = default;

  std::string Execute(const std::string& text);

  // The class of the first dispatch-table row with that exact name, or a FailedRequestCommand
  // ("400", "command not found.") with the request's id. Never null.
  static std::shared_ptr<ReceiveRequestCommand> CreateCommand(const std::string& id,
                                                              const std::string& commandName,
                                                              const Poco::XML::Node* requestData);
  // The names of the dispatch table in table order.
  static std::vector<std::string> CommandNames();
  // True when the name's row has its command class in this build.
  static bool IsBuilt(const std::string& commandName);

  // The failure reply with id "0": a detail of the code and the message.
  static std::string FailureText(const std::string& code, const std::string& message);
};

}  // namespace velk
