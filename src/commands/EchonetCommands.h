#pragma once

#include <map>
#include <string>
#include <vector>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// The ECHONET commands: a key/value request ("ClassCode", "MakerCode", "Serial", "EPC",
// "WriteData") handed to LoggingManager's ECHONET channel, which answers nothing while the
// slot is empty.
using EchonetRequest = std::map<std::string, std::string>;

// "ReadFromEchonetDevice": parameters x 1 to 4; SUCCESS with the value, FAILURE with an empty
// record when no device answered.
class ReadFromEchonetDeviceCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
  EchonetRequest ParseRequestData() const;
};

// "WriteToEchonetDevice": parameters x 1 to 5; bare SUCCESS or FAILURE.
class WriteToEchonetDeviceCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
  EchonetRequest ParseRequestData() const;
};

// "ResetStorageBattery": writes 0xFF to the property 0xF1 of every household solar power
// generation unit of the settings, which resets its storage battery.
class ResetStorageBatteryCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
  // One write request per solar unit; false when there is none.
  static bool CreateWriteRequests(std::vector<EchonetRequest>* requests);
};

}  // namespace velk
