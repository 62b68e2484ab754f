#pragma once

#include <memory>
#include <string>

#include "messages/PVXMLDocument.h"

namespace velk {

// The document of one command message: the reply of a local command, or (as
// SendRequestCommand) a request to the server.
class SendReplyCommand {
 public:
  // Takes over the document (null allowed: the text is then empty).
  explicit SendReplyCommand(std::unique_ptr<PVXMLDocument> document);
  SendReplyCommand(const SendReplyCommand&) = delete;
  SendReplyCommand& operator=(const SendReplyCommand&) = delete;
  virtual ~SendReplyCommand();

  // The document's XML text. Raises what PVXMLDocument::ToString raises.
  std::string ToString() const;
  const PVXMLDocument* GetDocument() const { return document_.get(); }

 private:
  std::unique_ptr<PVXMLDocument> document_;
};

// A `commandRequest` document to the server.
class SendRequestCommand : public SendReplyCommand {
 public:
  using SendReplyCommand::SendReplyCommand;
};

}  // namespace velk
