#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/ReceiveRequestCommand.h"
#include "core/XmlNode.h"

namespace velk {

// Turns the text of one `commandRequest` document into the text of its `commandResponse`:
// parses it, picks the command class by the command name, runs it at once on the calling thread
// and writes its reply. It never fails; every outcome is a reply text. One is made per request.
class ReceiveRequestCommandExecutor {
 public:
  static constexpr const char* kLogTag = "RcvRqCmdExec";

  ReceiveRequestCommandExecutor() = default;
  virtual ~ReceiveRequestCommandExecutor() = default;

  std::string Execute(const std::string& text);

  // A request document read up to the command: `valid` is false when it has no
  // "/commandRequest/command" element or its root no id.
  struct ParsedRequest {
    Poco::AutoPtr<Poco::XML::Document> document;
    bool valid = false;
    std::string id;
    std::string command_name;
    // Belongs to the document; null when the request has none.
    const Poco::XML::Node* request_data = nullptr;
  };
  // Parses as every XML reader of the system does (UTF-8, the guarded scan of XmlNode that
  // refuses a document type declaration and caps size, nesting, elements and attributes, then
  // the DOM). Throws the parser's exceptions.
  static ParsedRequest ParseRequest(const std::string& text);
  // The DOM part of ParseRequest, for a text whose checks have passed.
  static ParsedRequest ParseScannedRequest(const std::string& text);

  // A request as the checking pass reads it, without a DOM: `valid`, `id` and `command_name`
  // as ParseRequest gives them. `needs_document` is true when only ParseRequest may judge the
  // request: its command is built and reads the parsed document, or the text uses namespace
  // syntax, which the checking pass does not process.
  // `counts` as the checking pass counted them.
  struct ScannedRequest {
    bool valid = false;
    bool needs_document = false;
    std::string id;
    std::string command_name;
    XmlNode::ScanCounts counts;
  };
  // Checks the text as ParseRequest does (document type, size, nesting, elements, attributes,
  // well-formedness) in one pass, reading the id and the command name on the way. Throws what
  // ParseRequest throws for those checks.
  static ScannedRequest ScanRequest(const std::string& text);

  // The class of the first dispatch-table row with that exact name, or a FailedRequestCommand
  // ("400", "command not found.") with the request's id. Never null.
  static std::shared_ptr<ReceiveRequestCommand> CreateCommand(const std::string& id,
                                                              const std::string& commandName,
                                                              const Poco::XML::Node* requestData);
  // The names of the dispatch table in table order.
  static std::vector<std::string> CommandNames();
  // True when the name's row has its command class in this build.
  static bool IsBuilt(const std::string& commandName);

  // The failure reply with id "0": a detail of the code and the message.
  static std::string FailureText(const std::string& code, const std::string& message);
  // The text of a FailedRequestCommand's reply with that id, code and message, byte for byte;
  // written straight, without building a document, when all three are XML text. Throws what
  // the reply's text conversion throws.
  static std::string FailureReplyText(const std::string& id, const std::string& code,
                                      const std::string& message);
};

}  // namespace velk
