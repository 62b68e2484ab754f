/*
 * Hands the stored tag and text to ToXml. An empty text produces no text node, so the element then
 * holds just its attributes and children.
 */
#include "messages/SimpleElement.h"

namespace velk {

SimpleElement::SimpleElement(const std::string& tag, const std::string& text)
    : tag_(tag), text_(text) {}

std::string SimpleElement::GetTagName() const { return tag_; }

void SimpleElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetupExtraAttributes(element);
}

std::string SimpleElement::GetText() const { return text_; }

}  // namespace velk
