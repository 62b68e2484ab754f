#include "batterycontrol/BatteryModeControl.h"

#include <Poco/Format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "devicedef/ControlValueSink.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(BatteryModeControl)

namespace {

const char kTag[] = "BMCtl";
constexpr int kLastMinute = 1439;
constexpr double kPowerLimit = 10000.0;
constexpr std::size_t kMaxInstructions = 50;
// The uploaded schedule files hold a few dozen short lines; a larger file is refused unread.
constexpr std::size_t kMaxUploadBytes = 1024 * 1024;

long ElapsedMs(std::chrono::steady_clock::time_point started) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count());
}

bool ParseNumber(const std::string& field, double& value) {
  int32_t error = 0;
  value = StringUtil::ToDouble(field, &error);
  return error == 0;
}

}  // namespace

BatteryModeControl::BatteryModeControl() = default;
BatteryModeControl::~BatteryModeControl() = default;

bool BatteryModeControl::Fail() {
  enabled_ = false;
  DaemonServices::Get().DisableFuncMode(FunctionMode::kBmc);
  return false;
}

bool BatteryModeControl::Initialize() {
  VELK_LOG_V(kTag, "Initialize");
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  if (!general) {
    LoggerLog::E(kTag, "XmlDataGeneral is null");
    return Fail();
  }
  const auto batteryMode = general->battery_mode_;
  if (!batteryMode) {
    // A plant without battery mode has no such block; that is no error.
    VELK_LOG_D(kTag, "BatteryMode is null");
    return Fail();
  }
  VELK_LOG_V(kTag, Poco::format("Init enabled = %d", batteryMode->enabled_ ? 1 : 0));
  if (!batteryMode->enabled_) return Fail();
  current_mode_ = kBatteryModeNone;
  VELK_LOG_V(kTag, "Init current_mode = NON");
  if (!UpdateBatteryModeTimeSetting()) {
    LoggerLog::E(kTag, "BatteryMode no time setting.");
    return Fail();
  }
  enabled_ = true;
  return true;
}

bool BatteryModeControl::UpdateBatteryModeTimeSetting() {
  const auto started = std::chrono::steady_clock::now();
  const std::string path = FileUtil::GetInstance()->GetBatteryModeTimeSettingPath();
  std::lock_guard<std::mutex> lock(control_mutex_);
  time_settings_.clear();
  if (!FileUtil::Exists(path)) {
    LoggerLog::E(kTag, "read file none." + RootPath::Strip(path));
    return false;
  }
  std::string text;
  bool tooLarge = false;
  {
    std::lock_guard<std::mutex> fileLock(file_mutex_);
    text = StringUtil::Trim(StringUtil::ReadFile(path, kMaxUploadBytes, &tooLarge));
  }
  if (tooLarge) {
    LoggerLog::E(kTag, "read file too large." + RootPath::Strip(path));
    return false;
  }
  for (const std::string& line : StringUtil::Split(text, '\n')) {
    TimeSettingRow row;
    int position = 1;
    for (const std::string& field : StringUtil::Split(line, ',')) {
      double value = 0.0;
      if (position > 7 || !ParseNumber(field, value)) continue;
      switch (position) {
        case 1:
          if (value < 1 || value > 12) continue;
          row.month = static_cast<int>(value);
          break;
        case 2:
        case 3:
          if (value < 0 || value > kLastMinute) continue;
          (position == 2 ? row.start : row.end) = static_cast<int>(value);
          break;
        case 4:
          row.mode = (value < 0 || value > 8) ? -1 : static_cast<int>(value);
          break;
        case 5:
          row.power = (value < -kPowerLimit || value > kPowerLimit) ? 50 : static_cast<int>(value);
          break;
        case 6:
          row.max = (value < 0 || value > 100) ? 75.0 : value;
          break;
        default:
          row.min = (value < 0 || value > 100) ? 25.0 : value;
          break;
      }
      ++position;
    }
    const bool overlaps = !time_settings_.empty() && time_settings_.back().month == row.month &&
                          row.start <= time_settings_.back().end;
    if (position <= 7 || row.end < row.start || overlaps) {
      LoggerLog::W(kTag, "read data discard." + line);
      continue;
    }
    time_settings_.push_back(row);
  }
  LoggerLog::I(kTag, Poco::format("UpdateBatteryModeTimeSetting file:%s %ldms",
                                  RootPath::Strip(path), ElapsedMs(started)));
  for (const TimeSettingRow& row : time_settings_) {
    VELK_LOG_V(kTag,
               Poco::format("read data mon:%d, st:%d, end:%d, md:%d, pow:%d, max:%f, min:%f",
                            row.month, row.start, row.end, row.mode, row.power, row.max, row.min));
  }
  return true;
}

void BatteryModeControl::ReadChargeDisChargeInstructions() {
  const auto started = std::chrono::steady_clock::now();
  const std::string path = FileUtil::GetInstance()->GetChargeDischargeInstructionsPath();
  const std::string shown = RootPath::Strip(path);
  if (!FileUtil::Exists(path)) {
    std::lock_guard<std::mutex> lock(control_mutex_);
    instructions_.clear();
    if (instructions_file_state_ != 0) {
      VELK_LOG_V(kTag, "ReadChargeDisChargeInstructions no file:" + shown);
    }
    instructions_file_state_ = 0;
    instructions_file_time_.clear();
    return;
  }
  const std::string fileTime = FileUtil::GetLastModifiedText(path);
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (fileTime == instructions_file_time_) {
      if (instructions_file_state_ != 1) {
        VELK_LOG_V(kTag, "ReadChargeDisChargeInstructions not update. file:" + shown);
      }
      instructions_file_state_ = 1;
      return;
    }
  }
  std::string text;
  bool tooLarge = false;
  {
    std::lock_guard<std::mutex> fileLock(file_mutex_);
    text = StringUtil::Trim(StringUtil::ReadFile(path, kMaxUploadBytes, &tooLarge));
  }
  // A file over the cap counts as one without valid lines.
  if (tooLarge) LoggerLog::E(kTag, "ReadChargeDisChargeInstructions file too large:" + shown);
  std::lock_guard<std::mutex> lock(control_mutex_);
  instructions_.clear();
  for (const std::string& line : StringUtil::Split(text, '\n')) {
    const std::vector<std::string> fields = StringUtil::Split(line, ',');
    if (fields.size() != 4) continue;
    InstructionRow row;
    int filled = 0;
    for (const std::string& field : fields) {
      double value = 0.0;
      if (!ParseNumber(field, value)) continue;
      if (filled == 0) {
        if (value < -kPowerLimit || value > kPowerLimit) continue;
        row.power = value;
      } else if (filled == 1) {
        if (value < 1 || value > 12) continue;
        row.month = static_cast<int>(value);
      } else {
        if (value < 0 || value > kLastMinute) continue;
        (filled == 2 ? row.start : row.end) = static_cast<int>(value);
      }
      ++filled;
    }
    if (filled == 4) instructions_.push_back(row);
    if (instructions_.size() >= kMaxInstructions) break;
  }
  instructions_file_time_ = fileTime;
  instructions_file_state_ = 1;
  LoggerLog::I(kTag, Poco::format("ReadChargeDisChargeInstructions file:%s %ldms", shown,
                                  ElapsedMs(started)));
  for (const InstructionRow& row : instructions_) {
    VELK_LOG_V(kTag, Poco::format("read data pow:%f, month:%d, st:%d, end:%d", row.power, row.month,
                                  row.start, row.end));
  }
}

void BatteryModeControl::CheckScheduleFileUpdate(Poco::Timer& timer) {
  try {
    ReadChargeDisChargeInstructions();
    const int mode = current_mode_;
    if (mode == kBatteryModeFcr) {
      FrequencyContainmentReserveControl::GetInstance()->FileAccess(timer);
    } else if (mode == kBatteryModeOfs) {
      OutputFluctuationSuppressionControl::GetInstance()->OnTimer1000ms(timer);
    }
    std::size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      count = instructions_.size();
    }
    VELK_LOG_V(kTag, "schedule file updated count=" + std::to_string(count));
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("CheckScheduleFileUpdate fail.") + e.what());
  }
}

std::vector<BatteryModeControl::TimeSettingRow> BatteryModeControl::GetTimeSettingRows() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return time_settings_;
}

std::vector<BatteryModeControl::InstructionRow> BatteryModeControl::GetInstructionRows() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return instructions_;
}

// ---- Value sink ----

ControlValueSink& BatteryModeControl::ValueSink() {
  return FunctionModeSink<BatteryModeControl, FunctionMode::kBmc,
                          &BatteryModeControl::SetReceivedValue>();
}

void BatteryModeControl::SetReceivedValue(const ControlValue& value) {
  VELK_LOG_V(kTag, "SetReceivedValue [" + value.device_key + "][" + value.branch + "][" +
                       value.measurement_id + "]");
}

void BatteryModeControl::SetDeviceData(const std::string& deviceType, const std::string& physicalId,
                                       const std::vector<std::string>& statusCodes) {
  VELK_LOG_V(kTag, "SetDeviceData [" + deviceType + "][" + physicalId +
                       "] codes:" + std::to_string(statusCodes.size()));
}

// ---- What the channel control modes ask ----

int BatteryModeControl::GetSendRetryCount(bool batteries) {
  if (batteries) return FrequencyContainmentReserveControl::GetInstance()->GetSendRetryCount();
  return send_retry_count_.load();
}

void BatteryModeControl::SetSendRetryCount(bool batteries, int count) {
  if (batteries) {
    FrequencyContainmentReserveControl::GetInstance()->SetSendRetryCount(count);
  } else {
    send_retry_count_ = count;
  }
}

void BatteryModeControl::NotifySendStart(const std::string& ofsType) {
  VELK_LOG_V(kTag, "NotifySendStart");
  if (GetCurrentMode() == kBatteryModeOfs && ofsType == "CO-Meter") {
    OutputFluctuationSuppressionControl::GetInstance()->CountCoMeterRequest();
  }
}

void BatteryModeControl::NotifySendComplete(const std::string& ofsType) {
  VELK_LOG_V(kTag, "NotifySendComplete type:" + ofsType);
  if (GetCurrentMode() == kBatteryModeOfs && ofsType == "CO-Meter") {
    OutputFluctuationSuppressionControl::GetInstance()->UpdateCombinedPowerDbIfDue();
  }
}

void BatteryModeControl::SetBatteryDevice(const std::string& deviceKey, int32_t low, int32_t high,
                                          int32_t /*third*/) {
  VELK_LOG_V(kTag, "SetBatteryDevice");
  char text[96];
  std::snprintf(text, sizeof text, "register battery [%s] min=%d max=%d", deviceKey.c_str(),
                static_cast<int>(low), static_cast<int>(high));
  VELK_LOG_V(kTag, std::string(text));
}

bool BatteryModeControl::IsBatteryModeUncontrolled() const {
  const int mode = GetCurrentMode();
  return mode == kBatteryModeUncontrolled || mode == kBatteryModeNone;
}

// ---- Start, stop and the rates logging hands over ----

void BatteryModeControl::StartLogging() {}
void BatteryModeControl::StopLogging() {}
void BatteryModeControl::UpdatePvPcsControlRate(double /*rate*/) {}
void BatteryModeControl::UpdatePvPcsControlRateAverage(
    const std::map<std::string, double>& /*rates*/) {}
void BatteryModeControl::UpdateBatteryControlRate(const std::map<std::string, double>& /*rates*/) {}

}  // namespace velk
