/*
 * Keeps the day and the count text as given until ToXml asks for them.
 */
#include "messages/NodCountDataElement.h"

#include "core/StringConst.h"

namespace velk {

NodCountDataElement::NodCountDataElement(const std::string& date, const std::string& text)
    : text_(text), date_(date) {}

std::string NodCountDataElement::GetTagName() const { return "p"; }

void NodCountDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  // A character that XML 1.0 forbids in the day raises here, so the entry is dropped before its
  // extra attributes are set.
  PVXMLElement::SetAttribute(kHistoryAttrNodCountDate, date_, element);
  SetupExtraAttributes(element);
}

std::string NodCountDataElement::GetText() const { return text_; }

}  // namespace velk
