#pragma once

#include <string>

#include "core/StringConst.h"
#include "messages/DatedHistoryElement.h"

namespace velk {

// A dated `p` entry of the NOD counts: the day and its count as text. Unlike the other dated
// entries, the constructor takes the date first.
class NodCountDataElement : public DatedHistoryElement {
 public:
  NodCountDataElement(const std::string& date, const std::string& text)
      : DatedHistoryElement(text, {{kHistoryAttrNodCountDate, date}}) {}
};

}  // namespace velk
