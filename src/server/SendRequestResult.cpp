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

}  // namespace velk
