#pragma once

#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "SendDeviceCommand": one raw frame, given as hexadecimal text, to one device of a running
// channel, with the check code the tool names; answers the bytes sent and the device's reply
// record.
class SendDeviceCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "SendTCPCommand": one raw frame to every device of every network channel (or to those that
// list a kind of connected device), without waiting for the answers; with its stop flag it also
// puts output fluctuation suppression into its stop state.
class SendTCPCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // Kind empty or an integer 0 to 5, frame text not empty, stop flag an integer 0 or 1.
  static bool CheckParameter(const std::string& kind, const std::string& frame,
                             const std::string& stopFlag);
};

// "ReleaseOutputFluctuationSuppressionStopState": deletes the stop-state file of output
// fluctuation suppression.
class ReleaseOutputFluctuationSuppressionStopState : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

}  // namespace velk
