#pragma once

#include <string>

#include "core/StringConst.h"
#include "messages/DatedHistoryElement.h"

namespace velk {

// A dated `p` entry of the combined power history: the power value as text and its time.
class CombinedPowerHistoryDataElement : public DatedHistoryElement {
 public:
  CombinedPowerHistoryDataElement(const std::string& text, const std::string& date)
      : DatedHistoryElement(text, {{"date", date}}) {}
};

}  // namespace velk
