/*
 * Turns a missing time into a skip exception; the tag serves only that exception's message.
 */
#include "messages/RecordTime.h"

#include "messages/PVXMLElement.h"

namespace velk {

std::string RecordTimeText(const std::shared_ptr<TimeStamp>& time, const std::string& tag) {
  if (!time) throw SkipXmlElementException("The record has no time. element=" + tag);
  return time->ToCompactString();
}

}  // namespace velk
