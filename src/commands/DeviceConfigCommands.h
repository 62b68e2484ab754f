#pragma once

#include <memory>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "AddDeviceForLogger" and "UpdateDeviceForLogger": stores the lggrdev:Devices (or else the
// lggrdev:EchonetLiteDevices) child of requestData as the device-definition file it names and
// restarts logging, so that the channels are rebuilt with it.
class AddDeviceRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "GetDeviceConfigListForLogger": one record per ".xml" file of the DeviceXML directory, with
// whether a device of the settings uses it.
class GetDeviceConfigListCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "GetDeviceConfigForLogger": the root element of one definition file of either kind.
class GetDeviceConfigCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "DeleteDeviceConfigForLogger": deletes one definition file that no device uses.
class DeleteDeviceConfigCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "DeviceChangeForLogger": forwards requestData to the server as "RelocateDevice" while the
// logger is connected to it, and relays the server's answer.
class DeviceChangeRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // The communication state of a logger connected to the server.
  static constexpr int kConnectedState = 4;
};

}  // namespace velk
