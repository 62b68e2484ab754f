/*
 * Owns the document of a command message and turns it into text on request, giving an empty string
 * without one.
 */
#include "server/SendReplyCommand.h"

namespace velk {

SendReplyCommand::SendReplyCommand(std::unique_ptr<PVXMLDocument> document)
    : document_(std::move(document)) {}

SendReplyCommand::~SendReplyCommand() = default;

std::string SendReplyCommand::ToString() const {
  return document_ ? document_->ToString() : std::string();
}

}  // namespace velk
