#pragma once

#include <memory>
#include <string>

#include "core/PVXMLDocument.h"

namespace velk {

// The reply document of one command, as the HTTP side writes it back to the caller.
class SendReplyCommand {
 public:
  // Takes ownership of the document.
  explicit SendReplyCommand(std::unique_ptr<PVXMLDocument> document);
  virtual ~SendReplyCommand();
  SendReplyCommand(const SendReplyCommand&) = delete;
  SendReplyCommand& operator=(const SendReplyCommand&) = delete;

  // The document's text; the empty text without a document.
  std::string ToString() const;

 private:
  std::unique_ptr<PVXMLDocument> document_;
};

}  // namespace velk
