/*
 * Adds the `li` tag and passes the builder's extra attributes on to the DOM element.
 */
#include "messages/ListOcScheduleDataElement.h"

namespace velk {

std::string ListOcScheduleDataElement::GetTagName() const { return "li"; }

void ListOcScheduleDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetupExtraAttributes(element);
}

}  // namespace velk
