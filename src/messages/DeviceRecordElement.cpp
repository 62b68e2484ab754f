/*
 * Writes the identifying attributes of a `d` element from strings copied at construction. It sets
 * no text of its own, since the records are added as children.
 */
#include "messages/DeviceRecordElement.h"

#include "core/StringConst.h"
#include "messages/RecordTime.h"

namespace velk {

DeviceRecordElement::DeviceRecordElement(const std::string& lid, const std::string& psid,
                                         const std::string& sn, std::shared_ptr<TimeStamp> time)
    : lid_(lid), psid_(psid), sn_(sn), time_(std::move(time)) {}

std::string DeviceRecordElement::GetTagName() const { return "d"; }

void DeviceRecordElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetAttribute(kDRecordAttrLid, lid_, element);
  SetAttribute(kDRecordAttrPsid, psid_, element);
  SetAttribute(kDRecordAttrSn, sn_, element);
  // The time becomes text only here, when the attributes are written.
  SetAttribute(kDRecordAttrT, RecordTimeText(time_, GetTagName()), element);
}

}  // namespace velk
