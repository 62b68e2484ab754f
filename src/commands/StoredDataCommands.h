#pragma once

#include <memory>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "GetMeasurementData": starts sending the stored summaries of one common id (empty: all) over
// a period again, in the background; the reply says only whether it started.
class GetMeasurementDataCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "GetContactInputHistory": the last on and off times and the state of contacts 1 to 4 and of
// the emergency-control input (9).
class GetContactInputHistory : public ReceiveRequestCommand {
 public:
  GetContactInputHistory(const std::string& id, const std::string& commandName,
                         const Poco::XML::Node* requestData);
  std::shared_ptr<SendReplyCommand> Execute() override;
};

}  // namespace velk
