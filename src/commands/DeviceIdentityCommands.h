#pragma once

#include <map>
#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "GetDeviceSerialForLogger": reads the serial number of one device named by its address keys.
// Bus and definition failures travel as "FAILURE" and a code inside a SUCCESS reply.
class GetDeviceSerialRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  using KeyTable = std::map<std::string, std::string>;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // Every child of a known x, also an empty one.
  void ParseRequestData(KeyTable& keys) const;
};

// "GetDeviceConnectionInfoForLogger": finds which device definition answers at one address.
class GetDeviceConnectionInfoRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  using KeyTable = std::map<std::string, std::string>;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // Only the children of a known x with a text: an empty child leaves its key absent.
  void ParseRequestData(KeyTable& keys) const;
};

// "DeviceComConfirmForLogger": which configured RS485 devices answer, as "channel_address".
class DeviceComConfirmRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

}  // namespace velk
