/*
 * Builds a numbered list of exactly two records at construction, then writes its own number before
 * any extra attributes.
 */
#include "messages/ListDataElement.h"

#include <memory>

#include "core/StringConst.h"
#include "messages/RecordDataElement.h"

namespace velk {

ListDataElement::ListDataElement(const std::string& secondText, const std::string& firstText, int x)
    : x_(x) {
  // The arguments ("B", "A", 5) give record 1 the text "A" and record 2 the text "B", in list 5.
  AddChild(std::make_shared<RecordDataElement>(firstText, 1));
  AddChild(std::make_shared<RecordDataElement>(secondText, 2));
}

std::string ListDataElement::GetTagName() const { return "l"; }

void ListDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  PVXMLElement::SetAttribute(kCommandAttrX, std::to_string(x_), element);
  SetupExtraAttributes(element);
}

}  // namespace velk
