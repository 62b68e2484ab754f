/*
 * Forms the root of a reply, whose one attribute here is the request's id, cleaned when it is
 * written and not when it is stored.
 */
#include "messages/CommandResponseElement.h"

#include "core/StringConst.h"

namespace velk {

CommandResponseElement::CommandResponseElement(const std::string& id) : id_(id) {}

std::string CommandResponseElement::GetTagName() const { return "commandResponse"; }

void CommandResponseElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetCleanedAttribute(kCommandAttrId, id_, element);
}

}  // namespace velk
