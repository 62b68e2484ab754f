/*
 * Holds the outcome of judging a reply: the normal flag and variable lists given at construction,
 * and the reply data that SetResponse adds afterwards.
 */
#include "devicedef/ResponseCondition.h"

#include "devicedef/Condition.h"

namespace velk {

ResponseCondition::ResponseCondition(bool normal, std::shared_ptr<VariableList> matched,
                                     std::shared_ptr<VariableList> unmatched,
                                     const std::string& statusCode)
    : normal_(normal),
      matched_(std::move(matched)),
      unmatched_(std::move(unmatched)),
      status_code_(statusCode) {}

void ResponseCondition::SetResponse(const uint8_t* data, int32_t length, int32_t startAddress,
                                    int32_t frameLength) {
  // The bytes are not copied here, so the buffer must outlive any use of them through this result.
  data_ = data;
  length_ = length;
  start_address_ = startAddress;
  frame_length_ = frameLength;
}

std::string ResponseCondition::ToString() const {
  std::string text = "OperationId [" + std::to_string(operation_id_) + "] IsNormal[" +
                     (normal_ ? "1" : "0") + "] ";
  // Without a condition the text ends after the flag, as in "OperationId [3] IsNormal[1] ".
  if (condition_ != nullptr) text += condition_->ToString();
  return text;
}

}  // namespace velk
