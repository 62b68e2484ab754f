/*
 * Hands each settings upload to the send manager and blocks the calling thread on the returned
 * future until it is answered; a null result counts as failure, like one that reports no success.
 */
#include "server/ServerSettingsPublisher.h"

#include "server/CloudSyncController.h"
#include "server/ServerSendManager.h"

namespace velk {

bool ServerSettingsPublisher::PushSystemSetting() {
  const auto result = ServerSendManager::GetInstance()->SendSystemSetting().get();
  return result && result->IsSuccess();
}

bool ServerSettingsPublisher::SyncWithCloud() { return CloudSyncController().Sync(false, false); }

bool ServerSettingsPublisher::SendRelocateDeviceList(const std::vector<std::string>& list) {
  const auto result = ServerSendManager::GetInstance()->SendRelocateDeviceList(list).get();
  return result && result->IsSuccess();
}

}  // namespace velk
