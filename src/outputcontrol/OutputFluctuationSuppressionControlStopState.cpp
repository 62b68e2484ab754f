// The stop state of fluctuation suppression: the PV-PCS and the batteries stop when the NOD count
// of the period reaches its maximum (or the output stays too low); a marker file keeps the stop
// across restarts until a command deletes it, and the channel controller then asks for the
// recovery.
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "devicedef/ChannelDoor.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "storage/OCHistoryDatabase.h"

namespace velk {

namespace {
const char* const kTag = OutputFluctuationSuppressionControl::kLogTag;
}  // namespace

void OutputFluctuationSuppressionControl::StopPvPcsBattery() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  VELK_LOG_V(kTag, "stop pvpcs, battery.");
  state_.stop_state = true;
  state_.pvpcs_retry_count = 3;
  state_.battery_retry_count = 3;
  ChannelDoor& door = ChannelDoor::Get();
  if (sys_.pvpcs_behavior_) {
    state_.rate = 0.0;
    SendPvPcsRate(0.0);
  } else {
    door.StopPvPcs();
  }
  if (sys_.battery_behavior_) {
    for (const auto& id : battery_ids_) state_.device_values[id] = 0.0;
    door.SetBatteryLimitOn(state_.device_values);
  } else {
    door.StopBattery();
  }
  CreateStopStateFile();
}

void OutputFluctuationSuppressionControl::CreateStopStateFile() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  auto* files = FileUtil::GetInstance();
  const std::string path = files->GetOfsStatePath();
  VELK_LOG_V(kTag, "create file:" + RootPath::Strip(path));
  if (FileUtil::Exists(path)) {
    state_.stop_state = true;
    stop_state_file_ = true;
    return;
  }
  FileUtil::CreateDirectories(files->GetOfsFunctionDir(), true);
  if (FileUtil::CreateFile(path)) {
    state_.stop_state = true;
    stop_state_file_ = true;
    return;
  }
  // The stop was decided: a file that cannot be written must not let the plant run on past its
  // NOD maximum. Without the file the stop cannot outlive this run of logging, though.
  state_.stop_state = true;
  LoggerLog::E(kTag, "[" + RootPath::Strip(path) +
                         "] not created. stop state kept in memory until logging restarts.");
}

bool OutputFluctuationSuppressionControl::IsStopStateFileExist() {
  const std::string path = FileUtil::GetInstance()->GetOfsStatePath();
  const bool exists = FileUtil::Exists(path);
  VELK_LOG_V(kTag, RootPath::Strip(path) + " is exist:" + (exists ? "1" : "0"));
  return exists;
}

bool OutputFluctuationSuppressionControl::IsExistSetStopState() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  if (FileUtil::Exists(FileUtil::GetInstance()->GetOfsStatePath())) {
    state_.stop_state = true;
    stop_state_file_ = true;
  } else {
    if (state_.stop_state) InitPCoHistory("IsExistSetStopState");
    state_.stop_state = false;
    stop_state_file_ = false;
  }
  VELK_LOG_V(kTag, std::string("Is exist set stop state:") + (state_.stop_state ? "1" : "0"));
  return state_.stop_state;
}

void OutputFluctuationSuppressionControl::RecoverRequestPvpcsBattery() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  if (!state_.stop_state) return;
  InitPCoHistory("RecoverRequestPvpcsBattery");
  state_.stop_state = false;
  stop_state_file_ = false;
  state_.pvpcs_retry_count = 1;
  state_.battery_retry_count = 1;
  ChannelDoor& door = ChannelDoor::Get();
  if (sys_.pvpcs_behavior_) {
    VELK_LOG_V(kTag, "pvpcs no send recover command.");
  } else {
    state_.rate = 0.0;
    OCHistoryDatabase::GetInstance()->SetRate(0);
    VELK_LOG_V(kTag, "pvpcs send recover command.[0%->restart]");
    door.RestartPvPcs();
  }
  if (sys_.battery_behavior_) {
    VELK_LOG_V(kTag, "battery no send recover command.");
    return;
  }
  for (const auto& entry : state_.bat_w) values_.batt_w[entry.first] = 0.0;
  RenewPendingBattText();
  VELK_LOG_V(kTag, "battery send recover command.[0%->restart]");
  door.RestartBattery();
}

void OutputFluctuationSuppressionControl::SetSendRetryCount(bool battery, int n) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  (battery ? state_.battery_retry_count : state_.pvpcs_retry_count) = n;
}

int OutputFluctuationSuppressionControl::GetSendRetryCount(bool battery) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return battery ? state_.battery_retry_count : state_.pvpcs_retry_count;
}

bool OutputFluctuationSuppressionControl::IsStopState() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return state_.stop_state;
}

bool OutputFluctuationSuppressionControl::IsStopStateFileMade() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return state_.stop_state && stop_state_file_;
}

}  // namespace velk
