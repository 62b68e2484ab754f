#include "polling/RS485ChannelController.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/Channel.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ThreadName.h"
#include "outputcontrol/OutputControlManager.h"
#include "polling/ChannelWorker.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingManager.h"
#include "polling/MeasurementValueManager.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceState.h"
#include "polling/VrmOutputLog.h"
#include "server/SummaryChannel.h"
#include "server/SummaryManager.h"
#include "settings/FunctionMode.h"
#include "settings/VaildTimeManager.h"
#include "settings/VrmSettingXmlManager.h"

namespace velk {

namespace {
// "ch3-cycle" and the like: the channel's threads as top -H and a profile show them.
std::string ChannelThreadName(const LoggingInfoChannel* info, const char* role) {
  return "ch" + std::to_string(info != nullptr ? info->GetChannelNumber() : 0) + "-" + role;
}
}  // namespace

RS485ChannelController::RS485ChannelController(std::unique_ptr<LoggingInfoChannel> channelInfo)
    : channel_info_(std::move(channelInfo)),
      worker_channel_(std::make_unique<Channel>(1, ChannelThreadName(channel_info_.get(), "req"))) {
  if (channel_info_) {
    access_data_ = std::make_unique<DeviceComProcessAccessData>(
        channel_info_->GetChannelNumber(), channel_info_->GetCommunicationType());
    // Written once, here: a command may copy the block before the first polling request, and
    // its frame must go out on the channel's own line. Nothing writes these bytes again.
    access_data_->SetSerialLine(channel_info_->GetChannelNumber(),
                                static_cast<uint8_t>(channel_info_->GetBaudRateIndex()));
    sleep_interval_ms_ = channel_info_->GetReceptionInterval();
  }
}

RS485ChannelController::~RS485ChannelController() {
  running_ = false;
  StopTimer();
  // The cycle thread first (it may be sending, and its waits end by the request worker's
  // replies), then the request worker (it may be reading a reply). Both threads read worker_,
  // so it is dropped only when both have ended; then the devices, the block and the state go.
  if (worker_) worker_->StopAndJoin();
  if (worker_channel_) worker_channel_->Stop();
  worker_.reset();
  worker_channel_.reset();
  timer_.reset();
}

void RS485ChannelController::SetChannelState(std::unique_ptr<RS485ChannelState> state) {
  channel_state_ = std::move(state);
}

// ---- Life ----

void RS485ChannelController::Start() {
  if (worker_) return;
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    request_no_ = 0;
  }
  started_request_no_ = 0;
  SetupDeviceControllers();
  worker_channel_->Start();
  const int mode = DaemonServices::Get().GetFuncMode();
  // LoggingManager names the active mode first; without it the channel runs its function mode
  // (output control first in mode 12).
  if (active_mode_ == 0) active_mode_ = mode == FunctionMode::kOcOfs ? FunctionMode::kOc : mode;
  // The control modes' ticks and one-device cycles serve logging only. A one-shot job (scan,
  // serial read, connection check, setting commands) polls its channel as a whole on the cycle
  // thread whatever the function mode: under the ticks its state would never see a reply and
  // the job would only run out its bound.
  if (channel_state_ && !channel_state_->IsLoggingState()) {
    one_device_com_ = false;
    monitor_device_no_ = 1;
    running_ = true;
  } else if (mode == FunctionMode::kOcOfs) {
    SetupOfsSettings();
    monitor_device_no_ = 0;
    worker_ =
        std::make_unique<ChannelWorker>(this, ChannelThreadName(channel_info_.get(), "cycle"));
    worker_->SetStandby(false);
    running_ = true;
    worker_->Start();
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_ = std::make_unique<Poco::Timer>(kTimerIntervalMs, kTimerIntervalMs);
    return;
  } else if (IsTimerMode(mode)) {
    running_ = true;
    SetupControlMode();
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_ = std::make_unique<Poco::Timer>(kTimerIntervalMs, kTimerIntervalMs);
    StartNamedTimer(
        *timer_,
        Poco::TimerCallback<RS485ChannelController>(*this, &RS485ChannelController::OnTimer),
        ChannelThreadName(channel_info_.get(), "tick"));
    return;
  } else {
    running_ = true;
  }
  worker_ = std::make_unique<ChannelWorker>(this, ChannelThreadName(channel_info_.get(), "cycle"));
  worker_->SetStandby(false);
  worker_->Start();
}

void RS485ChannelController::StopTimer() {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  if (timer_) timer_->stop();
}

void RS485ChannelController::StopLoggingRequest() {
  VELK_LOG_V(kLogTag, "StopLoggingRequest mode:" + FunctionMode::ToString(active_mode_.load()));
  running_ = false;
  StopTimer();
  // A request of the stopped control must not reach the devices after a later start.
  requests_.Clear(ControlRequestQueues::kPvPcs);
  requests_.Clear(ControlRequestQueues::kPcs);
}

void RS485ChannelController::StopLogging() {
  // A stop without zero commands comes here without StopLoggingRequest: the control ticks end
  // first, or they would go on reaching the devices for as long as the controller lives.
  StopTimer();
  if (!worker_) return;
  if (!LoggingManager::GetInstance()->IsInterrupted()) {
    VELK_LOG_V(kLogTag, "StopLogging FPGA Clr");
    ClearFpgaCommand(true);
  } else {
    VELK_LOG_V(kLogTag, "StopLogging FPGA not clr");
  }
  worker_->Stop();
  worker_->Join();
  worker_channel_->Stop();
  AbandonWaitingExchange();
}

void RS485ChannelController::ChangeStopLogging(int mode) {
  VELK_LOG_V(kLogTag, "ChangeStopLogging change mode:" + FunctionMode::ToString(mode));
  if (active_mode_ == mode) return;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (timer_) timer_->stop();
    timer_.reset();
  }
  // Fluctuation suppression hands the PV-PCS over: its queued rate is stale when it takes over
  // again.
  requests_.Clear(ControlRequestQueues::kPvPcs);
  if (worker_) worker_->SetStandby(true);
  worker_channel_->Stop();
  AbandonWaitingExchange();
  worker_channel_->Start();
  // The pass in hand (its exchange was just abandoned) ends before the following mode is set
  // up over the fields it reads.
  if (worker_) worker_->WaitForPassEnd();
}

void RS485ChannelController::ChangeStartLogging(int mode) {
  if (active_mode_ == FunctionMode::kBmc || active_mode_ == mode) return;
  active_mode_ = mode;
  SetupControlMode();
  if (mode == FunctionMode::kOc) {
    VELK_LOG_V(kLogTag, "ChangeStartLogging " + FunctionMode::ToString(mode));
    monitor_device_no_ = 0;
    if (!worker_) {
      worker_ =
          std::make_unique<ChannelWorker>(this, ChannelThreadName(channel_info_.get(), "cycle"));
      worker_->Start();
    }
    worker_->SetStandby(false);
  } else if (mode == FunctionMode::kOfs) {
    VELK_LOG_V(kLogTag, "ChangeStartLogging " + FunctionMode::ToString(mode));
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (timer_) {
      timer_->stop();
      timer_->setPeriodicInterval(kTimerIntervalMs);
      timer_->setStartInterval(kTimerIntervalMs);
    } else {
      timer_ = std::make_unique<Poco::Timer>(kTimerIntervalMs, kTimerIntervalMs);
    }
    StartNamedTimer(
        *timer_,
        Poco::TimerCallback<RS485ChannelController>(*this, &RS485ChannelController::OnTimer),
        ChannelThreadName(channel_info_.get(), "tick"));
  }
}

// ---- Device set-up ----

bool RS485ChannelController::IsPcsInitializeMode(int funcMode) {
  return (funcMode >= FunctionMode::kScd && funcMode <= FunctionMode::kOc) ||
         funcMode == FunctionMode::kBmc;
}

void RS485ChannelController::SetupDeviceControllers() {
  if (!channel_info_ || !access_data_) return;
  const bool logging = channel_state_ && channel_state_->IsLoggingState();
  RS485DeviceState* initial = channel_state_ ? channel_state_->GetInitialDeviceState() : nullptr;
  const int channel = channel_info_->GetChannelNumber();
  summary_channel_ = std::make_shared<SummaryChannel>(channel);
  func_mode_ = DaemonServices::Get().GetFuncMode();
  const bool pcsInitialize = IsPcsInitializeMode(func_mode_);
  VELK_LOG_D(kLogTag,
             FunctionMode::ToString(func_mode_) + " init:" + (pcsInitialize ? "true" : "false"));
  devices_.clear();
  for (const auto& info : channel_info_->GetDeviceInfoList()) {
    if (!info) continue;
    auto device = std::make_shared<RS485DeviceController>(channel, info);
    devices_.push_back(device);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[%02d]", device->GetAddress());
    RS485DeviceState* state = initial;
    if (state == RS485DeviceStateInitialize::GetInstance()) {
      if (device->GetDeviceType() == "PCS") {
        if (pcsInitialize && device->IsPCSDevice()) {
          VELK_LOG_D(kLogTag, std::string(prefix) + " set state Initialize");
        } else {
          VELK_LOG_D(kLogTag, std::string(prefix) + " set state Initialize -> Logging");
          state = RS485DeviceStateLogging::GetInstance();
        }
      } else {
        VELK_LOG_D(kLogTag, std::string(prefix) + " set state Initialize");
      }
    }
    if (OutputControlManager::GetInstance()->IsOutputControlEnabled() &&
        OutputControlManager::GetInstance()->IsIGOControlCondition() &&
        device->GetOperationController(RS485DeviceController::kSequenceIgOControl) != nullptr) {
      VELK_LOG_D(kLogTag, "state output_control RS485DeviceStateIGOControl");
      state = RS485DeviceStateIGOControl::GetInstance();
    }
    if (state != nullptr) device->SetState(state);
    if (logging) {
      summary_channel_->AddDevice(device->GetSummaryDevice());
      if (device->GetMeasurementDevice()) {
        MeasurementValueManager::GetInstance()->RegisterDevice(device->GetMeasurementDevice());
      }
    }
    const int address = device->GetAddress();
    std::lock_guard<std::mutex> block(block_mutex_);
    if (access_data_->GetType() == DeviceComProcessAccessData::kTypeSerial) {
      if (uint8_t* record = access_data_->GetPortRecord(address)) device->GetPortParams(record);
    } else if (uint8_t* record = access_data_->GetDeviceRecord(address)) {
      device->GetDeviceRecord(record);
    }
  }
  if (logging) {
    SummaryManager::GetInstance()->AddChannel(summary_channel_);
    if ((func_mode_ & FunctionMode::kOc) != 0) {
      SetupOutputControlPramSettings();
    } else {
      SetupSelfConsumptionPramSettings();
    }
  }
}

// ---- Cycle ----

void RS485ChannelController::CloseCycle() {
  if (channel_state_) channel_state_->AfterCycle(this);
  if (worker_) worker_->WakeUp();
}

void RS485ChannelController::Execute() {
  if (!running_) {
    CloseCycle();
    return;
  }
  if (channel_state_) channel_state_->BeforeCycle(this);
  repoll_count_ = 0;
  // A whole-channel cycle polls every device once; the control modes' passes poll one device
  // at a time and count their own requests.
  for (auto& device : devices_) {
    if (!device) continue;
    if (one_device_com_) {
      device->BeginPass();
    } else {
      device->BeginCycle();
    }
  }
  if (monitor_device_no_ == 0) SetupControlMode();
  if (SelfConsumptionControl::GetInstance()->IsEnabled()) {
    const bool valid = VaildTimeManager::GetInstance()->IsMeasurementValidTime(TimeStamp());
    if (valid != measurement_valid_time_) {
      VELK_LOG_D(kLogTag, "<C" + std::to_string(GetChannelNumber()) + "> Execute chg Mm Vl Tm");
      measurement_valid_time_ = valid;
      SetupFpga();
    }
  }
  if (!one_device_com_) {
    sleep_interval_ms_ = channel_info_ ? channel_info_->GetReceptionInterval() : 0;
    SendPollingRequest();
  } else {
    sleep_interval_ms_ = 0;
    if (active_mode_ == FunctionMode::kOc) {
      StartDeviceCommunicationForOutputControlStep();
    } else {
      StartDeviceCommunicationForSelfConsumptionControlBroadcast();
    }
  }
}

bool RS485ChannelController::IsContinue() {
  return channel_state_ ? channel_state_->IsContinue(this) : true;
}

void RS485ChannelController::OnWorkerEnd() { running_ = false; }

void RS485ChannelController::OnTimer(Poco::Timer& timer) {
  try {
    const long skipped = timer.skipped();
    tick_count_ += 1 + (skipped > 0 ? static_cast<int>(skipped) : 0);
    if (skipped > 0 && meter_cycle_done_ && cycle_ticks_ > 0) {
      meter_cycle_start_tick_ = tick_count_ - tick_count_ % cycle_ticks_;
    }
    meter_cycle_done_ = false;
    if (!running_) {
      if (channel_state_) channel_state_->AfterCycle(this);
      // Stopping waits for the callback, so the callback only ends the periodic ticks.
      timer.restart(0);
      return;
    }
    if (channel_state_) channel_state_->BeforeCycle(this);
    repoll_count_ = 0;
    // A tick is not a poll of every device: the tick functions count what they send.
    for (auto& device : devices_) {
      if (device) device->BeginPass();
    }
    ControlTick(DaemonServices::Get().GetFuncMode());
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kLogTag, ChannelPrefix() + "OnTimer err[" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, ChannelPrefix() + std::string("OnTimer err[") + e.what() + "]");
  }
}

void RS485ChannelController::SendPollingRequest() {
  if (!access_data_ || !channel_info_) {
    CloseCycle();
    return;
  }
  if (has_purchase_meter_) {
    SelfConsumptionControl::GetInstance()->NotifyStartCommunication(
        channel_info_->GetChannelNumber());
  }
  // The operation ids name the frames in the request's debug lines only.
  const bool named = LoggerLog::IsEnabled(kLogLevelD);
  std::map<int, int> operationIds;
  bool anyRequested = false;
  std::shared_ptr<DeviceComProcessAccessData> block;
  {
    std::lock_guard<std::mutex> lock(block_mutex_);
    for (auto& device : devices_) {
      if (!device || !device->IsAccessDevice()) continue;
      const int address = device->GetAddress();
      uint8_t* entry = access_data_->GetEntry(address);
      if (entry == nullptr) continue;
      if (device->PutOStream(entry) && named) {
        operationIds[address] = device->GetLastOperationId();
      }
      FillDeviceRecordAgain(device);
      if (entry[0] != 0) anyRequested = true;
    }
    if (anyRequested) block = CopyPreparedBlock();
  }
  if (!block) {
    CloseCycle();
    return;
  }
  // The exchange sends the copy: a command copying the block, or a control sender preparing it,
  // never meets bytes that the request worker is writing to the daemon.
  Poco::AutoPtr<RS485AccessRequest> request(new RS485AccessRequest(this));
  request->SetData(block->GetData(), block->GetSize());
  request->SetCallbackOwner(block);
  request->SetOperationIdMap(std::move(operationIds));
  if (ExchangeOnCycleThread(*request)) return;
  EnqueueRequest(request.duplicate());
}

bool RS485ChannelController::ExchangeOnCycleThread(RS485AccessRequest& request) {
  // Only the plain cycle's own polling exchange, and not in mode 12, whose mode switches wait
  // for the pass in hand from the control's side.
  if (one_device_com_ || !worker_ || !worker_channel_ || !worker_->IsOwnThread() ||
      DaemonServices::Get().GetFuncMode() == FunctionMode::kOcOfs) {
    return false;
  }
  const int64_t start = MonotonicMilliseconds();
  if (!worker_channel_->TryExecuteHere(request)) return false;
  // The pass's sleep counts from the request as before, when the exchange ran beside it.
  const int64_t took = std::max<int64_t>(0, MonotonicMilliseconds() - start);
  const int left = sleep_interval_ms_.load() - static_cast<int>(std::min<int64_t>(took, INT_MAX));
  sleep_interval_ms_ = std::max(0, left);
  return true;
}

bool RS485ChannelController::EnqueueRequest(RS485AccessRequest* request) {
  if (request == nullptr) return false;
  Poco::AutoPtr<RS485AccessRequest> owned(request);
  if (!worker_channel_ || (drop_when_busy_ && worker_channel_->HasPendingRequest())) {
    if (worker_channel_) VELK_LOG_D(kLogTag, "worker_channel busy no req");
    // Whoever waits for this exchange learns at once that it will not come.
    std::lock_guard<std::mutex> lock(request_mutex_);
    if (reply_promise_ && reply_request_no_ == owned->GetRequestNumber()) {
      reply_promise_->set_value(1);
      reply_promise_.reset();
    }
    return false;
  }
  worker_channel_->Enqueue(owned.duplicate());
  return true;
}

void RS485ChannelController::OnResponse(int result, const uint8_t* reply) {
  // A reply is analysed whole before a waiter that gave up may prepare the block again.
  std::lock_guard<std::mutex> analysis(analysis_mutex_);
  bool waited = false;
  std::shared_ptr<RS485DeviceController> target;
  std::set<int> addressed;
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    waited = reply_promise_ && reply_request_no_ != 0 && reply_request_no_ == request_no_ &&
             started_request_no_ == request_no_;
    if (waited) {
      target = reply_target_;
      addressed = reply_addressed_;
    }
  }
  // In one-device mode every exchange is a waited one; a reply nobody waits for any more is
  // late, and the block and the devices may already serve the following exchange.
  const bool stale = one_device_com_ && !waited;
  int replyStatus = 1;
  bool repollNeeded = false;
  bool repollSent = false;
  if (reply != nullptr && !stale) {
    replyStatus = DeviceComProcessReply::GetStatus(reply);
    // An addressed control frame that its device did not answer failed, whatever is analysed.
    if (replyStatus == DeviceComProcessReply::kStatusServed) {
      for (int address : addressed) {
        const uint8_t* record = DeviceComProcessReply::GetRecord(reply, address);
        if (record == nullptr || record[2] != 0 || (record[0] | (record[1] << 8)) == 0) {
          replyStatus = -1;
        }
      }
    }
  }
  if (running_ && !devices_.empty() && !stale) {
    const int32_t status = reply != nullptr ? DeviceComProcessReply::GetStatus(reply) : 0;
    if (reply == nullptr || status != DeviceComProcessReply::kStatusServed) {
      if (reply != nullptr && status == DeviceComProcessReply::kStatusBusy) {
        LoggerLog::I(kLogTag, "velkcd communication failed. error_code:[" + std::to_string(result) +
                                  "] status:[velkcmd thread busy]");
      } else {
        LoggerLog::I(kLogTag, "velkcd communication failed. error_code:[" + std::to_string(result) +
                                  "] status:[" + std::to_string(status) + "]");
      }
    } else {
      const auto now = TimeStamp::Now();
      if (!one_device_com_ || check_all_replies_) {
        for (auto& device : devices_) {
          if (!device) {
            LoggerLog::E(kLogTag, "skip dev_ctl null");
            continue;
          }
          const int address = device->GetAddress();
          if (!IsAddressRequested(address)) continue;
          const uint8_t* record = DeviceComProcessReply::GetRecord(reply, address);
          if (record == nullptr) continue;
          device->AnalyzeResponseData(record, now);
          if (!device->IsAnsweredThisCycle()) {
            repollNeeded = true;
            if (one_device_com_ && replyStatus == 0) replyStatus = -1;
          }
        }
      } else if (target && IsAddressRequested(target->GetAddress())) {
        if (const uint8_t* record = DeviceComProcessReply::GetRecord(reply, target->GetAddress())) {
          target->AnalyzeResponseData(record, now);
        }
      }
    }
    if (worker_ && !one_device_com_ && !worker_->IsWaiting() && repollNeeded && running_ &&
        !worker_->IsStandby()) {
      if (++repoll_count_ <= kMaxRepoll) {
        SendPollingRequest();
        repollSent = true;
      }
    }
    if (channel_state_) channel_state_->AfterCycle(this);
    if (!repollSent && worker_) worker_->WakeUp();
  }
  if (!one_device_com_) WriteVrmOutputLog();
  if (waited) {
    std::lock_guard<std::mutex> lock(request_mutex_);
    if (reply_promise_ && reply_request_no_ == started_request_no_) {
      VELK_LOG_V(kLogTag, "set rt:" + std::to_string(replyStatus));
      reply_promise_->set_value(replyStatus);
      reply_promise_.reset();
    }
  }
}

void RS485ChannelController::WriteVrmOutputLog() {
  if (VrmSettingXmlManager::GetInstance()->IsEnabled()) VrmOutputLog::GetInstance()->OutputLog();
}

void RS485ChannelController::WakeUp() {
  if (!worker_) return;
  VELK_LOG_D(kLogTag, "Rq WakeUp");
  worker_->Interrupt();
}

// ---- Queries and fan-outs ----

int RS485ChannelController::GetChannelNumber() const {
  return channel_info_ ? channel_info_->GetChannelNumber() : 0;
}

int RS485ChannelController::GetCommunicationType() const {
  return channel_info_ ? channel_info_->GetCommunicationType() : -1;
}

std::shared_ptr<DeviceComProcessAccessData> RS485ChannelController::CloneRequestBlock() const {
  std::lock_guard<std::mutex> lock(block_mutex_);
  return CopyPreparedBlock();
}

std::shared_ptr<DeviceComProcessAccessData> RS485ChannelController::CopyPreparedBlock() const {
  return access_data_ ? access_data_->Clone() : nullptr;
}

bool RS485ChannelController::IsAddressRequested(int address) const {
  if (!channel_info_ || !access_data_) return false;
  std::lock_guard<std::mutex> lock(block_mutex_);
  const uint8_t* entry = access_data_->GetEntry(address);
  return entry != nullptr && entry[0] != 0;
}

void RS485ChannelController::ClearRequestSlots() {
  if (!access_data_) return;
  for (auto& device : devices_) {
    if (!device) continue;
    const int address = device->GetAddress();
    if (uint8_t* record = access_data_->GetPortRecord(address)) record[0] = 0;
    if (uint8_t* record = access_data_->GetDeviceRecord(address)) record[0] = 0;
    access_data_->ClearEntry(address);
  }
}

bool RS485ChannelController::RestartDevice(int address) {
  for (auto& device : devices_) {
    if (device && device->GetAddress() == address) return device->RequestRestart();
  }
  return false;
}

bool RS485ChannelController::SetNeedsRestartAllPcs() {
  for (auto& device : devices_) {
    if (device && device->SetNeedsRestartAllPcs()) return true;
  }
  return false;
}

bool RS485ChannelController::RequestPowerOutage() {
  bool any = false;
  for (auto& device : devices_) {
    if (device && device->RequestPowerOutage()) any = true;
  }
  return any;
}

bool RS485ChannelController::RequestPowerRestoration() {
  bool any = false;
  for (auto& device : devices_) {
    if (device && device->RequestPowerRestoration()) any = true;
  }
  return any;
}

bool RS485ChannelController::SetBackwardFlowState(int value) {
  for (auto& device : devices_) {
    if (device) device->SetBackwardFlowValue(value);
  }
  return true;
}

void RS485ChannelController::DetectOutputControlPcs() {
  has_octl_pcs_ = false;
  if (!SelfConsumptionControl::GetInstance()->IsEnabled() &&
      !OutputControlManager::GetInstance()->IsStepControl()) {
    return;
  }
  for (auto& device : devices_) {
    if (!device) continue;
    if ((device->HasOControlSequence() && device->IsPCSDevice()) ||
        (active_mode_ == FunctionMode::kOc && device->DetectConnectedDevices("2"))) {
      has_octl_pcs_ = true;
      VELK_LOG_D(kLogTag, ChannelPrefix() + "has OCtl PCS");
      return;
    }
  }
}

void RS485ChannelController::DetectPurchaseMeter() {
  has_purchase_meter_ = false;
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  if (selfConsumption->GetPurchaseMeterDeviceId().empty()) return;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (!devices_[i] || !selfConsumption->IsPurchaseMeter(devices_[i]->GetDeviceId())) continue;
    has_purchase_meter_ = true;
    purchase_meter_index_ = static_cast<int>(i);
    VELK_LOG_D(kLogTag, ChannelPrefix() + "has OCtl PurMeter id:" +
                            std::to_string(devices_[i]->GetDeviceId()) + " cnt:1");
    return;
  }
}

void RS485ChannelController::OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time) {
  for (auto& device : devices_) {
    if (!device) {
      LoggerLog::E(kLogTag, "skip dev_ctl null");
      continue;
    }
    device->OutputErrorRateLog(time);
  }
}

bool RS485ChannelController::CompareSlaveAddress(const std::shared_ptr<RS485DeviceController>& a,
                                                 const std::shared_ptr<RS485DeviceController>& b) {
  return a->GetSlaveAddress() < b->GetSlaveAddress();
}

int64_t RS485ChannelController::MonotonicMilliseconds() {
  return Clock::NowMonotonicMicros() / 1000;
}

}  // namespace velk
