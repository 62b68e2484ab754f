#include "batterycontrol/FrequencyContainmentReserveControl.h"

#include <Poco/Format.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "devicedef/ControlValueSink.h"
#include "settings/FunctionMode.h"

namespace velk {

VELK_SINGLETON_DEFINE(FrequencyContainmentReserveControl)

namespace {
const char kTag[] = "FCRctl";
constexpr double kPowerLimit = 10000.0;
constexpr int kMaxDuration = 600;
}  // namespace

FrequencyContainmentReserveControl::FrequencyContainmentReserveControl() = default;
FrequencyContainmentReserveControl::~FrequencyContainmentReserveControl() = default;

double FrequencyContainmentReserveControl::GetAbnormalPower() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return abnormal_power_;
}

int FrequencyContainmentReserveControl::GetAbnormalDuration() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  return abnormal_duration_;
}

void FrequencyContainmentReserveControl::ConvertAnalogValueToRawFrequency(
    int /*raw*/, double& rawFrequency, double& correctedFrequency) {
  rawFrequency = 0.0;
  correctedFrequency = 0.0;
}

void FrequencyContainmentReserveControl::FileAccess(Poco::Timer& /*timer*/) {
  try {
    const std::string path = FileUtil::GetInstance()->GetFcrChangeSettingsPath();
    const auto started = std::chrono::steady_clock::now();
    if (!FileUtil::Exists(path)) {
      std::lock_guard<std::mutex> lock(value_mutex_);
      abnormal_power_ = kDefaultAbnormalPower;
      abnormal_duration_ = kDefaultAbnormalDuration;
      settings_file_time_.clear();
      VELK_LOG_V(kTag, Poco::format("FileAccess file none. set:%f,%d, file:%s", abnormal_power_,
                                    abnormal_duration_, RootPath::Strip(path)));
      return;
    }
    const std::string fileTime = FileUtil::GetLastModifiedText(path);
    {
      std::lock_guard<std::mutex> lock(value_mutex_);
      if (fileTime == settings_file_time_) {
        VELK_LOG_V(kTag, Poco::format("FileAccess same timestamp. not set:%f,%d, file:%s %s",
                                      abnormal_power_, abnormal_duration_, RootPath::Strip(path),
                                      fileTime));
        return;
      }
    }
    // The settings file holds two numbers; a larger file is refused unread and the defaults
    // apply.
    constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
    std::string text;
    bool tooLarge = false;
    {
      std::lock_guard<std::mutex> lock(file_mutex_);
      text = StringUtil::Trim(StringUtil::ReadFile(path, kMaxSettingsBytes, &tooLarge));
    }
    if (tooLarge) LoggerLog::E(kTag, "FileAccess file too large:" + RootPath::Strip(path));
    const std::vector<std::string> fields = StringUtil::Split(text, ',');
    std::lock_guard<std::mutex> lock(value_mutex_);
    abnormal_power_ = kDefaultAbnormalPower;
    abnormal_duration_ = kDefaultAbnormalDuration;
    if (fields.size() >= 1) {
      int32_t error = 0;
      const double power = StringUtil::ToDouble(fields[0], &error);
      if (error == 0 && power >= -kPowerLimit && power <= kPowerLimit) {
        abnormal_power_ = std::trunc(power);
      }
    }
    if (fields.size() >= 2) {
      int32_t error = 0;
      const double duration = StringUtil::ToDouble(fields[1], &error);
      if (error == 0 && duration >= 0 && duration <= kMaxDuration) {
        abnormal_duration_ = static_cast<int>(duration);
      }
    }
    settings_file_time_ = fileTime;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    LoggerLog::I(kTag, Poco::format("FileAccess read set:%f,%d, data:%s, file:%s %s %dms",
                                    abnormal_power_, abnormal_duration_, text,
                                    RootPath::Strip(path), fileTime, static_cast<int>(elapsed)));
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("FileAccess fail.") + e.what());
  }
}

// ---- Value sink ----

ControlValueSink& FrequencyContainmentReserveControl::ValueSink() {
  return FunctionModeSink<FrequencyContainmentReserveControl, FunctionMode::kFcr,
                          &FrequencyContainmentReserveControl::SetReceivedValue>();
}

void FrequencyContainmentReserveControl::SetReceivedValue(const ControlValue& value) {
  VELK_LOG_V("FCRCtl", "SetReceivedValue [" + value.device_key + "][" + value.branch + "][" +
                           value.measurement_id + "]");
}

// ---- What the channel control modes ask ----

void FrequencyContainmentReserveControl::SetBatteryDevice(const std::string& deviceKey, int32_t low,
                                                          int32_t high, int32_t /*third*/) {
  VELK_LOG_V(kTag, "SetBatteryDevice " + deviceKey + " min:" + std::to_string(low) +
                       " max:" + std::to_string(high));
}

void FrequencyContainmentReserveControl::StartLogging() {}
void FrequencyContainmentReserveControl::StopLogging() {}

}  // namespace velk
