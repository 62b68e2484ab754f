/*
 * Turns a result code and a message into child elements at construction, the code first. An empty
 * text adds no child, so two empty texts leave the element without children.
 */
#include "messages/CommandDetailElement.h"

#include <memory>

#include "core/StringConst.h"
#include "messages/SimpleElement.h"

namespace velk {

CommandDetailElement::CommandDetailElement(const std::string& code, const std::string& message) {
  if (!code.empty()) AddChild(std::make_shared<SimpleElement>(kCommandDetailAttrCode, code));
  if (!message.empty()) {
    AddChild(std::make_shared<SimpleElement>(kCommandDetailAttrMessage, message));
  }
}

std::string CommandDetailElement::GetTagName() const { return kCommandDetailAttrDetail; }

}  // namespace velk
