/*
 * Gives ToXml a `p` element with its number as an attribute and its text as content.
 */
#include "messages/RecordDataElement.h"

#include "core/StringConst.h"

namespace velk {

RecordDataElement::RecordDataElement(const std::string& text, int x) : text_(text), x_(x) {}

std::string RecordDataElement::GetTagName() const { return "p"; }

void RecordDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  // Written in decimal and without a range check, so 0 and negative numbers go out too.
  PVXMLElement::SetAttribute(kCommandAttrX, std::to_string(x_), element);
  SetupExtraAttributes(element);
}

std::string RecordDataElement::GetText() const { return text_; }

}  // namespace velk
