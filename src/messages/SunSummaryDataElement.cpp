/*
 * Stamps the root with a fixed format version; the device element and its records come in through
 * AddChild.
 */
#include "messages/SunSummaryDataElement.h"

namespace velk {

namespace {
const char kVersionAttr[] = "v";
const char kFormatVersion[] = "1";
}  // namespace

std::string SunSummaryDataElement::GetTagName() const { return "sun_summary_data"; }

void SunSummaryDataElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetAttribute(kVersionAttr, kFormatVersion, element);
}

}  // namespace velk
