// What the channel control modes ask of battery mode control and frequency reserve, as far as
// their own control work does not yet answer it.

#include <cstdio>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "core/LoggerLog.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"

namespace velk {

namespace {
// These two tags keep the log lines of battery mode control and of frequency reserve apart, as the
// methods of both classes are defined below.
const char kBmcTag[] = "BMCtl";
const char kFcrTag[] = "FCRctl";
// GetCurrentMode is compared with these plain numbers, so they must stay equal to the numbers
// battery mode control uses for its modes.
constexpr int kModeUncontrolled = 0;
constexpr int kModeNone = -1;
constexpr int kModeOfs = 6;
}  // namespace

// Battery sends take their retry count from frequency reserve; the other sends use the atomic kept
// here, so reading it needs no lock.
int BatteryModeControl::GetSendRetryCount(bool batteries) {
  if (batteries) return FrequencyContainmentReserveControl::GetInstance()->GetSendRetryCount();
  return send_retry_count_.load();
}

// Must choose the owner by the same flag as GetSendRetryCount, or a count that was set would not
// be the one read back.
void BatteryModeControl::SetSendRetryCount(bool batteries, int count) {
  if (batteries) {
    FrequencyContainmentReserveControl::GetInstance()->SetSendRetryCount(count);
  } else {
    send_retry_count_ = count;
  }
}

// The request is counted only while the mode is 6; in another mode, or for another meter type, the
// call just logs.
void BatteryModeControl::NotifySendStart(const std::string& ofsType) {
  VELK_LOG_V(kBmcTag, "NotifySendStart");
  if (GetCurrentMode() == kModeOfs && ofsType == "CO-Meter") {
    OutputFluctuationSuppressionControl::GetInstance()->CountCoMeterRequest();
  }
}

// The combined power is stored after the reply rather than at the request, and under the same two
// conditions as the counting in NotifySendStart.
void BatteryModeControl::NotifySendComplete(const std::string& ofsType) {
  VELK_LOG_V(kBmcTag, "NotifySendComplete type:" + ofsType);
  if (GetCurrentMode() == kModeOfs && ofsType == "CO-Meter") {
    OutputFluctuationSuppressionControl::GetInstance()->UpdateCombinedPowerDbIfDue();
  }
}

void BatteryModeControl::SetBatteryDevice(const std::string& deviceKey, int32_t low, int32_t high,
                                          int32_t /*third*/) {
  VELK_LOG_V(kBmcTag, "SetBatteryDevice");
  // snprintf cuts the text at 95 characters plus the terminator, so a long device key shortens the
  // log line and cannot overrun the buffer.
  char text[96];
  std::snprintf(text, sizeof text, "register battery [%s] min=%d max=%d", deviceKey.c_str(),
                static_cast<int>(low), static_cast<int>(high));
  VELK_LOG_V(kBmcTag, std::string(text));
}

// Mode -1, where no mode has been chosen yet, counts as uncontrolled just like mode 0.
bool BatteryModeControl::IsBatteryModeUncontrolled() const {
  const int mode = GetCurrentMode();
  return mode == kModeUncontrolled || mode == kModeNone;
}

// The limits are only logged here; nothing is stored, and the last argument is ignored.
void FrequencyContainmentReserveControl::SetBatteryDevice(const std::string& deviceKey, int32_t low,
                                                          int32_t high, int32_t /*third*/) {
  VELK_LOG_V(kFcrTag, "SetBatteryDevice " + deviceKey + " min:" + std::to_string(low) +
                          " max:" + std::to_string(high));
}

}  // namespace velk
