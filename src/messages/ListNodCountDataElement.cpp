/*
 * Makes one child per daily count, in row order, and skips null rows.
 */
#include "messages/ListNodCountDataElement.h"

#include "core/TimeStamp.h"
#include "messages/NodCountData.h"
#include "messages/NodCountDataElement.h"

namespace velk {

ListNodCountDataElement::ListNodCountDataElement(
    const std::vector<std::shared_ptr<NodCountData>>& rows) {
  for (const auto& row : rows) {
    if (!row) continue;
    // The date is the first argument here, while the combined power and output control entries
    // take it second.
    AddChild(std::make_shared<NodCountDataElement>(row->date_, std::to_string(row->count_)));
  }
}

std::string ListNodCountDataElement::GetTagName() const { return "li"; }

}  // namespace velk
