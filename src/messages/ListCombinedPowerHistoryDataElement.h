#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messages/PVXMLElement.h"

namespace velk {

struct CombinedPowerHistoryData;

// The `li` list of combined power history rows sent to the server; the times go out in compact UTC
// form, the values as stored.
class ListCombinedPowerHistoryDataElement : public PVXMLElement {
 public:
  // Keeps nothing of the rows.
  explicit ListCombinedPowerHistoryDataElement(
      const std::vector<std::shared_ptr<CombinedPowerHistoryData>>& rows);

  std::string GetTagName() const override;
};

}  // namespace velk
