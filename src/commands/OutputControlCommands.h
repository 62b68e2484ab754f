#pragma once

#include <map>
#include <memory>
#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// The parameters of an output-control command by name: every name starts as "", and each
// `requestData` child whose `x` is one of the command's fills its name (a later one wins).
using OutputControlParameters = std::map<std::string, std::string>;

// "UpdateOutputControlScheduleForLogger": the daemon reloads its update schedule.
class UpdateOutputControlScheduleCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  bool RequestUpdateToOutputControl(std::string* message);
};

// "UpdateFixedScheduleForLogger": the daemon loads a fixed schedule from a file; a plant id in
// its answer goes into the settings, and output control restarts on success.
class UpdateFixedScheduleCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  void ParseRequestData(OutputControlParameters* parameters) const;
  bool RequestUpdateToOutputControl(const std::string& path, bool overwrite, std::string* message);
};

// "EditOutputControlParameter": changes and saves the output-control settings, then tells the
// daemon.
class EditOutputControlParameterCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  void ParseRequestData(OutputControlParameters* parameters) const;
  bool RequestEditToOutputControl(const OutputControlParameters& parameters, std::string* message);
};

// "OutputControlPlantIdCheckForLogger": the daemon checks a plant id against a schedule server.
class OutputControlPlantIdCheckCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  void ParseRequestData(OutputControlParameters* parameters) const;
  bool RequestCheckToOutputControl(const std::string& plantId, const std::string& url,
                                   std::string* message);
};

// "TransferOutputControlSchedule": uploads the stored schedule rows of a period to the server
// and marks exactly those rows sent.
class TransferOutputControlScheduleCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  void ParseRequestData(OutputControlParameters* parameters) const;
};

}  // namespace velk
