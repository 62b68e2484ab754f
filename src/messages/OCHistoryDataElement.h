#pragma once

#include <string>

#include "core/StringConst.h"
#include "messages/DatedHistoryElement.h"

namespace velk {

// A dated `p` entry of the output-control history: the applied rate as text and its time.
class OCHistoryDataElement : public DatedHistoryElement {
 public:
  OCHistoryDataElement(const std::string& text, const std::string& date)
      : DatedHistoryElement(text, {{kHistoryAttrOcHistoryDate, date}}) {}
};

}  // namespace velk
