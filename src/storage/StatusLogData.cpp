/*
 * Builds the outgoing error record from a stored row, parsing the row's time text back into a time
 * stamp and passing `x` on unchanged.
 */
#include "storage/StatusLogData.h"

#include "core/TimeStamp.h"
#include "messages/ErrorRecordElement.h"

namespace velk {

std::shared_ptr<ErrorRecordElement> StatusLogData::CreateErrorRecordElement(int x) const {
  return std::make_shared<ErrorRecordElement>(physical_id_, error_level_, error_code_,
                                              TimeStamp::CreateFromDateTimeString(time_),
                                              device_name_, device_number_, x);
}

}  // namespace velk
