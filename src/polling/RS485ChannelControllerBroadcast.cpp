// The worker-driven cycles of RS485ChannelController in the self-consumption modes and the
// output-control step mode: each pass broadcasts the output rate to the channel's PCS, polls the
// purchase meter or monitors one device. Also the rate broadcast itself and the stop frames that
// the board's FPGA holds for the UPR trigger.

#include <Poco/Exception.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AngifWrapper.h"
#include "board/CtifWrapper.h"
#include "core/ByteDataHolder.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlRs485DeviceManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/ChannelWorker.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "settings/FunctionMode.h"
#include "settings/VaildTimeManager.h"

namespace velk {

namespace {

// A pass appends the number of the rule it took, "1" to "7", so a log line shows which branch of
// the self-consumption cycle ran; "4" and "6" come from PollPurchaseMeter.
const char kScCycle[] = "StartDeviceCommunicationForSelfConsumptionControlBroadcast";
// The step pass appends " 1" for a broadcast slot and " 2" for a monitoring exchange.
const char kOcCycle[] = "StartDeviceCommunicationForOutputControlStep";
// Lower bound of an idle sleep: a due time that has just passed still gives 10 ms instead of zero
// or a negative value.
constexpr int kIdleSleepMs = 10;
// The longest idle sleep: bounds how late a change that no signal announces (a PCS that may be
// accessed again, a valid time that began) is seen.
constexpr int64_t kIdleSleepMaxMs = 1000;
// A digital broadcast that found no PCS is retried at the idle wait this long after its rate
// came, then at the longest idle sleep until a new rate.
constexpr int64_t kFastRetryMs = 1000;
// Monitoring sweeps that may pass without a broadcast before an unchanged rate is sent once more.
constexpr int kFullBroadcastSweeps = 5;
// Each attempt may wait a full time-out, so a rate broadcast can hold its caller for about three
// of them, for example 1500 ms at a time-out of 500 ms.
constexpr int kBroadcastAttempts = 3;
constexpr int kStepControlPutTimeoutMs = 1000;
constexpr int kStopBroadcastTimeoutMs = 500;
// Bytes of the length that leads every request frame.
constexpr uint32_t kLengthBytes = 2;

std::string Ms(int64_t value) { return std::to_string(value); }

}  // namespace

// ---- Set-up after the devices ----

void RS485ChannelController::SetupSelfConsumptionPramSettings() {
  // Cleared ahead of the early returns, so an empty channel or one not in logging state is left
  // without an output-controlled PCS or purchase meter and its passes neither broadcast nor poll a
  // meter. Number 0 addresses no device: MonitorNextDevice sends nothing for it and steps on to 1.
  monitor_device_no_ = 0;
  has_octl_pcs_ = false;
  has_purchase_meter_ = false;
  if (devices_.empty() || !channel_state_ || !channel_state_->IsLoggingState()) return;
  // With self-consumption control off, the stop frames of every port are cleared, not just those
  // of this channel.
  if (!SelfConsumptionControl::GetInstance()->IsEnabled()) {
    ClearFpgaCommand(true);
    return;
  }
  DetectOutputControlPcs();
  DetectPurchaseMeter();
  // Has to be set before SetupFpga, which stores the stop frame only while this flag is true and
  // clears the channel's frames otherwise.
  measurement_valid_time_ = VaildTimeManager::GetInstance()->IsMeasurementValidTime(TimeStamp());
  VELK_LOG_V(kLogTag, ChannelPrefix() + "SetupSelfConsumptionPramSettings First Set Vl Tm");
  SetupFpga();
}

// Differs from the self-consumption set-up in two ways: no purchase meter is looked for, so a
// meter is monitored like the other devices, and no stop frame is given to the board.
void RS485ChannelController::SetupOutputControlPramSettings() {
  monitor_device_no_ = 0;
  has_octl_pcs_ = false;
  has_purchase_meter_ = false;
  if (devices_.empty() || !channel_state_ || !channel_state_->IsLoggingState()) return;
  DetectOutputControlPcs();
  measurement_valid_time_ = VaildTimeManager::GetInstance()->IsMeasurementValidTime(TimeStamp());
  VELK_LOG_V(kLogTag, ChannelPrefix() + "SetupOutputControlPramSettings First Set Vl Tm");
}

// ---- Rate broadcast ----

int RS485ChannelController::BroadcastTimeoutMs(int monitorIntervalMs) {
  // The analog test comes first, so an analog channel waits its whole broadcast interval for a
  // reply, whatever the caller passed. A result of 0 or less is replaced by the one-device wait in
  // WaitingPut.
  if (SelfConsumptionControl::GetInstance()->IsAnalogMode()) return broadcast_interval_ms_.load();
  if (active_mode_ == FunctionMode::kOc && OutputControlManager::GetInstance()->IsStepControl()) {
    return kStepControlPutTimeoutMs;
  }
  return monitorIntervalMs;
}

// For callers that do not need to know whether a frame went out, because the next slot tries again
// anyway.
void RS485ChannelController::SendDeviceBroadcast(bool force) {
  SendDeviceBroadcastWithin(force, BroadcastTimeoutMs(monitor_interval_ms_));
}

// Returns true once a PCS has built a frame and it was put, whatever the outcome of the put. False
// means that the rate is unchanged and not forced, or that no PCS built a frame;
// last_broadcast_rate_ then keeps its value.
bool RS485ChannelController::SendDeviceBroadcastWithin(bool force, int timeoutMs) {
  // Held from reading the last rate until the new one is stored, so a worker pass and
  // SendOutputRateNow cannot both decide on the same old value. exchange_mutex_ is taken after it;
  // keep that order.
  std::lock_guard<std::mutex> broadcast(broadcast_mutex_);
  OutputControlManager* outputControl = OutputControlManager::GetInstance();
  const float last = last_broadcast_rate_.load();
  float rate = SelfConsumptionControl::GetInstance()->GetCurrentOutputRate();
  const bool ocMode = active_mode_ == FunctionMode::kOc;
  if (ocMode && outputControl->IsStepControl()) {
    // Adding 0.5 rounds a positive rate to the nearest whole number: 59.6 becomes 60 and 100.0
    // stays 100. The mark -1.0 becomes -0.5, which the cast cuts to 0.
    rate = static_cast<float>(outputControl->GetStepControlRate(static_cast<int>(last + 0.5F)));
  }
  // An exact comparison will do, since the last rate was stored from this same variable. Setting
  // last_broadcast_rate_ to -1.0 is how the cycle makes an unforced call send an unchanged rate.
  if (rate == last && !force) return false;
  if (LoggerLog::IsEnabled(kLogLevelV)) {
    char text[128];
    std::snprintf(text, sizeof text, "SendDeviceBroadcast OCtl %f, %f", static_cast<double>(last),
                  static_cast<double>(rate));
    VELK_LOG_V(kLogTag, ChannelPrefix() + std::string(text));
  }
  std::lock_guard<std::mutex> exchange(exchange_mutex_);
  // The first PCS whose broadcast frame is built takes it.
  int address = 0;
  int operationId = 0;
  const auto block = PrepareBlock([&] {
    for (auto& device : devices_) {
      if (!device) continue;
      if (ocMode) {
        // In output-control mode a device that is no PCS itself still qualifies through a kind2
        // device; the self-consumption modes accept a PCS only.
        if (!device->IsPCSDevice() && !device->HasKind2Device()) {
          VELK_LOG_V(kLogTag, ChannelPrefix() + "not PCS and not SubDevice kind2");
          continue;
        }
        // Under this condition only a device whose clock is not valid and that has a B-stop
        // sequence gets through; the others are passed over.
        if (outputControl->IsIGOControlCondition() &&
            (device->IsClockValid() || !device->HasBStopSequence())) {
          VELK_LOG_V(kLogTag, ChannelPrefix() + "time disappears or not B-Stop sequence.");
          continue;
        }
      } else if (!device->IsPCSDevice()) {
        VELK_LOG_D(kLogTag, ChannelPrefix() + "not PCS");
        continue;
      }
      // Step control gives the device its rate before the frame is built. The test does not depend
      // on ocMode, and the cast drops any fraction of the rate.
      if (outputControl->IsStepControl()) {
        device->SetOutputControlRate(static_cast<int>(rate));
        outputControl->UpdateOutputRate(outputControl->GetCurrentControlRate("", false));
      }
      uint8_t* entry = PlaceDevice(device);
      if (entry == nullptr) continue;
      // Reset for each candidate, so an operation id left by a device that built no frame is not
      // reported for the next one.
      operationId = 0;
      const bool built = device->PutOStreamForBc(entry, &operationId);
      FillDeviceRecordAgain(device);
      // A zero first byte marks an entry as unused, and WaitingPut skips it. Clearing it here
      // keeps a half-built frame of a refused device out of the block when a later device supplies
      // the frame.
      if (!built || entry[0] == 0) {
        entry[0] = 0;
        continue;
      }
      address = device->GetAddress();
      return true;
    }
    return false;
  });
  if (!block) return false;
  // Stored before the exchange, so a put that fails still counts as the broadcast of this rate. In
  // the self-consumption cycle an unchanged rate goes out again after the full number of sweeps.
  last_broadcast_rate_ = rate;
  drop_when_busy_ = true;
  check_all_replies_ = false;
  WaitingPut("SendDeviceBroadcast", block, kBroadcastAttempts, timeoutMs, {{address, operationId}},
             {});
  drop_when_busy_ = false;
  // The sweeps are counted from the last broadcast, whatever triggered it, so the repeat of an
  // unchanged rate moves back with each one.
  monitor_sweeps_ = 0;
  return true;
}

// Sends the current rate outside the cycle, even when it has not changed, and returns only after
// the put has ended. Without an output-controlled PCS nothing happens.
void RS485ChannelController::SendOutputRateNow() {
  if (!has_octl_pcs_) return;
  // The reply of this exchange is waited for, whatever the channel's own communication.
  const bool oneDevice = one_device_com_.exchange(true);
  // The 500 ms take the place of the monitoring interval only: analog mode still waits its
  // broadcast interval and output-control step mode its own 1000 ms.
  SendDeviceBroadcastWithin(true, BroadcastTimeoutMs(kStopBroadcastTimeoutMs));
  one_device_com_ = oneDevice;
  if (worker_) worker_->WakeUp();
}

// The first PCS of the channel decides. A rate of -1.0 means that none is known yet; it is
// replaced by the CO meter rate in the kOcOfs mode and by 100.0 in the others. Without a PCS the
// result is false and rate stays untouched.
bool RS485ChannelController::GetPcsOutputRate(double& rate) {
  for (auto& device : devices_) {
    if (!device || !device->IsPCSDevice()) continue;
    double found = one_device_com_ ? static_cast<double>(last_broadcast_rate_.load())
                                   : device->GetCurrentControlRate();
    if (found == -1.0) {
      found = DaemonServices::Get().GetFuncMode() == FunctionMode::kOcOfs
                  ? OutputFluctuationSuppressionControl::GetInstance()->GetCoMeterRate()
                  : 100.0;
    }
    rate = found;
    return true;
  }
  return false;
}

// ---- Worker-driven cycles ----

std::string RS485ChannelController::ChannelPrefix() const {
  return "<C" + std::to_string(GetChannelNumber()) + "> ";
}

// Works out the elapsed times from the present fields, so it has to be called before the pass
// moves broadcast_ms_ or monitor_start_ms_; afterwards they would be measured from the new start.
std::string RS485ChannelController::PassText(const char* step, int64_t t0,
                                             int64_t allowElapsed) const {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s tick:%" PRId64 ", monitor_elapsed:%" PRId64 ", bc_elapsed:%" PRId64
                ", allow_elapsed:%" PRId64,
                step, t0, t0 - monitor_start_ms_, t0 - broadcast_ms_, allowElapsed);
  return text;
}

// target_device_ names the device for the duration of the exchange and is released after a caught
// exception too. Standard and Poco exceptions end here in the log, so one failing device does not
// break off the pass.
void RS485ChannelController::SendMonitoring(const std::shared_ptr<RS485DeviceController>& device) {
  target_device_ = device;
  try {
    SendOneDevice(device, std::string());
  } catch (const Poco::Exception& e) {
    LoggerLog::F(kLogTag, ChannelPrefix() + "StartDeviceCommunicationForBroadcast Exception." +
                              e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::F(kLogTag, ChannelPrefix() +
                              std::string("StartDeviceCommunicationForBroadcast Exception.") +
                              e.what());
  }
  target_device_.reset();
}

// The step is "4" with an output-controlled PCS and "6" without one; it selects the log text and
// level, not what is sent.
void RS485ChannelController::PollPurchaseMeter(int64_t t0, const char* step) {
  VELK_LOG_V(kLogTag, ChannelPrefix() + std::string(kScCycle) + step + " tick:" + Ms(t0) +
                          ", purchase_meter_monitor_elapsed:" + Ms(t0 - purchase_meter_poll_ms_));
  if (purchase_meter_index_ >= 0 && purchase_meter_index_ < static_cast<int>(devices_.size()) &&
      devices_[purchase_meter_index_]) {
    SendMonitoring(devices_[purchase_meter_index_]);
  }
  // The pass without an output-controlled PCS reports it at level V.
  if (step[0] == '6') {
    VELK_LOG_V(kLogTag, ChannelPrefix() + "purchase meter monitoring dev[" +
                            std::to_string(purchase_meter_index_) + "] " +
                            Ms(MonotonicMilliseconds() - t0) + " ms");
  } else {
    VELK_LOG_D(kLogTag, ChannelPrefix() + "purchase meter monitoring dev[" +
                            std::to_string(purchase_meter_index_) + "] " +
                            Ms(MonotonicMilliseconds() - t0) + " ms");
  }
  // Moved even when the index names no device, or the poll would be due again on every pass. It
  // takes the start of the pass, so the exchange counts as part of the interval: a poll begun at
  // 5000 that takes 300 ms is due again at 6000 for an interval of 1000.
  purchase_meter_poll_ms_ = t0;
}

// Handles one device per call and returns true when the sweep is complete. With three devices the
// third call raises the number to 4, sets it back to 1 and restarts the monitoring time. Until
// then monitor_start_ms_ stays put, so the remaining devices are due on the following passes
// without a new wait.
bool RS485ChannelController::MonitorNextDevice(int64_t t0, bool skipPurchaseMeter) {
  const int count = static_cast<int>(devices_.size());
  if (monitor_device_no_ >= 1 && monitor_device_no_ <= count) {
    // The meter index counts from 0 and the device number from 1, so index 2 is device number 3.
    // The meter has its own interval here; its turn in the sweep passes without an exchange.
    const bool purchaseMeter =
        skipPurchaseMeter && has_purchase_meter_ && monitor_device_no_ == purchase_meter_index_ + 1;
    if (!purchaseMeter && devices_[monitor_device_no_ - 1]) {
      SendMonitoring(devices_[monitor_device_no_ - 1]);
    }
  }
  VELK_LOG_V(kLogTag, ChannelPrefix() + "monitoring dev[" + std::to_string(monitor_device_no_) +
                          "] " + Ms(MonotonicMilliseconds() - t0) + " ms");
  ++monitor_device_no_;
  if (monitor_device_no_ <= count) return false;
  monitor_device_no_ = 1;
  monitor_start_ms_ = t0;
  return true;
}

// Each pass takes one rule only, in order of urgency: a rate broadcast, the purchase meter, one
// monitored device, and a sleep if nothing is due. Short passes let a new rate go out between two
// devices of a sweep.
void RS485ChannelController::StartDeviceCommunicationForSelfConsumptionControlBroadcast() {
  // A pass that did some work is followed by the next one without a sleep; only SleepUntilDue sets
  // one.
  sleep_interval_ms_ = 0;
  idle_sleep_ = false;
  target_device_.reset();
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  const int64_t t0 = MonotonicMilliseconds();
  const float currentRate = selfConsumption->GetCurrentOutputRate();
  const bool analog = selfConsumption->IsAnalogMode();
  const bool digital = selfConsumption->IsDigitalMode();
  const int64_t monitorElapsed = t0 - monitor_start_ms_;
  const int64_t bcElapsed = t0 - broadcast_ms_;
  const int interval = broadcast_interval_ms_.load();
  // Last moment after a broadcast at which analog mode may still start monitoring. An interval of
  // 10000 ms with a prohibited time of 2000 ms gives 8000, which keeps the last two seconds before
  // the next slot free.
  const int64_t allowElapsed = static_cast<int64_t>(interval) - prohibited_time_;
  const int64_t purchaseElapsed = has_purchase_meter_ ? t0 - purchase_meter_poll_ms_ : 0;
  const bool purchaseDue = has_purchase_meter_ && purchaseElapsed >= purchase_meter_interval_ms_;
  // A sweep counts only when its last device has had its turn, so monitor_sweeps_ holds complete
  // sweeps.
  auto endSweep = [&](bool ended) {
    if (!ended) return;
    ++monitor_sweeps_;
    VELK_LOG_D(kLogTag, ChannelPrefix() + "monitoring dev All Send");
    WriteVrmOutputLog();
  };
  if (has_octl_pcs_) {
    if (analog && bcElapsed > interval) {
      VELK_LOG_V(kLogTag, ChannelPrefix() +
                              PassText((std::string(kScCycle) + "1").c_str(), t0, allowElapsed));
      // The slot is used up even if the rate is unchanged and nothing is sent; moving the time
      // also opens the next monitoring window.
      broadcast_ms_ = t0;
      SendDeviceBroadcast(false);
      if (last_broadcast_rate_ == -1.0F) last_broadcast_rate_ = currentRate;
      VELK_LOG_V(kLogTag, ChannelPrefix() + "ana bc " + Ms(MonotonicMilliseconds() - t0) + " ms");
    } else if (digital && last_broadcast_rate_ != currentRate) {
      // Digital mode does not wait for a slot: a changed rate goes out on the next pass, ahead of
      // meter and monitoring.
      VELK_LOG_V(kLogTag, ChannelPrefix() +
                              PassText((std::string(kScCycle) + "2").c_str(), t0, allowElapsed));
      const bool sent = SendDeviceBroadcastWithin(false, BroadcastTimeoutMs(monitor_interval_ms_));
      if (last_broadcast_rate_ == -1.0F) last_broadcast_rate_ = currentRate;
      // No PCS took it (all outside their valid time, say): the following pass retries, but
      // not at once, or the worker would spin until one does. The retry comes before every
      // other rule, so only a new rate or time can make it succeed.
      if (!sent) SleepUntilDue(t0, currentRate);
      VELK_LOG_D(kLogTag,
                 ChannelPrefix() + "digital bc " + Ms(MonotonicMilliseconds() - t0) + " ms");
    } else if (monitor_sweeps_ < kFullBroadcastSweeps) {
      // Tested before monitoring, so a meter that falls due in the middle of a sweep is polled
      // between two devices.
      if (purchaseDue) {
        PollPurchaseMeter(t0, "4");
      } else if ((digital && monitorElapsed > monitor_interval_ms_) ||
                 (analog && bcElapsed < allowElapsed && monitorElapsed > monitor_interval_ms_)) {
        // Analog mode gets here only inside the window after a broadcast; digital mode has no slot
        // to keep free and needs just the monitoring interval to have passed.
        VELK_LOG_V(kLogTag, ChannelPrefix() +
                                PassText((std::string(kScCycle) + "5").c_str(), t0, allowElapsed));
        endSweep(MonitorNextDevice(t0, true));
      } else {
        SleepUntilDue(t0);
      }
    } else {
      VELK_LOG_V(kLogTag, ChannelPrefix() +
                              PassText((std::string(kScCycle) + "3").c_str(), t0, allowElapsed));
      // The mark makes the unforced call below take the unchanged rate for a new one. If no PCS
      // builds a frame the old value returns, so later changes are still compared with the rate
      // last broadcast.
      const float old = last_broadcast_rate_.load();
      last_broadcast_rate_ = -1.0F;
      const bool sent = SendDeviceBroadcastWithin(false, BroadcastTimeoutMs(monitor_interval_ms_));
      if (last_broadcast_rate_ == -1.0F) last_broadcast_rate_ = old;
      // Also reset when no frame was built, so the next attempt comes after another round of
      // sweeps and meter and monitoring get their turn in between.
      monitor_sweeps_ = 0;
      if (!sent) SleepUntilDue(t0);
      VELK_LOG_D(kLogTag, ChannelPrefix() + "cycle bc " + Ms(MonotonicMilliseconds() - t0) + " ms");
    }
  } else if (purchaseDue) {
    PollPurchaseMeter(t0, "6");
  } else if (monitorElapsed > monitor_interval_ms_) {
    VELK_LOG_V(kLogTag, ChannelPrefix() + std::string(kScCycle) + "7 tick:" + Ms(t0) +
                            ", monitor_elapsed:" + Ms(monitorElapsed));
    endSweep(MonitorNextDevice(t0, true));
  } else {
    SleepUntilDue(t0);
  }
  broadcast_ms_at_ = broadcast_ms_;
  if (worker_) worker_->WakeUp();
}

// Each pass serves a broadcast slot, monitors one device or goes to sleep. The slot is tested
// first, so a sweep under way gives way to it.
void RS485ChannelController::StartDeviceCommunicationForOutputControlStep() {
  sleep_interval_ms_ = 0;
  idle_sleep_ = false;
  target_device_.reset();
  const int64_t t0 = MonotonicMilliseconds();
  const int64_t monitorElapsed = t0 - monitor_start_ms_;
  const int64_t bcElapsed = t0 - broadcast_ms_;
  const int interval = broadcast_interval_ms_.load();
  // The test for a positive interval also guards the division below; an interval of 0 means that
  // there are no slots.
  if (has_octl_pcs_ && interval > 0 && bcElapsed > interval) {
    VELK_LOG_V(kLogTag,
               ChannelPrefix() + PassText((std::string(kOcCycle) + " 1").c_str(), t0, interval));
    // Late passes keep the slots on the grid of the first one.
    broadcast_ms_ += static_cast<int64_t>(interval) * ((t0 - broadcast_ms_) / interval);
    // With the slot at 1000, an interval of 10000 and t0 at 32500, three whole intervals are added
    // and the slot becomes 31000; missed slots are not made up. The copy is updated here already,
    // so it is current while the control step and the broadcast run.
    broadcast_ms_at_ = broadcast_ms_;
    const std::shared_ptr<OutputControlRs485DeviceManager> manager =
        LoggingManager::GetInstance()->GetOutputControlDeviceManager();
    if (manager) {
      manager->ProcOutputControl();
      if (OutputControlManager::GetInstance()->IsOutputControllable()) {
        // Forced, so every slot repeats the rate to the PCS even when the step control has not
        // changed it.
        SendDeviceBroadcast(true);
        VELK_LOG_V(kLogTag, ChannelPrefix() + "ana bc " + Ms(MonotonicMilliseconds() - t0) +
                                " ms update snd tick:" + Ms(broadcast_ms_));
      }
    }
  } else if (monitorElapsed <= monitor_interval_ms_) {
    SleepUntilDue(t0);
  } else {
    VELK_LOG_V(kLogTag,
               ChannelPrefix() + PassText((std::string(kOcCycle) + " 2").c_str(), t0, interval));
    // This mode has no separate meter poll, so a purchase meter is monitored in its turn like the
    // rest.
    if (MonitorNextDevice(t0, false)) {
      VELK_LOG_D(kLogTag, ChannelPrefix() +
                              "monitoring dev All Send. upd snd tick:" + Ms(monitor_start_ms_));
      WriteVrmOutputLog();
    }
  }
  broadcast_ms_at_ = broadcast_ms_;
  if (worker_) worker_->WakeUp();
}

// Sets the sleep after a pass with nothing to do. With a retry rate it paces the repeats of a
// failed digital broadcast; without one it sleeps until the earliest due time.
void RS485ChannelController::SleepUntilDue(int64_t t0, float retryRate) {
  idle_sleep_ = true;
  if (!std::isnan(retryRate)) {
    // A different rate starts a new fast phase. If it came at 20000, the passes up to 20999 sleep
    // 10 ms each and those from 21000 on sleep 1000 ms.
    if (retryRate != retry_rate_) {
      retry_rate_ = retryRate;
      retry_since_ms_ = t0;
    }
    sleep_interval_ms_ =
        t0 - retry_since_ms_ < kFastRetryMs ? kIdleSleepMs : static_cast<int>(kIdleSleepMaxMs);
    return;
  }
  int64_t due = t0 + kIdleSleepMaxMs;
  auto consider = [&due](int64_t at) { due = std::min(due, at); };
  const int interval = broadcast_interval_ms_.load();
  const bool broadcastSlots = has_octl_pcs_ && interval > 0;
  // The passes test for more than the interval, so at exactly the interval nothing is due yet and
  // the extra millisecond avoids a useless wake-up. The meter is tested with "at least" and gets
  // none.
  const int64_t monitorAt = monitor_start_ms_ + monitor_interval_ms_ + 1;
  // In analog self-consumption a monitoring that is due waits for the window after the
  // following broadcast; the broadcast's own time covers it.
  const bool analogBlocked = broadcastSlots && monitorAt <= t0 &&
                             active_mode_ != FunctionMode::kOc &&
                             SelfConsumptionControl::GetInstance()->IsAnalogMode();
  // A blocked monitoring time already lies in the past; taking it into account would cut every
  // sleep to 10 ms until the broadcast slot.
  if (!analogBlocked) consider(monitorAt);
  if (has_purchase_meter_) consider(purchase_meter_poll_ms_ + purchase_meter_interval_ms_);
  if (broadcastSlots) consider(broadcast_ms_ + interval + 1);
  sleep_interval_ms_ =
      static_cast<int>(std::clamp<int64_t>(due - t0, kIdleSleepMs, kIdleSleepMaxMs));
}

// ---- Stop frames held by the board ----

void RS485ChannelController::SetupFpga() {
  // The mutex is recursive because ClearFpgaCommand, called from here, locks it again.
  std::lock_guard<std::recursive_mutex> lock(fpga_mutex_);
  if (devices_.empty()) return;
  if (!SelfConsumptionControl::GetInstance()->IsEnabled()) {
    ClearFpgaCommand(true);
    return;
  }
  if (DaemonServices::Get().GetFuncMode() == FunctionMode::kBmc &&
      BatteryModeControl::GetInstance()->GetCurrentMode() != BatteryModeControl::kBatteryModeSca) {
    // Battery mode control in any mode but Sca must not leave a stop frame armed on this channel;
    // the other channels are not touched.
    ClearFpgaCommand(false);
    return;
  }
  if (!channel_state_ || !channel_state_->IsLoggingState()) {
    VELK_LOG_V(kLogTag, ChannelPrefix() + "Not FpgaSetting because it is not in logging state");
    return;
  }
  if (!measurement_valid_time_) {
    ClearFpgaCommand(false);
    return;
  }
  // Null devices are left out so that the comparison and the log text can use each pointer. The
  // stable sort keeps the channel's order among equal slave addresses.
  std::vector<std::shared_ptr<RS485DeviceController>> sorted;
  for (const auto& device : devices_) {
    if (device) sorted.push_back(device);
  }
  std::stable_sort(sorted.begin(), sorted.end(), &RS485ChannelController::CompareSlaveAddress);
  auto named = [](const std::shared_ptr<RS485DeviceController>& device) {
    return "[" + std::to_string(device->GetSlaveAddress()) + ":" + device->GetDeviceName() + "]";
  };
  if (LoggerLog::IsEnabled(kLogLevelV)) {
    std::string text;
    for (const auto& device : devices_) {
      if (device) text += named(device);
    }
    text += "->";
    for (const auto& device : sorted) text += named(device);
    VELK_LOG_V(kLogTag, ChannelPrefix() + "address sort result:" + text);
  }
  for (const auto& device : sorted) {
    const bool stored = SetupFpgaCommand(device);
    VELK_LOG_V(kLogTag, ChannelPrefix() + "FPGA set device:" + named(device));
    // One stored frame is enough, as it is a broadcast to the whole port; the loop goes on only
    // past devices that could not supply one.
    if (stored) break;
  }
}

// True only when the board has accepted the frame. Each refusal returns false, which makes
// SetupFpga try the next device.
bool RS485ChannelController::SetupFpgaCommand(
    const std::shared_ptr<RS485DeviceController>& device) {
  if (!device) return false;
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  if (!selfConsumption->IsEnabled()) {
    VELK_LOG_V(kLogTag, ChannelPrefix() + "SCCTL disable no SetupStopCommand");
    return false;
  }
  if (!device->IsPCSDevice()) {
    VELK_LOG_V(kLogTag, ChannelPrefix() + "Dev not PCS no SetupStopCommand");
    return false;
  }
  if (!device->HasOControlSequence()) return false;
  // In UPR state 1 the sequence check above is enough. In the other states the device must also
  // have emergency stop mode 0 and know both the "stop" and the "Restart" operation.
  if (selfConsumption->GetUprState() != 1) {
    if (device->GetEmergencyStopMode() != 0) return false;
    if (!device->HasModeOperation("stop") || !device->HasModeOperation("Restart")) return false;
  }
  const std::shared_ptr<ByteDataHolder> frame = device->PutOStreamFpga();
  // The board sends the frame to every slave of the port: only a broadcast frame may be held.
  if (!frame || frame->size_ <= kLengthBytes + 1 || frame->data_[kLengthBytes] != 0) return false;
  // The board gets the frame without its leading length: a holder of 10 bytes gives 8 bytes
  // starting at offset 2. The size test above guarantees at least two bytes here.
  const uint8_t* data = frame->data_ + kLengthBytes;
  const int length = static_cast<int>(frame->size_ - kLengthBytes);
  const int port = device->GetChannelNumber();
  bool stored = false;
  if (selfConsumption->IsDigitalMode()) {
    stored = CtifWrapper::GetInstance()->SetFpgaCommand(port, data, length);
  } else if (selfConsumption->IsAnalogMode()) {
    // Stays empty when there is no analog control object, which is different from passing a
    // threshold of 0.
    std::optional<int32_t> uprValue;
    if (const auto analog = selfConsumption->GetAnalogControl()) {
      uprValue = analog->GetUprAnalogThreshold();
    }
    stored = AngifWrapper::GetInstance()->SetFpgaCommand(port, data, length, uprValue);
  }
  if (!stored) {
    LoggerLog::E(kLogTag, ChannelPrefix() + "SetFpgaCommand NG.");
    return false;
  }
  VELK_LOG_V(kLogTag, ChannelPrefix() + "SetupFpgaCommand Success");
  return true;
}

// With all set, the frames of every port go; otherwise only this channel's, on the board that the
// present mode uses. A channel that is not in logging state clears nothing in either case.
void RS485ChannelController::ClearFpgaCommand(bool all) {
  std::lock_guard<std::recursive_mutex> lock(fpga_mutex_);
  if (!channel_state_ || !channel_state_->IsLoggingState()) {
    VELK_LOG_V(kLogTag, ChannelPrefix() + "Not FpgaSetting because it is not in logging state");
    return;
  }
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  if (all) {
    // Both boards are cleared without asking for the mode, so frames stored under either mode are
    // gone.
    CtifWrapper::GetInstance()->ClearFpgaCommand();
    AngifWrapper::GetInstance()->ClearFpgaCommand();
  } else if (selfConsumption->IsDigitalMode()) {
    // Only this channel's own frames: the other channels keep their protection.
    CtifWrapper::GetInstance()->ClearFpgaCommand(GetChannelNumber());
  } else if (selfConsumption->IsAnalogMode()) {
    AngifWrapper::GetInstance()->ClearFpgaCommand(GetChannelNumber());
  }
  VELK_LOG_V(kLogTag, ChannelPrefix() + "ClearFpgaCommand");
}

}  // namespace velk
