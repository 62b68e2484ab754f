#include "server/SendSummaryLogController.h"

#include <string>

#include "core/LoggerLog.h"

namespace velk {

namespace {
const char kTag[] = "SndSumLogCtl";
}  // namespace

SendSummaryLogController::SendSummaryLogController() = default;

SendSummaryLogController::~SendSummaryLogController() = default;

void SendSummaryLogController::RequestSendSummary() {
  VELK_LOG_D(kTag, "RequestSendSummary wait[" + std::to_string(wait_ms_.load()) + "]");
}

void SendSummaryLogController::SetSummarySendWaitMs(long waitMs) {
  wait_ms_ = waitMs < 0 ? 0 : waitMs;
}

}  // namespace velk
