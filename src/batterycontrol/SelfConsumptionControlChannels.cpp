// What the RS485 channels ask of self-consumption control for their broadcast cycles: the
// broadcast setting, the purchase meters, their own poll interval and the operation they share.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/LoggerLog.h"

namespace velk {

// Turns the interval from seconds into milliseconds: 0.5 gives 500, while zero, a negative value
// or anything that rounds to 0 ms (0.0004 s) gives the 1000 ms default. Without broadcast the
// interval stays 0.
void SelfConsumptionControl::SetBroadcastSettings(bool broadcast,
                                                  const std::vector<int>& purchaseMeterIds,
                                                  double purchaseMeterIntervalSeconds) {
  int intervalMs = 0;
  if (broadcast) {
    intervalMs = static_cast<int>(std::lround(std::max(0.0, purchaseMeterIntervalSeconds) * 1000));
    if (intervalMs == 0) intervalMs = 1000;
  }
  LoggerLog::I(kLogTag, "MtInterval[" + std::to_string(intervalMs) + "]");
  // The new settings and the forgotten operation id change under one lock, so no poll can pair the
  // new meter list with an operation id chosen for the old one.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  broadcast_ = broadcast;
  purchase_meter_ids_ = purchaseMeterIds;
  purchase_meter_interval_ms_ = intervalMs;
  purchase_meter_operation_id_ = -1;
}

// Zero means there is no interval of its own, as control is off or broadcast is not set. Otherwise
// the shorter time wins: a stored 1000 with a reception interval of 300 gives 300.
int SelfConsumptionControl::GetPurchaseMeterIntervalMs(int receptionIntervalMs) const {
  VELK_LOG_D(kLogTag, "GetPurchaseMeterIntervalMs call");
  int interval = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mode_ == kModeOff || !broadcast_) return 0;
    interval = std::min(purchase_meter_interval_ms_, receptionIntervalMs);
  }
  VELK_LOG_D(kLogTag, "GetPurchaseMeterIntervalMs interval:" + std::to_string(interval));
  return interval;
}

std::vector<int> SelfConsumptionControl::GetPurchaseMeterDeviceId() const {
  std::vector<int> ids;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Outside digital mode the list comes back empty although the ids stay stored. IsPurchaseMeter
    // does not look at the mode, so it can still return true for such an id.
    if (mode_ == kModeDigital) ids = purchase_meter_ids_;
  }
  VELK_LOG_V(kLogTag, "GetPurchaseMeterDeviceId deviceId_:" + std::to_string(ids.size()));
  return ids;
}

bool SelfConsumptionControl::IsPurchaseMeter(int deviceId) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return std::find(purchase_meter_ids_.begin(), purchase_meter_ids_.end(), deviceId) !=
         purchase_meter_ids_.end();
}

void SelfConsumptionControl::NotifyStartCommunication(int channelNumber) {
  VELK_LOG_V(kLogTag, "<C" + std::to_string(channelNumber) + "> NotifyStartCommunication");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  latest_purchase_values_.clear();
  // Any negative id means none chosen yet; the next purchase meter poll in digital mode sets it
  // anew.
  purchase_meter_operation_id_ = -1;
}

// Lets all purchase meter polls share the operation id of the first one since the last reset: if
// meters ask with 41 and then 42, both get 41. Any other device gets its own id back.
int SelfConsumptionControl::GetRegistryPurchaseMeterOperationId(int deviceId, int operationId) {
  // Every poll of every channel asks: outside digital mode the answer needs no lock.
  const bool digital = mode_ == kModeDigital;
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::defer_lock);
  if (digital) lock.lock();
  // The mode is tested again because it may have changed while this thread waited for the lock.
  // The test of the local flag comes first, so the meter list is read only with the lock held.
  if (!digital || mode_ != kModeDigital ||
      std::find(purchase_meter_ids_.begin(), purchase_meter_ids_.end(), deviceId) ==
          purchase_meter_ids_.end()) {
    VELK_LOG_V(kLogTag, " GetRegistryPurchaseMeterOperationId :" + std::to_string(operationId));
    return operationId;
  }
  if (purchase_meter_operation_id_ < 0) purchase_meter_operation_id_ = operationId;
  VELK_LOG_V(kLogTag, " GetRegistryPurchaseMeterOperationId Meter OperationId:" +
                          std::to_string(operationId) + " -> " +
                          std::to_string(purchase_meter_operation_id_));
  return purchase_meter_operation_id_;
}

void SelfConsumptionControl::SetAllChannelDevicesFlag(bool flag) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  all_channel_devices_flag_ = flag;
}

bool SelfConsumptionControl::GetAllChannelDevicesFlag() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return all_channel_devices_flag_;
}

}  // namespace velk
