#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messages/PVXMLElement.h"

namespace velk {

struct OvgrRprHistoryData;

// The `li` list of OVGR/UPR/RPR events sent to the server, one entry per history row; the times go
// out in compact UTC form, an open event with an empty recovery time.
class ListORHistoryDataElement : public PVXMLElement {
 public:
  // Keeps nothing of the rows.
  explicit ListORHistoryDataElement(const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows);

  std::string GetTagName() const override;
};

}  // namespace velk
