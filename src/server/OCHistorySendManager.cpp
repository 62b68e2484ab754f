#include "server/OCHistorySendManager.h"

#include "core/LoggerLog.h"

namespace velk {

VELK_SINGLETON_DEFINE(OCHistorySendManager)

namespace {
const char kTag[] = "OCHisSnd";
}  // namespace

OCHistorySendManager::OCHistorySendManager() = default;

OCHistorySendManager::~OCHistorySendManager() = default;

void OCHistorySendManager::SendOutputControlHistoryToCloud() {
  VELK_LOG_D(kTag, "SendOutputControlHistoryToCloud");
}

}  // namespace velk
