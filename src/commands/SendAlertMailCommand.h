#pragma once

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "AlertMailSendForLogger": sends a test alert mail of the requested error level through the
// server and answers with the server's response data.
class SendAlertMailCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

}  // namespace velk
