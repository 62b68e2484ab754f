#pragma once

#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "RestartPcs": sends the restart frame of one device, named by channel and address ("0108"),
// through its running channel.
class RestartPcsRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

 private:
  std::shared_ptr<SendReplyCommand> CreateReply(bool success, const std::string& target,
                                                const std::string& message) const;
};

// "SendRestartCommand": the error-reset restart sequence to every PCS of one channel, device by
// device, with logging stopped for the time of the exchanges.
class SendRestartCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

 private:
  std::shared_ptr<SendReplyCommand> CreateReply(bool success, const std::string& first,
                                                const std::string& second) const;
};

// "ControlPcsCollectively": one named mode to every PCS of every running channel.
class ControlPcsCollectivelyRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "ControlPcsCollectivelyForOM": restart or stop to every device that takes part, with the
// operator's messages.
class ControlPcsCollectivelyForOM : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

 private:
  std::shared_ptr<SendReplyCommand> CreateReply(bool success, const std::string& first,
                                                const std::string& second) const;
};

}  // namespace velk
