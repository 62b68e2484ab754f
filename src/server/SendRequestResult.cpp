/*
 * Judges a server reply and gives access to its data. The constructor stores the status and text
 * and, if asked, runs Parse, which fills response_ and success_ once. GetResponseData does not use
 * that result: it parses the stored text again on each call, so it also works on an object built
 * without parsing.
 */
#include "server/SendRequestResult.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>

#include "core/LoggerLog.h"

namespace velk {

namespace {

const char kTag[] = "SndRqRt";
const char kResponsePath[] = "/commandResponse";
const char kResponseDataPath[] = "/commandResponse/responseData";

Poco::AutoPtr<Poco::XML::Document> ParseReply(Poco::XML::DOMParser& parser,
                                              const std::string& reply) {
  parser.setEncoding("UTF-8");
  return XmlNode::ParseString(parser, reply);
}

}  // namespace

SendRequestResult::SendRequestResult(int status, const std::string& reply, bool parse)
    : status_(status), reply_(reply) {
  if (parse) Parse();
}

SendRequestResult::~SendRequestResult() = default;

void SendRequestResult::Parse() {
  try {
    Poco::XML::DOMParser parser;
    const Poco::AutoPtr<Poco::XML::Document> document = ParseReply(parser, reply_);
    Poco::XML::Node* root = document ? document->getNodeByPath(kResponsePath) : nullptr;
    if (root == nullptr) return;
    // Set before the status is looked at, so a refused reply, or one without a status element,
    // still has a response while IsSuccess stays false.
    response_ = std::make_unique<XmlNode>(nullptr, root);
    // Only a direct child counts, and only the first one of that name.
    for (Poco::XML::Node* child = root->firstChild(); child != nullptr;
         child = child->nextSibling()) {
      if (child->nodeType() == Poco::XML::Node::ELEMENT_NODE && child->nodeName() == "status") {
        // The comparison is exact: "success" or text with surrounding blanks is no success.
        success_ = child->innerText() == "SUCCESS";
        break;
      }
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag,
                 "Srv response xml parse err. [" + e.displayText() + "] Res:[" + reply_ + "]");
  }
}

std::unique_ptr<XmlNode> SendRequestResult::GetResponseData(const std::string& subPath) const {
  try {
    Poco::XML::DOMParser parser;
    const Poco::AutoPtr<Poco::XML::Document> document = ParseReply(parser, reply_);
    // An empty subPath names responseData itself; "/item" gives
    // "/commandResponse/responseData/item".
    Poco::XML::Node* node =
        document ? document->getNodeByPath(std::string(kResponseDataPath) + subPath) : nullptr;
    // A path can also lead to an attribute; that yields null just like a missing node.
    if (node == nullptr || node->nodeType() != Poco::XML::Node::ELEMENT_NODE) return nullptr;
    return std::make_unique<XmlNode>(nullptr, node);
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag, "Srv response xml parse err. [" + e.displayText() + "]");
  }
  return nullptr;
}

}  // namespace velk
