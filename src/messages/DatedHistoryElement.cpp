/*
 * Serves as the common body of dated entries: subclasses supply the text and a list of name and
 * date pairs.
 */
#include "messages/DatedHistoryElement.h"

namespace velk {

DatedHistoryElement::DatedHistoryElement(std::string text, DateAttributes dates)
    : text_(std::move(text)), dates_(std::move(dates)) {}

std::string DatedHistoryElement::GetTagName() const { return "p"; }

void DatedHistoryElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  // The qualified name picks the call that writes to the XML element; the two-argument
  // SetAttribute only fills the map of extras.
  for (const auto& date : dates_) PVXMLElement::SetAttribute(date.first, date.second, element);
  SetupExtraAttributes(element);
}

std::string DatedHistoryElement::GetText() const { return text_; }

}  // namespace velk
