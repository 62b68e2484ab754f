/*
 * Turns output control rows into dated entries in row order, skipping null rows.
 */
#include "messages/ListOCHistoryDataElement.h"

#include "core/TimeStamp.h"
#include "messages/OCHistoryDataElement.h"
#include "messages/OutputControlHistoryData.h"

namespace velk {

ListOCHistoryDataElement::ListOCHistoryDataElement(
    const std::vector<std::shared_ptr<OutputControlHistoryData>>& rows) {
  for (const auto& row : rows) {
    if (!row) continue;
    // The rate becomes the entry's text and the stored date is parsed and rewritten in compact
    // form, both while the list is constructed.
    AddChild(std::make_shared<OCHistoryDataElement>(
        std::to_string(row->rate_),
        TimeStamp::CreateFromDateTimeString(row->date_)->ToCompactString()));
  }
}

std::string ListOCHistoryDataElement::GetTagName() const { return "li"; }

}  // namespace velk
