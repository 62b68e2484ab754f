/*
 * Writes one connection record: the state is the element's text, while index, time and the down
 * flag become attributes. The time stays an object until the attributes are set and is turned into
 * text there.
 */
#include "messages/ConnectionRecordElement.h"

#include "core/StringConst.h"
#include "messages/RecordTime.h"

namespace velk {

ConnectionRecordElement::ConnectionRecordElement(int state, int index,
                                                 std::shared_ptr<TimeStamp> time, bool down)
    : state_(state), index_(index), time_(std::move(time)), down_(down) {}

std::string ConnectionRecordElement::GetTagName() const { return "c"; }

void ConnectionRecordElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetAttribute(kCRecordAttrIndex, std::to_string(index_), element);
  SetAttribute(kCRecordAttrT, RecordTimeText(time_, GetTagName()), element);
  SetAttribute(kCRecordAttrDown, down_ ? "true" : "false", element);
  // A record that is not down has three attributes; one that is down gets this fourth, with the
  // value "1".
  if (down_) SetAttribute(kCRecordAttrRzPowerOutage, "1", element);
}

std::string ConnectionRecordElement::GetText() const { return std::to_string(state_); }

}  // namespace velk
