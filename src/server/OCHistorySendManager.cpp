#include "server/OCHistorySendManager.h"

#include <string>

#include "core/LoggerLog.h"

namespace velk {

VELK_SINGLETON_DEFINE(OCHistorySendManager)

namespace {
const char kTag[] = "OCHisSndMgr";
}  // namespace

OCHistorySendManager::OCHistorySendManager() = default;
OCHistorySendManager::~OCHistorySendManager() = default;

void OCHistorySendManager::SendOutputControlHistoryToCloud(int kind) {
  ++request_count_;
  VELK_LOG_V(kTag, "SendOutputControlHistoryToCloud kind:" + std::to_string(kind));
}

}  // namespace velk
