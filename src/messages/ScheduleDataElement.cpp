/*
 * Stores the rate text and the point's time unchanged until ToXml asks for them.
 */
#include "messages/ScheduleDataElement.h"

#include "core/StringConst.h"

namespace velk {

ScheduleDataElement::ScheduleDataElement(const std::string& text, const std::string& date)
    : text_(text), date_(date) {}

std::string ScheduleDataElement::GetTagName() const { return "p"; }

void ScheduleDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  // Set before the extra attributes; a time with a forbidden character drops this point alone.
  PVXMLElement::SetAttribute(kHistoryAttrScheduleDate, date_, element);
  SetupExtraAttributes(element);
}

std::string ScheduleDataElement::GetText() const { return text_; }

}  // namespace velk
