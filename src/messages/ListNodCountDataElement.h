#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messages/PVXMLElement.h"

namespace velk {

struct NodCountData;

// The `li` list of daily NOD counts sent to the server; the day keeps its stored "%Y%m%d" form.
class ListNodCountDataElement : public PVXMLElement {
 public:
  // Keeps nothing of the rows.
  explicit ListNodCountDataElement(const std::vector<std::shared_ptr<NodCountData>>& rows);

  std::string GetTagName() const override;
};

}  // namespace velk
