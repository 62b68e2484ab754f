#include "messages/CombinedPowerHistoryDataElement.h"

namespace velk {

namespace {
// The combined power history shares no constant family with the other dated entries.
const char kCombinedPowerDateAttr[] = "date";
}  // namespace

CombinedPowerHistoryDataElement::CombinedPowerHistoryDataElement(const std::string& text,
                                                                 const std::string& date)
    : text_(text), date_(date) {}

std::string CombinedPowerHistoryDataElement::GetTagName() const { return "p"; }

void CombinedPowerHistoryDataElement::SetupAttributes(
    Poco::AutoPtr<Poco::XML::Element> element) const {
  PVXMLElement::SetAttribute(kCombinedPowerDateAttr, date_, element);
  SetupExtraAttributes(element);
}

std::string CombinedPowerHistoryDataElement::GetText() const { return text_; }

}  // namespace velk
