#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messages/PVXMLElement.h"

namespace velk {

struct OutputControlHistoryData;

// The `li` list of output-control history rows sent to the server; the times go out in compact UTC
// form.
class ListOCHistoryDataElement : public PVXMLElement {
 public:
  // Keeps nothing of the rows.
  explicit ListOCHistoryDataElement(
      const std::vector<std::shared_ptr<OutputControlHistoryData>>& rows);

  std::string GetTagName() const override;
};

}  // namespace velk
