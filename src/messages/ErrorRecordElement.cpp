/*
 * Writes one device error, with the code as the element's text and the other values as attributes.
 * Everything is stored at construction and formatted when the element is written.
 */
#include "messages/ErrorRecordElement.h"

#include "core/StringConst.h"
#include "messages/RecordTime.h"

namespace velk {

// Five of the parameters are strings, so swapping two of them still compiles and merely puts
// values under the wrong attributes. The order here also differs from that of the attributes
// below.
ErrorRecordElement::ErrorRecordElement(const std::string& physicalid, const std::string& level,
                                       const std::string& code, std::shared_ptr<TimeStamp> time,
                                       const std::string& devicename,
                                       const std::string& devicenumber, int x)
    : physicalid_(physicalid),
      level_(level),
      code_(code),
      time_(std::move(time)),
      devicename_(devicename),
      devicenumber_(devicenumber),
      x_(x) {}

std::string ErrorRecordElement::GetTagName() const { return "e"; }

void ErrorRecordElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetAttribute(kERecordAttrPhysicalid, physicalid_, element);
  SetAttribute(kERecordAttrLevel, level_, element);
  SetAttribute(kERecordAttrT, RecordTimeText(time_, GetTagName()), element);
  SetAttribute(kERecordAttrX, std::to_string(x_), element);
  SetAttribute(kERecordAttrDevicename, devicename_, element);
  SetAttribute(kERecordAttrDevicenumber, devicenumber_, element);
}

// The code appears only here; SetupAttributes does not write it.
std::string ErrorRecordElement::GetText() const { return code_; }

}  // namespace velk
