/*
 * Copies each history row into a `p` child while the list is constructed, so later changes to the
 * rows do not reach the message.
 */
#include "messages/ListORHistoryDataElement.h"

#include "core/TimeStamp.h"
#include "messages/ORHistoryDataElement.h"
#include "messages/OvgrRprHistoryData.h"

namespace velk {

ListORHistoryDataElement::ListORHistoryDataElement(
    const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows) {
  for (const auto& row : rows) {
    // A null row leaves no entry and the rest still go in.
    if (!row) continue;
    // An empty recovery time never reaches the parser: a row of type 2 without one becomes the
    // text "2" with an empty recovery time.
    const std::string recoverDate =
        row->recover_date_.empty()
            ? std::string()
            : TimeStamp::CreateFromDateTimeString(row->recover_date_)->ToCompactString();
    AddChild(std::make_shared<ORHistoryDataElement>(
        std::to_string(row->error_type_),
        TimeStamp::CreateFromDateTimeString(row->error_date_)->ToCompactString(), recoverDate));
  }
}

std::string ListORHistoryDataElement::GetTagName() const { return "li"; }

}  // namespace velk
