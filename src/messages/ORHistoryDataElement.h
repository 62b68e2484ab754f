#pragma once

#include <string>

#include "core/StringConst.h"
#include "messages/DatedHistoryElement.h"

namespace velk {

// A dated `p` entry of the OVGR/UPR/RPR event history: the event type as text, the time of
// the event and the time of its recovery (empty while the event is open).
class ORHistoryDataElement : public DatedHistoryElement {
 public:
  ORHistoryDataElement(const std::string& text, const std::string& date,
                       const std::string& recoverDate)
      : DatedHistoryElement(text, {{kHistoryAttrOrHistoryDate, date},
                                   {kHistoryAttrOrHistoryRecoverDate, recoverDate}}) {}
};

}  // namespace velk
