#include "server/ServerSendManager.h"

#include "core/Channel.h"
#include "core/LoggerLog.h"
#include "polling/InputContactResult.h"
#include "server/ServerSendCommandRequest.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OvgrRprHistoryData.h"

namespace velk {

VELK_SINGLETON_DEFINE(ServerSendManager)

ServerSendManager::ServerSendManager() : channel_(std::make_unique<Channel>(1)) {
  channel_->Start();
}

ServerSendManager::~ServerSendManager() = default;

ServerSendManager::ResultFuture ServerSendManager::FailedFuture() {
  std::promise<std::shared_ptr<SendRequestResult>> promise;
  promise.set_value(std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, ""));
  return promise.get_future();
}

ServerSendManager::ResultFuture ServerSendManager::Send(ServerSendCommandRequest* request) {
  if (request == nullptr) return FailedFuture();
  // The future is taken before the request is queued: once queued it belongs to the channel.
  ResultFuture future = request->GetFuture();
  channel_->Enqueue(request);
  return future;
}

ServerSendManager::ResultFuture ServerSendManager::SendSystemSetting() {
  const std::unique_ptr<XmlNode> tree =
      SystemSettingXmlManager::GetInstance()->GetSystemSettingXmlText();
  if (!tree) return FailedFuture();
  return Send(new ServerSendCommandRequest("ReceiveConfig", "SystemSetting.xml"));
}

ServerSendManager::ResultFuture ServerSendManager::SendRelocateDeviceList(
    const std::vector<std::string>& list) {
  std::string summary;
  for (const std::string& entry : list) summary += "[" + entry + "]";
  return Send(new ServerSendCommandRequest("RelocateDevice", summary));
}

ServerSendManager::ResultFuture ServerSendManager::SendUpdateApplicationResponse(
    const std::string& status, const std::string& id, const std::string& detail) {
  return Send(new ServerSendCommandRequest(
      "UpdateApplicationResponse", "status[" + status + "] id[" + id + "] detail[" + detail + "]"));
}

ServerSendManager::ResultFuture ServerSendManager::SendUpdateOvgrUprRprHistory(
    const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows) {
  return Send(new ServerSendCommandRequest("UpdateOvgrUprRprHistory",
                                           "rows[" + std::to_string(rows.size()) + "]"));
}

ServerSendManager::ResultFuture ServerSendManager::SendOutputContactChanged(
    const std::vector<std::shared_ptr<InputContactResult>>& results) {
  std::string summary;
  for (const auto& result : results) {
    if (result) summary += "[" + std::to_string(result->GetNo()) + "-" + result->ToString() + "]";
  }
  return Send(new ServerSendCommandRequest("OutputContactChanged", summary));
}

ServerSendManager::ResultFuture ServerSendManager::SendGetDeviceConfigList() {
  return Send(new ServerSendCommandRequest("GetDeviceConfigList", ""));
}

}  // namespace velk
