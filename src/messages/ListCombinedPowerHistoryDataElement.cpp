/*
 * Converts history rows to `p` children in the order given, skipping null rows. All work is done
 * in the constructor, so later changes to a row do not reach the list.
 */
#include "messages/ListCombinedPowerHistoryDataElement.h"

#include "core/TimeStamp.h"
#include "messages/CombinedPowerHistoryData.h"
#include "messages/CombinedPowerHistoryDataElement.h"

namespace velk {

ListCombinedPowerHistoryDataElement::ListCombinedPowerHistoryDataElement(
    const std::vector<std::shared_ptr<CombinedPowerHistoryData>>& rows) {
  for (const auto& row : rows) {
    if (!row) continue;
    AddChild(std::make_shared<CombinedPowerHistoryDataElement>(
        row->value_, TimeStamp::CreateFromDateTimeString(row->time_)->ToCompactString()));
  }
}

std::string ListCombinedPowerHistoryDataElement::GetTagName() const { return "li"; }

}  // namespace velk
