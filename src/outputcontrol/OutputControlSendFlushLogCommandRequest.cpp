/*
 * Sends the flush request through OutputControlManager and reduces the reply to a success flag or
 * an error text.
 */
#include "outputcontrol/OutputControlSendFlushLogCommandRequest.h"

#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlRecords.h"

namespace velk {

VELK_SINGLETON_DEFINE(OutputControlSendFlushLogCommandRequest)

OutputControlSendFlushLogCommandRequest::OutputControlSendFlushLogCommandRequest() = default;
OutputControlSendFlushLogCommandRequest::~OutputControlSendFlushLogCommandRequest() = default;

bool OutputControlSendFlushLogCommandRequest::Execute(std::string& errorText) {
  const std::shared_ptr<ResponseFlushLog_> reply =
      OutputControlManager::GetInstance()->SendFlushLog();
  // Checked first because the code below reads the reply's fields.
  if (!reply) {
    errorText = "velkocd null response.";
    return false;
  }
  // Result 2 with detail code 7 and message "busy" gives "velkocd error. result:2:7:busy".
  if (reply->result_ != 0) {
    errorText = "velkocd error. result:" + std::to_string(reply->result_) + ":" +
                std::to_string(reply->detail_code_) + ":" + reply->message_;
    return false;
  }
  return true;
}

}  // namespace velk
