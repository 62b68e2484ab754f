/*
 * Polls the ECHONET devices in cycles and serves single property reads and writes. Execute queues
 * a pass over the device controllers on a one-worker channel; when the pass ends, OnAccessFinished
 * may queue it again while a device has not replied, and wakes the worker. Discovery appends
 * controllers from a timer thread to a list that is swapped rather than changed, so a pass keeps
 * the list it was given. Start creates the timer and the worker; Stop ends them, and the
 * destructor then ends the channel before it frees the worker.
 */
#include "polling/EchonetChannelController.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "core/Channel.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "polling/ChannelWorker.h"
#include "polling/EchonetAccessRequest.h"
#include "polling/EchonetDeviceController.h"
#include "server/SummaryChannel.h"
#include "server/SummaryManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannelList.h"

namespace velk {

namespace {

std::string Value(const EchonetChannelController::Request& request, const char* key) {
  const auto found = request.find(key);
  return found == request.end() ? std::string() : found->second;
}

}  // namespace

// The list starts empty rather than null, so the code that walks it dereferences it without a
// check.
EchonetChannelController::EchonetChannelController(std::shared_ptr<EchonetLite> access)
    : access_(access ? std::move(access) : std::make_shared<EchonetLite>()),
      device_controllers_(std::make_shared<const DeviceControllerList>()),
      channel_(std::make_unique<Channel>(1)) {
  FindEchonetChannel();
}

EchonetChannelController::~EchonetChannelController() {
  Stop();
  // The channel's worker may still run a pass that calls back here: it ends first.
  channel_->Stop();
  channel_->DropPending();
  // OnAccessFinished reads worker_ without a lock, so the worker is freed after the channel has
  // stopped and no pass can call back.
  worker_.reset();
}

void EchonetChannelController::FindEchonetChannel() {
  const auto channelList = SystemSettingXmlManager::GetInstance()->GetChannelList();
  if (!channelList) return;
  std::shared_ptr<const XmlDataChannel> found;
  for (const auto& channel : channelList->GetChannels()) {
    // There is no break: if several channels carry the number, the last one counts. With none,
    // summary_channel_ stays null and the default interval stands.
    if (channel && channel->no_ == kChannelNumber) found = channel;
  }
  if (!found) {
    VELK_LOG_V(kLogTag, "EN_ch not found");
    return;
  }
  summary_channel_ = std::make_shared<SummaryChannel>(kChannelNumber);
  SummaryManager::GetInstance()->AddChannel(summary_channel_);
  if (found->reception_interval_ > 0) interval_ = found->reception_interval_;
}

void EchonetChannelController::Start() {
  std::lock_guard<std::mutex> lock(life_mutex_);
  if (worker_) return;
  timer_ = std::make_unique<Poco::Timer>(0, kDiscoveryPeriodMs);
  timer_->start(
      Poco::TimerCallback<EchonetChannelController>(*this, &EchonetChannelController::OnTimer));
  channel_->Start();
  // worker_ is set before its thread starts, because the passes that Execute queues read it in
  // OnAccessFinished. Stop leaves it set, so a later Start returns at the check above.
  worker_ = std::make_unique<ChannelWorker>(this);
  worker_->Start();
}

void EchonetChannelController::Stop() {
  std::lock_guard<std::mutex> lock(life_mutex_);
  if (!worker_) return;
  worker_->Stop();
  worker_->Join();
  // A pass still in hand ends before the worker is let go; the stop set above ends its loop.
  worker_->StopAndJoin();
  // Poco lets a running callback finish before stop() returns, so a discovery in progress delays
  // this call.
  if (timer_) timer_->stop();
}

int EchonetChannelController::GetSleepInterval() {
  // Seconds of the settings; a number past what milliseconds in an int hold sleeps the longest.
  const int64_t ms = int64_t{interval_} * 1000;
  // 600000 s gives 600000000 ms, which fits; 3000000 s would give 3000000000 and is cut to
  // 2147483647.
  return static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

void EchonetChannelController::Execute() {
  repost_count_ = 0;
  const DeviceControllerListPtr controllers = GetDeviceControllers();
  // CountRequest is called here and not in PostAccessRequest, so a pass that is queued again does
  // not repeat the call within the cycle.
  for (const auto& controller : *controllers) {
    if (controller) controller->CountRequest();
  }
  PostAccessRequest();
}

void EchonetChannelController::PostAccessRequest() {
  auto* request = new EchonetAccessRequest(this);
  // The list is fetched anew for each pass, so a repeated pass also covers devices appended since
  // the first one.
  request->SetDeviceControllers(GetDeviceControllers());
  channel_->Enqueue(request);
}

void EchonetChannelController::OnAccessFinished() {
  ChannelWorker* worker = worker_.get();
  if (worker == nullptr) return;
  if (!worker->IsWaiting()) {
    const DeviceControllerListPtr controllers = GetDeviceControllers();
    const bool unanswered =
        std::any_of(controllers->begin(), controllers->end(),
                    [](const auto& controller) { return controller && !controller->HasReplied(); });
    // The count rises just when a device is unanswered: at 1 and 2 another pass is queued, at 3
    // none is. Execute sets it back to 0 for the next cycle.
    if (unanswered && ++repost_count_ <= kMaxRepost) PostAccessRequest();
  }
  worker->WakeUp();
}

EchonetChannelController::DeviceControllerListPtr EchonetChannelController::GetDeviceControllers()
    const {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return device_controllers_;
}

void EchonetChannelController::AppendDeviceController(
    const std::shared_ptr<EchonetDeviceController>& controller) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  auto list = std::make_shared<DeviceControllerList>(*device_controllers_);
  list->push_back(controller);
  device_controllers_ = std::move(list);
}

void EchonetChannelController::OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time) {
  for (const auto& controller : *GetDeviceControllers()) {
    if (controller) controller->OutputErrorRateLog(time);
  }
}

std::vector<EchonetDeviceCommunicationState> EchonetChannelController::GetDeviceStates() const {
  std::vector<EchonetDeviceCommunicationState> states;
  for (const auto& controller : *GetDeviceControllers()) {
    if (!controller) continue;
    EchonetDeviceCommunicationState state;
    state.channel = kChannelNumber;
    const auto& info = controller->GetLoggingInfo();
    state.address = info ? info->address_number_ : 0;
    // A communication error outranks an earlier reply: 0 for an error, 1 for a device that has
    // replied, 255 for one that has not replied yet.
    state.state = controller->IsComError() ? 0 : controller->HasEverReplied() ? 1 : 255;
    states.push_back(state);
  }
  return states;
}

std::shared_ptr<EchonetDeviceController> EchonetChannelController::FindTarget(
    const Request& request, uint8_t* epc) const {
  const std::string classCode = Value(request, "ClassCode");
  const std::string makerCode = Value(request, "MakerCode");
  const std::string serial = Value(request, "Serial");
  const uint8_t classByte = static_cast<uint8_t>(StringUtil::ToInt(classCode) & 0xFF);
  for (const auto& controller : *GetDeviceControllers()) {
    if (!controller) continue;
    const auto& info = controller->GetDeviceInfo();
    if (!info || info->serial_.empty()) continue;
    // Maker code and serial are compared as text, so their spelling must match the device's; the
    // class is compared as one byte.
    if (classByte != info->class_code_ || makerCode != info->manufacturer_code_ ||
        serial != info->serial_) {
      continue;
    }
    const std::string epcText = Value(request, "EPC");
    if (epcText.size() < 3 || epcText.size() > 4) continue;
    int32_t error = 0;
    const int32_t number = StringUtil::ToInt(epcText, &error);
    if (error != 0) continue;
    *epc = static_cast<uint8_t>(number & 0xFF);
    return controller;
  }
  return nullptr;
}

int EchonetChannelController::WriteToDevice(const Request& request) {
  const std::string data = Value(request, "WriteData");
  if (data.empty()) return 0;
  uint8_t epc = 0;
  const auto target = FindTarget(request, &epc);
  if (!target) return 0;
  return access_->WriteProperty(target->GetDeviceInfo(), epc, data);
}

std::string EchonetChannelController::ReadFromDevice(const Request& request) {
  uint8_t epc = 0;
  const auto target = FindTarget(request, &epc);
  if (!target) return "";
  const EchonetLite::PropertyInfoList values =
      access_->el_host_read_rt(target->GetDeviceInfo(), {epc});
  // An empty value counts as no answer, so the caller gets "" and not a bare "0x".
  if (!values || values->empty() || !values->front() || values->front()->value_text_.empty()) {
    return "";
  }
  return "0x" + values->front()->value_text_;
}

}  // namespace velk
