#include "server/CloudSyncController.h"

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SftpUtil.h"
#include "server/ServerSendManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {
const char kTag[] = "ClSyncCtl";
constexpr int kDownloadAttempts = 3;
}  // namespace

CloudSyncController::CloudSyncController() = default;
CloudSyncController::~CloudSyncController() = default;

bool CloudSyncController::Sync(bool downloadDeviceXml, bool sendAppVersion) {
  const auto result = ServerSendManager::GetInstance()->SendSystemSetting().get();
  if (!result || !result->IsSuccess()) {
    LoggerLog::E(kTag, "Snd SystemSetting.xml to Srv fail.");
    return false;
  }
  if (sendAppVersion) SendAppVersion("", "", "");
  if (downloadDeviceXml) {
    LoggerLog::I(kTag, "Dl dev xml from srv...");
    const std::string remote =
        LoggerSettingXmlManager::GetInstance()->GetFirstUpdateSFTPDeviceXmlPath();
    const std::string local = FileUtil::GetInstance()->GetDeviceXmlDir() + "/";
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
      if (SftpUtil::GetAll(remote, local)) {
        LoggerLog::I(kTag, "Dl dev xml from srv... SUCCESS");
        break;
      }
      LoggerLog::E(kTag, "Dl DevXml fail. [" + remote + "]");
    }
  }
  return true;
}

bool CloudSyncController::SendAppVersion(const std::string& status, const std::string& id,
                                         const std::string& detail) {
  VELK_LOG_D(kTag, "SendAppVersion status[" + status + "] id[" + id + "] detail[" + detail + "]");
  if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return true;
  const auto result =
      ServerSendManager::GetInstance()->SendUpdateApplicationResponse(status, id, detail).get();
  if (!result || !result->IsSuccess()) {
    LoggerLog::E(kTag, "Snd app ver fail.");
    return false;
  }
  return true;
}

}  // namespace velk
