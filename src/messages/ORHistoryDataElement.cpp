/*
 * Supplies the event text and its two times to ToXml, kept as the ready-made strings passed in.
 */
#include "messages/ORHistoryDataElement.h"

#include "core/StringConst.h"

namespace velk {

ORHistoryDataElement::ORHistoryDataElement(const std::string& text, const std::string& date,
                                           const std::string& recoverDate)
    : text_(text), date_(date), recover_date_(recoverDate) {}

std::string ORHistoryDataElement::GetTagName() const { return "p"; }

void ORHistoryDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  PVXMLElement::SetAttribute(kHistoryAttrOrHistoryDate, date_, element);
  // Set unconditionally, so an open event goes out with an empty recovery attribute rather than
  // without one.
  PVXMLElement::SetAttribute(kHistoryAttrOrHistoryRecoverDate, recover_date_, element);
  SetupExtraAttributes(element);
}

std::string ORHistoryDataElement::GetText() const { return text_; }

}  // namespace velk
