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
  stop_state_ = true;
  pvpcs_retry_count_ = 3;
  battery_retry_count_ = 3;
  ChannelDoor& door = ChannelDoor::Get();
  if (sys_.pvpcs_behavior_) {
    pvpcs_rate_ = 0.0;
    SendPvPcsRate(0.0);
  } else {
    door.StopPvPcs();
  }
  if (sys_.battery_behavior_) {
    for (const auto& id : battery_ids_) device_values_[id] = 0.0;
    door.SetBatteryLimitOn(device_values_);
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
    stop_state_ = true;
    stop_state_file_ = true;
    return;
  }
  FileUtil::CreateDirectories(files->GetOfsFunctionDir(), true);
  if (FileUtil::CreateFile(path)) {
    stop_state_ = true;
    stop_state_file_ = true;
    return;
  }
  // The stop was decided: a file that cannot be written must not let the plant run on past its
  // NOD maximum. Without the file the stop cannot outlive this run of logging, though.
  stop_state_ = true;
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
    stop_state_ = true;
    stop_state_file_ = true;
  } else {
    if (stop_state_) InitPCoHistory("IsExistSetStopState");
    stop_state_ = false;
    stop_state_file_ = false;
  }
  VELK_LOG_V(kTag, std::string("Is exist set stop state:") + (stop_state_ ? "1" : "0"));
  return stop_state_;
}

void OutputFluctuationSuppressionControl::RecoverRequestPvpcsBattery() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  if (!stop_state_) return;
  InitPCoHistory("RecoverRequestPvpcsBattery");
  stop_state_ = false;
  stop_state_file_ = false;
  pvpcs_retry_count_ = 1;
  battery_retry_count_ = 1;
  ChannelDoor& door = ChannelDoor::Get();
  if (sys_.pvpcs_behavior_) {
    VELK_LOG_V(kTag, "pvpcs no send recover command.");
  } else {
    pvpcs_rate_ = 0.0;
    OCHistoryDatabase::GetInstance()->SetRate(0);
    VELK_LOG_V(kTag, "pvpcs send recover command.[0%->restart]");
    door.RestartPvPcs();
  }
  if (sys_.battery_behavior_) {
    VELK_LOG_V(kTag, "battery no send recover command.");
    return;
  }
  for (const auto& entry : bat_w_) values_.batt_w[entry.first] = 0.0;
  RenewPendingBattText();
  VELK_LOG_V(kTag, "battery send recover command.[0%->restart]");
  door.RestartBattery();
}

void OutputFluctuationSuppressionControl::SetSendRetryCount(bool battery, int n) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  (battery ? battery_retry_count_ : pvpcs_retry_count_) = n;
}

int OutputFluctuationSuppressionControl::GetSendRetryCount(bool battery) {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return battery ? battery_retry_count_ : pvpcs_retry_count_;
}

bool OutputFluctuationSuppressionControl::IsStopState() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return stop_state_;
}

bool OutputFluctuationSuppressionControl::IsStopStateFileMade() {
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  return stop_state_ && stop_state_file_;
}

}  // namespace velk
