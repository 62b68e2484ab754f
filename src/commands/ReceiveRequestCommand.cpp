/*
 * Gives commands their common footing: reading positional parameters from the request's XML and
 * wrapping results into success or failure replies. A derived command reads its parameters in
 * Execute, builds response data if it has some, and returns one of the replies, which carry the id
 * stored at construction. The request node is only borrowed, so the parsed document must outlive
 * the command's use of it.
 */
#include "commands/ReceiveRequestCommand.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>

#include "messages/CommandDocumentBuilder.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"

namespace velk {

namespace {

// The text of the element's own text children, as the XML tree reads it.
std::string OwnText(const Poco::XML::Node* element) {
  std::string text;
  // Text may be split over several nodes, for instance around a CDATA section or a child element,
  // so the pieces are joined. Text inside child elements is not taken: "12<b>3</b>4" reads as
  // "124".
  for (const Poco::XML::Node* child = element->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    const unsigned short type = child->nodeType();
    if (type == Poco::XML::Node::TEXT_NODE || type == Poco::XML::Node::CDATA_SECTION_NODE) {
      text += child->nodeValue();
    }
  }
  return text;
}

}  // namespace

ReceiveRequestCommand::ReceiveRequestCommand(const std::string& id, const std::string& commandName,
                                             const Poco::XML::Node* requestData)
    : id_(id), command_name_(commandName), request_data_(requestData) {}

ReceiveRequestCommand::~ReceiveRequestCommand() = default;

// ReceiveRequestCommandExecutor answers a null reply with a failure of code 400, so a command that
// does not override this fails rather than succeeds.
std::shared_ptr<SendReplyCommand> ReceiveRequestCommand::Execute() { return nullptr; }

std::shared_ptr<SendReplyCommand> ReceiveRequestCommand::CreateErrorReply(
    const std::string& code, const std::string& message) const {
  return std::make_shared<SendReplyCommand>(CreateCommandResponseDocument(
      false, id_, std::make_shared<CommandDetailElement>(code, message), nullptr));
}

std::shared_ptr<SendReplyCommand> ReceiveRequestCommand::CreateSuccessReply(
    const std::shared_ptr<PVXMLElement>& responseData) const {
  return std::make_shared<SendReplyCommand>(
      CreateCommandResponseDocument(true, id_, nullptr, responseData));
}

std::map<std::string, std::string> ReceiveRequestCommand::GetParameters() const {
  std::map<std::string, std::string> parameters;
  // A request without requestData is valid and simply has no parameters.
  if (request_data_ == nullptr) return parameters;
  for (const Poco::XML::Node* child = request_data_->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    // Skips the white space and comments between the elements; the check is also what makes the
    // cast below valid.
    if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
    const auto* element = static_cast<const Poco::XML::Element*>(child);
    parameters[element->getAttribute("x")] = OwnText(element);
  }
  return parameters;
}

// A missing parameter and an empty one look the same here; use GetParameters to tell them apart.
// Each call reads the whole request data again.
std::string ReceiveRequestCommand::GetParameter(const std::string& x) const {
  const std::map<std::string, std::string> parameters = GetParameters();
  const auto it = parameters.find(x);
  return it == parameters.end() ? std::string() : it->second;
}

std::shared_ptr<PVXMLElement> ReceiveRequestCommand::CreateRecordData(
    const std::vector<std::string>& texts) {
  auto data = std::make_shared<ResponseDataElement>();
  for (size_t i = 0; i < texts.size(); ++i) {
    // Records count from 1 while the vector counts from 0, so texts[0] becomes x="1". Empty texts
    // keep their place.
    data->AddChild(std::make_shared<RecordDataElement>(texts[i], static_cast<int>(i + 1)));
  }
  return data;
}

// The base gets no request data, so GetParameters on this command gives an empty map.
FailedRequestCommand::FailedRequestCommand(const std::string& id,
                                           std::shared_ptr<CommandDetailElement> detail)
    : ReceiveRequestCommand(id, "", nullptr), detail_(std::move(detail)) {}

std::shared_ptr<SendReplyCommand> FailedRequestCommand::Execute() {
  return std::make_shared<SendReplyCommand>(
      CreateCommandResponseDocument(false, id_, detail_, nullptr));
}

}  // namespace velk
