/*
 * Holds an already formatted rate and time and hands them over when ToXml asks.
 */
#include "messages/OCHistoryDataElement.h"

#include "core/StringConst.h"

namespace velk {

OCHistoryDataElement::OCHistoryDataElement(const std::string& text, const std::string& date)
    : text_(text), date_(date) {}

std::string OCHistoryDataElement::GetTagName() const { return "p"; }

void OCHistoryDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  // The qualified call goes straight to the checking setter of the base; a forbidden character in
  // the time drops this entry.
  PVXMLElement::SetAttribute(kHistoryAttrOcHistoryDate, date_, element);
  SetupExtraAttributes(element);
}

std::string OCHistoryDataElement::GetText() const { return text_; }

}  // namespace velk
