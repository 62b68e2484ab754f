// Stand-ins of what the channel control modes ask of fluctuation suppression; the control's own
// stop-state, recovery and combined-power work replaces them.

#include <Poco/File.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"

namespace velk {

namespace {
// Answers the channel control modes' questions about send retries and the stop-state file, and
// keeps a count of meter requests that a received meter value sets back to 0.
const char* const kStandInTag = OutputFluctuationSuppressionControl::kLogTag;
}  // namespace

// The flag picks one of two separate counters, batteries or PV-PCS; they are read with load() and
// control_mutex_ is not taken.
int OutputFluctuationSuppressionControl::GetSendRetryCount(bool batteries) const {
  return batteries ? battery_send_retry_count_.load() : pvpcs_send_retry_count_.load();
}

void OutputFluctuationSuppressionControl::SetSendRetryCount(bool batteries, int count) {
  if (batteries) {
    battery_send_retry_count_ = count;
  } else {
    pvpcs_send_retry_count_ = count;
  }
}

void OutputFluctuationSuppressionControl::OnCoMeterReceived() { co_meter_requests_ = 0; }

void OutputFluctuationSuppressionControl::CountCoMeterRequest() { ++co_meter_requests_; }

void OutputFluctuationSuppressionControl::UpdateCombinedPowerDbIfDue() {}

bool OutputFluctuationSuppressionControl::IsStopStateFileExist() {
  const std::string path = FileUtil::GetInstance()->GetOfsStatePath();
  bool exists = false;
  // exists() can throw when the path cannot be checked. The error is logged and the answer stays
  // false, so a caller cannot tell a failed check from an absent file.
  try {
    exists = Poco::File(path).exists();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kStandInTag, "IsStopStateFileExist " + e.displayText());
  }
  VELK_LOG_V(kStandInTag, path + " is exist:" + (exists ? "1" : "0"));
  return exists;
}

void OutputFluctuationSuppressionControl::RecoverRequestPvpcsBattery() {}

// Hands the bool of GetPvPcsBehavior on as 1 or 0.
int OutputFluctuationSuppressionControl::GetPvpcsBehavior() { return GetPvPcsBehavior() ? 1 : 0; }

}  // namespace velk
