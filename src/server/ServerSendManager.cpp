/*
 * Gives the rest of the program one call per server command. Most of these calls build a request
 * through the creator and pass it to Send, which takes the future and queues the request on the
 * channel, where its Execute later fills that future. Send and Stop share closed_ under
 * stop_mutex_, which decides whether a request is still queued. The summary upload is left to its
 * own controller, which this class owns and stops together with the link.
 */
#include "server/ServerSendManager.h"

#include "core/Channel.h"
#include "core/LoggerLog.h"
#include "messages/PVXMLElement.h"
#include "server/SendSummaryLogController.h"
#include "server/ServerSendCommandRequest.h"
#include "server/ServerSendCommandRequestCreator.h"
#include "server/ServerTransport.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(ServerSendManager)

namespace {
const char kTag[] = "SvrSndMgr";
}  // namespace

using Creator = ServerSendCommandRequestCreator;

// The worker is started here, so messages can be queued as soon as the instance exists. Members
// are destroyed in reverse order of declaration: the summary controller goes before the channel.
ServerSendManager::ServerSendManager()
    : channel_(std::make_unique<Channel>(1, "srv-send")),
      summary_controller_(std::make_unique<SendSummaryLogController>()) {
  channel_->Start();
}

// Defined here because the header only forward-declares Channel and SendSummaryLogController, and
// unique_ptr needs the complete types to delete them.
ServerSendManager::~ServerSendManager() = default;

ServerSendManager::ResultFuture ServerSendManager::FailedFuture() {
  std::promise<std::shared_ptr<SendRequestResult>> promise;
  // The value is set before the future is handed out, so a wait on it returns at once. The shared
  // state outlives the local promise.
  promise.set_value(
      std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "", false));
  return promise.get_future();
}

ServerSendManager::ResultFuture ServerSendManager::Send(
    Poco::AutoPtr<ServerSendCommandRequest> request) {
  if (request.isNull()) return FailedFuture();
  // The future is taken before the request is queued: once queued it belongs to the channel.
  ResultFuture future = request->GetFuture();
  // Testing the flag and queueing must be one step under the lock; otherwise Stop could empty the
  // queue between them and the request would be left in it. duplicate() adds the reference that
  // goes with the raw pointer to the channel, while the AutoPtrs here and in the caller release
  // their own. After a stop, the future is answered when the last of those goes.
  std::lock_guard<std::mutex> lock(stop_mutex_);
  // After the stop the request is released unrun, which answers the future unsent.
  if (!closed_) channel_->Enqueue(request.duplicate());
  return future;
}

ServerSendManager::ResultFuture ServerSendManager::SendReceiveConfig(
    const std::string& url, std::unique_ptr<XmlNode> settings) {
  auto request = Creator::CreateReceiveConfig(std::move(settings));
  // An empty URL keeps the one the request took from the settings.
  if (!url.empty()) request->SetUrl(url);
  return Send(request);
}

ServerSendManager::ResultFuture ServerSendManager::SendSystemSetting() {
  std::unique_ptr<XmlNode> tree = SystemSettingXmlManager::GetInstance()->GetSystemSettingXmlText();
  // Tested here because CreateReceiveConfig accepts null and would build a command with empty
  // data, which would then be sent as if it were the settings.
  if (!tree) return FailedFuture();
  return Send(Creator::CreateReceiveConfig(std::move(tree)));
}

ServerSendManager::ResultFuture ServerSendManager::SendReceiveError(
    const std::string& physicalId, const std::string& level, const std::string& code,
    std::unique_ptr<TimeStamp> time, const std::string& deviceName,
    const std::string& deviceNumber) {
  return Send(Creator::CreateReceiveError(physicalId, level, code, std::move(time), deviceName,
                                          deviceNumber));
}

ServerSendManager::ResultFuture ServerSendManager::SendReceiveErrorList(const Records& records) {
  return Send(Creator::CreateReceiveErrorList(records));
}

ServerSendManager::ResultFuture ServerSendManager::SendReceiveMeasurementData(
    const Records& records) {
  return Send(Creator::CreateReceiveMeasurementData(records));
}

ServerSendManager::ResultFuture ServerSendManager::SendOutputContactChanged(
    const Records& records) {
  return Send(Creator::CreateOutputContactChanged(records));
}

ServerSendManager::ResultFuture ServerSendManager::SendRelocateDevice(
    std::unique_ptr<XmlNode> node) {
  return Send(Creator::CreateRelocateDevice(std::move(node)));
}

ServerSendManager::ResultFuture ServerSendManager::SendRelocateDeviceList(
    const std::vector<std::string>& list) {
  return Send(Creator::CreateRelocateDeviceList(list));
}

ServerSendManager::ResultFuture ServerSendManager::SendReplaceConfig(const std::string& plantId,
                                                                     const std::string& loggerId,
                                                                     const std::string& serial,
                                                                     const std::string& url) {
  auto request = Creator::CreateReplaceConfig(plantId, loggerId, serial);
  // Set without a test, unlike in SendReceiveConfig: an empty URL also replaces the setting, and
  // Execute then answers unsent.
  request->SetUrl(url);
  return Send(request);
}

ServerSendManager::ResultFuture ServerSendManager::SendUpdateApplicationResponse(
    const std::string& status, const std::string& id, const std::string& detail) {
  return Send(Creator::CreateUpdateApplicationResponse(status, id, detail));
}

ServerSendManager::ResultFuture ServerSendManager::SendUpdateOutputControlSchedule(
    const std::string& date, const std::vector<std::shared_ptr<OutputControlScheduleData>>& rows) {
  return Send(Creator::CreateUpdateOutputControlSchedule(date, rows));
}

ServerSendManager::ResultFuture ServerSendManager::SendUpdateOutputControlHistory(
    const std::vector<std::shared_ptr<OutputControlHistoryData>>& rows) {
  return Send(Creator::CreateUpdateOutputControlHistory(rows));
}

ServerSendManager::ResultFuture ServerSendManager::SendUpdateOvgrUprRprHistory(
    const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows) {
  return Send(Creator::CreateUpdateOvgrUprRprHistory(rows));
}

ServerSendManager::ResultFuture ServerSendManager::SendOfsUpdateCombinedPowerHistory(
    const std::vector<std::shared_ptr<CombinedPowerHistoryData>>& rows) {
  return Send(Creator::CreateOfsUpdateCombinedPowerHistory(rows));
}

ServerSendManager::ResultFuture ServerSendManager::SendOfsSendNodCount(
    const std::vector<std::shared_ptr<NodCountData>>& rows) {
  return Send(Creator::CreateOfsSendNodCount(rows));
}

ServerSendManager::ResultFuture ServerSendManager::SendCalendarGetCommand(
    std::unique_ptr<TimeStamp> date, const std::string& value) {
  // A null date stays null through the conversion to shared_ptr and is sent as an empty text.
  return Send(
      Creator::CreateCalendarGetCommand(std::shared_ptr<TimeStamp>(std::move(date)), value));
}

ServerSendManager::ResultFuture ServerSendManager::SendGetUseParticularThreshold() {
  return Send(Creator::CreateGetUseParticularThreshold());
}

ServerSendManager::ResultFuture ServerSendManager::SendLoggerAlertMail(
    const std::string& level, std::unique_ptr<TimeStamp> time, const std::string& code,
    const std::string& description, const std::string& pcsName, const std::string& deviceName,
    const std::string& contactNumber, const std::string& contactName) {
  // The creator takes a shared_ptr, so ownership of the time moves over here; a null time is
  // allowed and leaves its record empty.
  return Send(Creator::CreateSendLoggerAlertMail(level, std::shared_ptr<TimeStamp>(std::move(time)),
                                                 code, description, pcsName, deviceName,
                                                 contactNumber, contactName));
}

ServerSendManager::ResultFuture ServerSendManager::SendUpdateDeviceConfig(
    const std::string& fileName) {
  // A refused or unreadable file does not give a failed future: the command is still sent, with
  // empty data.
  return Send(Creator::CreateUpdateDeviceConfig(fileName));
}

ServerSendManager::ResultFuture ServerSendManager::SendGetDeviceConfigList() {
  return Send(Creator::CreateGetDeviceConfigList());
}

void ServerSendManager::Stop() {
  {
    // The lock is held only while the flag is set. Keeping it during the steps below would block
    // every sender until the worker has been joined.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    closed_ = true;
  }
  // A message that was queued before the flag was set may still begin; the transport's own
  // close orders itself against that message's initialize.
  ServerTransport::Close();
  // The controller is stopped while the channel still exists and its worker may be running.
  // Messages the worker still picks up find the transport closed and end unsent.
  summary_controller_->Stop();
  channel_->Stop();
  // Has to follow both the flag and the channel's stop: by now no sender can add a request and no
  // worker takes one. The requests left over never ran, so their destructors answer the waiting
  // senders.
  channel_->DropPending();
  VELK_LOG_D(kTag, "Server link stopped.");
}

void ServerSendManager::ResetForTest() {
  // The transport is opened before closed_ is cleared, so a message accepted again does not meet a
  // closed link. Messages queued before the worker starts below wait in the channel.
  ServerTransport::Reopen();
  summary_controller_->ResetForTest();
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    closed_ = false;
  }
  channel_->Start();
}

// This and the two methods below only pass the call on; the state of the upload is kept by the
// controller.
void ServerSendManager::RequestSendSummary() { summary_controller_->RequestSendSummary(); }

bool ServerSendManager::IsSummarySending() { return summary_controller_->IsSummarySending(); }

void ServerSendManager::SetSummarySendWaitMs(long waitMs) {
  summary_controller_->SetSummarySendWaitMs(waitMs);
}

}  // namespace velk
