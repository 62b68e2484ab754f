// A command-request document as the message classes meet it: the text is parsed as a received
// request (its id, command name and requestData), the requestData is carried into a new
// request as the relayed commands do, and a reply is built for it; both documents are written.
// The same text read as a server reply is judged as the server link does.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "messages/CommandDetailElement.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/PVXMLDocument.h"
#include "messages/PVXMLElement.h"
#include "messages/RequestXmlNodeDataElement.h"
#include "server/SendRequestResult.h"

namespace {

void Write(const std::unique_ptr<velk::PVXMLDocument>& document) {
  try {
    (void)document->ToString();
  } catch (const velk::SkipXmlElementException&) {
    // A root dropped for bytes XML cannot carry: the message is not sent.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)velk::SendRequestResult(velk::SendRequestResult::kStatusReplied, text).IsSuccess();

  std::string id = "0";
  std::string command;
  std::unique_ptr<velk::XmlNode> requestData;
  try {
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> document = velk::XmlNode::ParseString(parser, text);
    Poco::XML::Node* commandNode = document->getNodeByPath("/commandRequest/command");
    if (commandNode == nullptr) return 0;
    command = commandNode->innerText();
    Poco::XML::Node* root = document->getNodeByPath("/commandRequest");
    if (auto* element = dynamic_cast<Poco::XML::Element*>(root)) id = element->getAttribute("id");
    Poco::XML::Node* data = document->getNodeByPath("/commandRequest/requestData");
    if (data != nullptr) requestData = std::make_unique<velk::XmlNode>(nullptr, data);
  } catch (const Poco::Exception&) {
    return 0;
  }

  std::shared_ptr<velk::PVXMLElement> relayed;
  if (requestData) {
    requestData->Find("p[x:1]");
    relayed = std::make_shared<velk::RequestXmlNodeDataElement>(std::move(requestData));
  }
  Write(velk::CreateCommandRequestDocument(id, "L-1", "P-1", command, relayed));
  Write(velk::CreateCommandResponseDocument(
      false, id, std::make_shared<velk::CommandDetailElement>("400", command), nullptr));
  velk::PVXMLElement::ReportPendingFailures();
  return 0;
}
