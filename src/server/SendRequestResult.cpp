#include "server/SendRequestResult.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>

#include "core/LoggerLog.h"
#include "core/XmlNode.h"

namespace velk {

namespace {
const char kTag[] = "SndRqRt";
}  // namespace

SendRequestResult::SendRequestResult(int status, const std::string& reply)
    : status_(status), reply_(reply) {
  Parse();
}

SendRequestResult::~SendRequestResult() = default;

void SendRequestResult::Parse() {
  // A message that never left has no reply to judge.
  if (reply_.empty()) return;
  try {
    Poco::XML::DOMParser parser;
    const Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, reply_);
    Poco::XML::Node* root = document ? document->getNodeByPath("/commandResponse") : nullptr;
    if (root == nullptr) return;
    for (Poco::XML::Node* child = root->firstChild(); child != nullptr;
         child = child->nextSibling()) {
      if (child->nodeType() == Poco::XML::Node::ELEMENT_NODE && child->nodeName() == "status") {
        success_ = child->innerText() == "SUCCESS";
        return;
      }
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag,
                 "Srv response xml parse err. [" + e.displayText() + "] Res:[" + reply_ + "]");
  }
}

std::unique_ptr<XmlNode> SendRequestResult::GetResponseData(const std::string& subPath) const {
  if (reply_.empty()) return nullptr;
  try {
    Poco::XML::DOMParser parser;
    parser.setEncoding("UTF-8");
    const Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, reply_);
    Poco::XML::Node* node =
        document ? document->getNodeByPath("/commandResponse/responseData" + subPath) : nullptr;
    if (node == nullptr || node->nodeType() != Poco::XML::Node::ELEMENT_NODE) return nullptr;
    return std::make_unique<XmlNode>(nullptr, node);
  } catch (const Poco::Exception&) {
    LoggerLog::W(kTag, "Srv response xml parse err. [" + reply_ + "]");
  }
  return nullptr;
}

}  // namespace velk
