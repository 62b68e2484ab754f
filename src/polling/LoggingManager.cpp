#include "polling/LoggingManager.h"

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "outputcontrol/OutputControlRs485DeviceManager.h"
#include "polling/VelkoLoggerStateManager.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/StatusLogData.h"

namespace velk {

VELK_SINGLETON_DEFINE(LoggingManager)

namespace {

const char* const kTag = LoggingManager::kLogTag;

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string ModeName(int mode) { return FunctionMode::ToString(static_cast<unsigned int>(mode)); }

}  // namespace

LoggingManager::LoggingManager() = default;
LoggingManager::~LoggingManager() = default;

void LoggingManager::StartLogging() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!SystemSettingXmlManager::GetInstance()->GetChannelList() || running_) return;
  DaemonServices& services = DaemonServices::Get();
  if (services.IsFirstStart()) {
    // The first user creates the reverse-power state, which closes the events left open.
    VELK_LOG_D(kTag,
               "IsFirstLogging backward:" +
                   std::to_string(VelkoLoggerStateManager::GetInstance()->GetBackwardFlowState()));
  }
  const int funcMode = services.GetFuncMode();
  const int activeMode = funcMode == FunctionMode::kOcOfs ? FunctionMode::kOc : funcMode;
  active_func_mode_ = activeMode;
  VELK_LOG_V(kTag,
             " output_mode:" + ModeName(funcMode) + " active_func_mode:" + ModeName(activeMode));
  has_channel_list_ = true;
  interrupted_ = false;
  running_ = true;
  VELK_LOG_V(kTag, "Islogging:" + Flag(running_) + ", Interrupted:" + Flag(interrupted_) +
                       ", IsBackwardFlow:" + Flag(backward_flow_pending_));
  if (backward_flow_pending_) BackwardFlowOperation();
}

void LoggingManager::StopLogging(bool sendZeroCommands) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (has_channel_list_) {
    if (sendZeroCommands) {
      VELK_LOG_V(kTag, "StopLogging mode:" + ModeName(DaemonServices::Get().GetFuncMode()) +
                           ", active:" + ModeName(active_func_mode_));
    }
    has_channel_list_ = false;
  }
  running_ = false;
}

void LoggingManager::ChangeActiveMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode == active_func_mode_) return;
  VELK_LOG_V(kTag, "Disable mode. active mode:" + ModeName(mode));
  active_func_mode_ = mode;
}

bool LoggingManager::BackwardFlowOperation() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  VELK_LOG_V(kTag, "BackwardFlowOperation inter:" + Flag(interrupted_));
  if (interrupted_) {
    VELK_LOG_V(kTag, "BackwardFlowOperation IsInterrupted");
    backward_flow_pending_ = true;
    return false;
  }
  if (!has_channel_list_) {
    LoggerLog::E(kTag, "BackwardFlowOperation no ch list");
    return false;
  }
  VelkoLoggerStateManager* state = VelkoLoggerStateManager::GetInstance();
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  const bool selfConsumptionActive = selfConsumption->IsEnabled();
  const int uprState = selfConsumptionActive ? selfConsumption->GetUprState() : 0;
  if (!running_ || state->GetBackwardFlowState() == 0 || !selfConsumptionActive) {
    return false;
  }
  if (uprState == 1) {
    VELK_LOG_D(kTag, "BackWardFlow Output 0% Set");
    state->ClearBackwardFlow();
    backward_flow_pending_ = false;
  } else {
    // The channel controllers pass the state on to their devices.
    VELK_LOG_D(kTag, "BackWardFlow Stop Cmd Set");
  }
  return true;
}

std::vector<std::shared_ptr<StatusLogData>> LoggingManager::GetUnrecoveredErrors() const {
  std::lock_guard<std::mutex> lock(unrecovered_mutex_);
  return unrecovered_errors_;
}

std::shared_ptr<OutputControlRs485DeviceManager> LoggingManager::GetOutputControlDeviceManager()
    const {
  std::lock_guard<std::mutex> lock(unrecovered_mutex_);
  return oc_device_manager_;
}

void LoggingManager::SetUnrecoveredErrors(std::vector<std::shared_ptr<StatusLogData>> rows) {
  std::lock_guard<std::mutex> lock(unrecovered_mutex_);
  unrecovered_errors_ = std::move(rows);
}

// ---- Plant-control forwarders used by fluctuation suppression (stand-ins until the channel
// requests join: each only logs what it would ask of the channels) ----

void LoggingManager::SetPvPcsLimitOn(double rate) {
  VELK_LOG_V(kTag, "pv-pcs limit on [" + std::to_string(rate) + "] request.");
}

void LoggingManager::SetBatteryLimitOn(const std::map<std::string, double>& values) {
  std::string list;
  for (const auto& entry : values) list += entry.first + ":" + std::to_string(entry.second) + ",";
  VELK_LOG_V(kTag, "battery limit on [" + list + "] request.");
}

void LoggingManager::StopPvPcs() { VELK_LOG_V(kTag, "pv-pcs stop request."); }

void LoggingManager::StopBattery() { VELK_LOG_V(kTag, "battery stop request."); }

void LoggingManager::RestartPvPcs() { VELK_LOG_V(kTag, "pv-pcs restart request."); }

void LoggingManager::RestartBattery() { VELK_LOG_V(kTag, "battery restart request."); }

}  // namespace velk
