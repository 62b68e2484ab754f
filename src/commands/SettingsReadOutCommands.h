#pragma once

#include <memory>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "SendConfig" and "SendConfigReadForLogger": the live `logger` tree.
class SendConfigRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "RestoreConfigForLogger": asks the server (at the URL of the request) for the settings it
// keeps for a plant and logger, stores them as SystemSetting_restore.xml beside the live file,
// which stays as it is, and returns them; later settings edits then run the cloud steps.
class RestoreConfigRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "UpdateLogger": accepted and ignored; it gives no reply document, as the base command.
class UpdateLoggerRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
};

}  // namespace velk
