// The channel control modes of RS485ChannelController: the control set-up of each function mode,
// the three 100 ms ticks of the timer modes, the one-device exchange and the waiting put, and the
// control request queues that the controls fill through LoggingManager.

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/Channel.h"
#include "core/LoggerLog.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/ChannelWorker.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

namespace {

// Broadcast interval when neither analog control nor step control supplies one.
constexpr int kDefaultBroadcastIntervalMs = 10000;
// A one-device exchange ends within the daemon link's send and receive time-outs.
constexpr int kOneDeviceWaitMs = (2 * RS485AccessRequest::kTimeoutSeconds + 2) * 1000;
using Queue = ControlRequestQueues::Queue;
constexpr const char* kOpLimitOn = ControlRequestQueues::kOpLimitOn;
constexpr const char* kOpLimitOnBat = ControlRequestQueues::kOpLimitOnBat;
constexpr const char* kOpStop = ControlRequestQueues::kOpStop;
constexpr const char* kOpRestart = ControlRequestQueues::kOpRestart;

// When a tick does the fluctuation-suppression part: the fixed-cycle meter reading, the meters'
// transmission period and the stop-state file of the monitoring sweep.
enum class OfsPart { kAlways, kNever, kInBatteryModeOfs };

// One mode's 100 ms tick: which queue is served first, then which next, before monitoring.
struct TickPlan {
  int mode;
  // Only names the tick in the monitoring log line; it has no effect on the control.
  const char* procedure;
  // The monitoring line names the step ("... 4 cnt:") as fluctuation suppression does.
  bool ofsForm;
  OfsPart ofsPart;
  Queue order[ControlRequestQueues::kQueueCount];
  // Number of places in order that are in use. The places after it are zero-filled and must not be
  // read as queues to serve.
  size_t queues;
};

// The first row also serves any other mode the timer runs in (fluctuation suppression beside
// output control).
const TickPlan kTickPlans[] = {
    {FunctionMode::kOfs,
     "StartDeviceCommunicationForOutputFluctuationSuppressionControlBroadcast",
     true,
     OfsPart::kAlways,
     {ControlRequestQueues::kPvPcs, ControlRequestQueues::kOfsBattery},
     2},
    {FunctionMode::kFcr,
     "StartDeviceCommunicationForFcr",
     false,
     OfsPart::kNever,
     {ControlRequestQueues::kFcrBattery, ControlRequestQueues::kDeviceControl},
     2},
    {FunctionMode::kBmc,
     "StartDeviceCommunicationForBmc",
     false,
     OfsPart::kInBatteryModeOfs,
     {ControlRequestQueues::kPvPcs, ControlRequestQueues::kOfsBattery,
      ControlRequestQueues::kFcrBattery, ControlRequestQueues::kPcs,
      ControlRequestQueues::kDeviceControl},
     5},
};

// Looks for the exact mode value, not for single bits; a mode without a row of its own gets the
// fluctuation-suppression plan.
const TickPlan& TickPlanFor(int mode) {
  for (const TickPlan& plan : kTickPlans) {
    if (plan.mode == mode) return plan;
  }
  return kTickPlans[0];
}

std::string Fixed(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string ValuesText(const std::vector<double>& values) {
  std::string text;
  for (double value : values) text += Fixed(value) + ",";
  return text;
}

// One operation for every device of a rate list, at that device's rate.
template <class Table, class Rates>
Table RatesTable(const Rates& rates, const char* operation) {
  Table table;
  for (const auto& [key, rate] : rates) table[key] = {operation, rate};
  return table;
}

// A named setting for every key, taking the value at the key's place (0 where values run short).
template <class Table>
Table SettingTable(const std::vector<std::string>& keys, const std::string& name,
                   const std::vector<double>& values) {
  Table table;
  for (size_t i = 0; i < keys.size(); ++i) {
    // A key listed twice keeps the value of its last place, and values beyond the number of keys
    // are ignored.
    table[keys[i]] = {name, i < values.size() ? values[i] : 0.0};
  }
  return table;
}

}  // namespace

// ---- Set-up ----

void RS485ChannelController::SetupCommunicationType() {
  // Decides whether the channel talks to one device at a time or to all in one exchange. The kSc
  // bit is tested first, so a mode with both bits follows the self-consumption rule. In these two
  // families only a serial channel can become one-device; the timer modes are one-device on any
  // type.
  bool oneDevice = false;
  const int mode = active_mode_.load();
  const int type = GetCommunicationType();
  if ((mode & FunctionMode::kSc) != 0) {
    if (type == DeviceComProcessAccessData::kTypeSerial) {
      oneDevice = SelfConsumptionControl::GetInstance()->GetUprBehavior() != 0;
    }
  } else if ((mode & FunctionMode::kOc) != 0) {
    if (type == DeviceComProcessAccessData::kTypeSerial) {
      oneDevice = OutputControlManager::GetInstance()->IsStepControl();
    }
  } else if (IsTimerMode(mode)) {
    oneDevice = true;
  }
  // SetupBroadcastSettings reads this flag, so SetupControlMode has to call this method before it.
  // The devices get the same value, which keeps them in step with the channel.
  one_device_com_ = oneDevice;
  VELK_LOG_V(kLogTag, ChannelPrefix() + ("active mode:" +
                                         FunctionMode::ToString(static_cast<unsigned int>(mode)) +
                                         " com type:" + (oneDevice ? "1dev" : "ch")));
  for (auto& device : devices_) {
    if (device) device->SetOneDeviceMode(oneDevice);
  }
}

// Brings the channel into its present mode: communication type first, then every counter and time
// back to its start, then the mode's own settings. The general reset is needed because the set-ups
// do not write every field; SetupFcrSettings, for example, leaves stop_state_seen_ and
// purchase_meter_interval_ms_ alone.
void RS485ChannelController::SetupControlMode(bool classify) {
  SetupCommunicationType();
  monitor_device_no_ = 0;
  monitor_interval_ms_ = 0;
  broadcast_interval_ms_ = 0;
  purchase_meter_interval_ms_ = 0;
  monitor_start_ms_ = 0;
  purchase_meter_poll_ms_ = 0;
  broadcast_ms_ = 0;
  tick_count_ = 0;
  cycle_ticks_ = 0;
  monitor_ticks_ = 0;
  meter_cycle_start_tick_ = 0;
  monitor_start_tick_ = 0;
  monitor_sweeps_ = 0;
  prohibited_time_ = 0;
  meter_index_ = 0;
  meter_cycle_done_ = false;
  stop_state_seen_ = false;
  drop_when_busy_ = false;
  check_all_replies_ = false;
  sleep_interval_ms_ = 0;
  // The mark for "no rate broadcast yet": the next rate compares as changed and is sent.
  last_broadcast_rate_ = -1.0F;
  // Compares the whole mode value. Only fluctuation suppression passes classify on; a mode without
  // a case gets the settings of the worker-driven cycles.
  switch (active_mode_.load()) {
    case FunctionMode::kOfs:
      SetupOfsSettings(classify);
      break;
    case FunctionMode::kFcr:
      SetupFcrSettings();
      break;
    case FunctionMode::kBmc:
      SetupBmcSettings();
      break;
    default:
      SetupBroadcastSettings();
      break;
  }
}

// Prepares the worker-driven cycles, which measure in milliseconds; the timer modes below count
// ticks of 100 ms.
void RS485ChannelController::SetupBroadcastSettings() {
  target_device_.reset();
  monitor_device_no_ = 1;
  last_broadcast_rate_ = -1.0F;
  // A channel that talks to all devices at once needs no intervals here. A broadcast interval of 0
  // also tells the step pass and SleepUntilDue that there are no slots.
  if (!one_device_com_) {
    monitor_interval_ms_ = 0;
    broadcast_interval_ms_ = 0;
    purchase_meter_interval_ms_ = 0;
    monitor_start_ms_ = purchase_meter_poll_ms_ = broadcast_ms_ = 0;
    monitor_sweeps_ = 0;
    prohibited_time_ = 0;
    return;
  }
  const int reception = channel_info_ ? channel_info_->GetReceptionInterval() : 0;
  const int64_t now = MonotonicMilliseconds();
  monitor_interval_ms_ = reception;
  // All three times start now, so the first sweep, meter poll and broadcast slot come one interval
  // after the set-up and not at once.
  monitor_start_ms_ = purchase_meter_poll_ms_ = broadcast_ms_ = now;
  broadcast_ms_at_ = now;
  drop_when_busy_ = false;
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  const auto analogControl = selfConsumption->GetAnalogControl();
  const bool analog = analogControl != nullptr;
  if (analog) {
    broadcast_interval_ms_ = analogControl->GetBroadcastIntervalMs();
  } else if (OutputControlManager::GetInstance()->IsStepControl()) {
    // The setting is multiplied by 1000 to give milliseconds: 30 becomes 30000.
    broadcast_interval_ms_ =
        LoggerSettingXmlManager::GetInstance()->GetStepControlSendInterval() * 1000;
    // Step control takes its next step from the last rate, so it has to start from 100; the mark
    // -1.0 would be rounded to 0.
    last_broadcast_rate_ = 100.0F;
  } else {
    broadcast_interval_ms_ = kDefaultBroadcastIntervalMs;
  }
  purchase_meter_interval_ms_ = selfConsumption->GetPurchaseMeterIntervalMs(reception);
  monitor_sweeps_ = 0;
  // Kept in milliseconds here, while SetupOfsSettings stores ticks in the same field. Without
  // analog control it is 0, as only the analog cycle has a monitoring window.
  prohibited_time_ = analog ? LoggerSettingXmlManager::GetInstance()
                                  ->GetSelfConsumptionAnalogMonitoringSendProhibitedTime()
                            : 0;
  VELK_LOG_D(kLogTag, "prohibited_time_:" + std::to_string(prohibited_time_) + " ms");
}

// Sets the tick counts of the fluctuation-suppression mode and, if classify is set, sorts the
// devices anew. SetupBmcSettings uses it for the timing alone.
void RS485ChannelController::SetupOfsSettings(bool classify) {
  const int reception = channel_info_ ? channel_info_->GetReceptionInterval() : 0;
  tick_count_ = 0;
  monitor_device_no_ = 1;
  monitor_interval_ms_ = reception;
  // Whole ticks only: 60000 ms give 600 ticks, and an interval below 100 ms gives 0, which makes
  // monitoring due on every tick with nothing more urgent.
  monitor_ticks_ = reception / 100;
  monitor_start_tick_ = 0;
  meter_cycle_start_tick_ = 0;
  drop_when_busy_ = false;
  OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
  broadcast_interval_ms_ = ofs->GetCalculateIntervalMs();
  // A cycle shorter than a tick would read the meters on every tick and starve the rest.
  cycle_ticks_ = std::max(1, broadcast_interval_ms_.load() / 100);
  purchase_meter_interval_ms_ = 0;
  monitor_sweeps_ = 0;
  // Converted to ticks because ControlTick compares it with tick counts; 250 ms become 2 and the
  // remainder is dropped.
  prohibited_time_ = ofs->GetMonitoringSendProhibitedTime() / 100;
  target_device_.reset();
  meter_index_ = 0;
  stop_state_seen_ = false;
  // Without classify the meters and battery lists found earlier stay in force.
  if (!classify) return;
  {
    std::lock_guard<std::mutex> lock(battery_list_mutex_);
    // Emptied first because ClassifyOfsDevices stores the new list only at its end; until then the
    // request methods see no batteries and refuse.
    ofs_batteries_.clear();
  }
  ClassifyOfsDevices();
}

// Sorts the devices by their type text into the two meters of the fixed cycle, the PV-PCS flag and
// the battery list. The flags open the matching request methods: without has_pv_pcs_, for example,
// no PV-PCS request is queued.
void RS485ChannelController::ClassifyOfsDevices() {
  fixed_cycle_meters_.clear();
  has_ofs_meters_ = false;
  has_pv_pcs_ = false;
  int meters = 0;
  std::shared_ptr<RS485DeviceController> irr;
  std::shared_ptr<RS485DeviceController> co;
  std::vector<std::string> batteries;
  for (auto& device : devices_) {
    if (!device) continue;
    const std::string type = device->GetOutputFluctuationSuppressionType();
    if (type == "Irr-Meter" || type == "CO-Meter") {
      // Counts every meter of either type, also those beyond the first that irr and co keep, so
      // that a surplus can be noticed below.
      ++meters;
      if (type == "Irr-Meter" && !irr) irr = device;
      if (type == "CO-Meter" && !co) co = device;
    } else if (type == "PV-PCS") {
      has_pv_pcs_ = true;
    } else if (type == "Battery") {
      batteries.push_back(device->GetDeviceKey());
    }
  }
  if (!batteries.empty()) {
    for (auto& device : devices_) {
      // Once the channel has a battery, every device is asked for limits, not just those of type
      // "Battery"; those that report none are left out.
      int32_t low = 0;
      int32_t high = 0;
      int32_t third = 0;
      if (device && device->GetLimitBatInfo(&low, &high, &third)) {
        OutputFluctuationSuppressionControl::GetInstance()->SetBatteryMinMax(device->GetDeviceKey(),
                                                                             low, high, third);
      }
    }
  }
  // The fixed cycle needs exactly one meter of each type. Two Irr-Meters leave co empty and a
  // third meter makes the count 3; in both cases no fixed cycle runs. The order here is the
  // reading order: Irr-Meter, then CO-Meter.
  if (meters == 2 && irr && co) {
    fixed_cycle_meters_ = {irr, co};
    has_ofs_meters_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(battery_list_mutex_);
    // The list is built without the lock and stored in one step, so a reader sees the old or the
    // new list but no half-filled one.
    ofs_batteries_ = batteries;
  }
  if (!fixed_cycle_meters_.empty() || has_pv_pcs_ || !batteries.empty()) {
    char text[96];
    std::snprintf(text, sizeof text, "OFS Device Meter:%d, PV-PCS:%d, Battery:%d",
                  has_ofs_meters_ ? 1 : 0, has_pv_pcs_ ? 1 : 0, batteries.empty() ? 0 : 1);
    VELK_LOG_D(kLogTag, ChannelPrefix() + text);
  }
}

// Finds the batteries for frequency control and hands their limits to the controls. With
// forBatteryMode the battery mode control and its list get the same batteries as well.
void RS485ChannelController::CollectFcrBatteries(bool forBatteryMode) {
  std::vector<std::string> batteries;
  for (auto& device : devices_) {
    if (!device) continue;
    // Kind "2" or "5" is enough by itself, while "6" and "7" count only together: a device with
    // "6" alone is no battery here.
    const bool battery =
        device->DetectConnectedDevices("2") || device->DetectConnectedDevices("5") ||
        (device->DetectConnectedDevices("6") && device->DetectConnectedDevices("7"));
    int32_t low = 0;
    int32_t high = 0;
    int32_t third = 0;
    // A battery that reports no limits is left out altogether, since the controls are given each
    // battery with its limits.
    if (!battery || !device->GetLimitBatInfo(&low, &high, &third)) continue;
    const std::string key = device->GetDeviceKey();
    batteries.push_back(key);
    FrequencyContainmentReserveControl::GetInstance()->SetBatteryDevice(key, low, high, third);
    if (forBatteryMode) BatteryModeControl::GetInstance()->SetBatteryDevice(key, low, high, third);
  }
  {
    std::lock_guard<std::mutex> lock(battery_list_mutex_);
    fcr_batteries_ = batteries;
    if (forBatteryMode) bmc_batteries_ = batteries;
  }
  if (!batteries.empty())
    VELK_LOG_D(kLogTag,
               ChannelPrefix() + (forBatteryMode ? "Device Battery:1" : "FCR Device Battery:1"));
}

// The frequency mode has the timing of the other timer modes but no meter cycle, so its cycle is
// simply the reception interval.
void RS485ChannelController::SetupFcrSettings() {
  const int reception = channel_info_ ? channel_info_->GetReceptionInterval() : 0;
  tick_count_ = 0;
  monitor_device_no_ = 1;
  monitor_interval_ms_ = reception;
  monitor_ticks_ = reception / 100;
  monitor_start_tick_ = 0;
  meter_cycle_start_tick_ = 0;
  drop_when_busy_ = false;
  broadcast_interval_ms_ = reception;
  cycle_ticks_ = std::max(1, reception / 100);
  prohibited_time_ = 0;
  // Meters left from an earlier mode are dropped, and the lists are emptied so that batteries of
  // another mode take no requests.
  fixed_cycle_meters_.clear();
  has_ofs_meters_ = false;
  {
    std::lock_guard<std::mutex> lock(battery_list_mutex_);
    ofs_batteries_.clear();
    fcr_batteries_.clear();
  }
  CollectFcrBatteries(false);
}

// Battery mode can act as several of the other modes, so it combines the fluctuation-suppression
// timing and devices with the frequency batteries and the PCS search.
void RS485ChannelController::SetupBmcSettings() {
  // False because this method clears the lists itself, all three under one lock, and classifies
  // right after.
  SetupOfsSettings(false);
  {
    std::lock_guard<std::mutex> lock(battery_list_mutex_);
    ofs_batteries_.clear();
    fcr_batteries_.clear();
    bmc_batteries_.clear();
  }
  fixed_cycle_meters_.clear();
  ClassifyOfsDevices();
  CollectFcrBatteries(true);
  // The PCS requests of this mode are refused unless this flag is set. One PCS with an
  // output-control sequence is enough, so the search stops at the first.
  has_octl_pcs_ = false;
  for (auto& device : devices_) {
    if (device && device->HasOControlSequence() && device->IsPCSDevice()) {
      VELK_LOG_D(kLogTag, ChannelPrefix() + "has OCtl PCS");
      has_octl_pcs_ = true;
      break;
    }
  }
}

// Returns a copy made under the lock, as do the two getters below, so a caller can go through it
// while a set-up replaces the list.
std::vector<std::string> RS485ChannelController::GetOfsBatteries() const {
  std::lock_guard<std::mutex> lock(battery_list_mutex_);
  return ofs_batteries_;
}

std::vector<std::string> RS485ChannelController::GetFcrBatteries() const {
  std::lock_guard<std::mutex> lock(battery_list_mutex_);
  return fcr_batteries_;
}

std::vector<std::string> RS485ChannelController::GetBmcBatteries() const {
  std::lock_guard<std::mutex> lock(battery_list_mutex_);
  return bmc_batteries_;
}

// ---- Ticks of the timer modes ----

void RS485ChannelController::FixedCycleReading(bool batteryMode) {
  // Reads one meter per tick. With a cycle of 10 ticks begun at 0, the Irr-Meter is read at count
  // 10 and the CO-Meter at 11; then the cycle start becomes 10.
  if (fixed_cycle_meters_.empty()) return;
  // A set-up may have changed the list since the last reading, so the index is checked before use.
  if (meter_index_ < 0 || meter_index_ >= static_cast<int>(fixed_cycle_meters_.size())) {
    meter_index_ = 0;
  }
  const std::shared_ptr<RS485DeviceController> meter = fixed_cycle_meters_[meter_index_];
  const std::string type = meter->GetOutputFluctuationSuppressionType();
  VELK_LOG_V(kLogTag, ChannelPrefix() + "fixed cycle " + type);
  const bool co = type == "CO-Meter";
  // Battery mode is told of the start and end for both meter types; plain fluctuation suppression
  // counts and evaluates only the CO-Meter.
  if (batteryMode) {
    BatteryModeControl::GetInstance()->NotifySendStart(type);
  } else if (co) {
    OutputFluctuationSuppressionControl::GetInstance()->CountCoMeterRequest();
  }
  // The result is not looked at: the notice below and the move to the next meter follow even if
  // this one gave no answer, so one silent meter cannot hold up the cycle.
  SendOneDevice(meter, std::string());
  if (batteryMode) {
    BatteryModeControl::GetInstance()->NotifySendComplete(type);
  } else if (co) {
    OutputFluctuationSuppressionControl::GetInstance()->UpdateCombinedPowerDbIfDue();
  }
  if (++meter_index_ >= static_cast<int>(fixed_cycle_meters_.size())) {
    // Advanced by the cycle length, not set to the present tick, so the time spent on the readings
    // does not push later cycles back: the next starts at 20, not 21.
    meter_cycle_start_tick_ += cycle_ticks_;
    meter_index_ = 0;
    meter_cycle_done_ = true;
  }
}

// Monitors one device of the sweep per call. The first step of a sweep also looks at the
// stop-state file if the mode takes part in that; the counts and limits passed in are only logged.
void RS485ChannelController::MonitoringStep(const char* procedure, bool ofsForm,
                                            bool checkStopState, bool skipMeters, int monitorCnt,
                                            int bcElapsed, int min, int max) {
  if (LoggerLog::IsEnabled(kLogLevelV)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  ofsForm ? "%s 4 cnt:%d, monitor_cnt:%d, bc_elapsed:%d, min:%d, max:%d"
                          : "%s cnt:%d, monitor_cnt:%d, bc_elapsed:%d, min:%d, max:%d",
                  procedure, tick_count_, monitorCnt, bcElapsed, min, max);
    VELK_LOG_V(kLogTag, ChannelPrefix() + text);
  }
  if (monitor_device_no_ == 1 && checkStopState) {
    OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
    // A file made and deleted between two looks of this sweep is a recovery all the same. Asked
    // before the file is looked at, so a stop made in between is not taken for a deletion.
    const bool made = ofs->IsStopStateFileMade();
    const bool exists = ofs->IsStopStateFileExist();
    // Recovery is requested when the file has gone, not while it is there. Seen in the last sweep
    // and missing now gives one request; the next sweep finds stop_state_seen_ false and stays
    // quiet.
    if ((stop_state_seen_ || made) && !exists) ofs->RecoverRequestPvpcsBattery();
    stop_state_seen_ = exists;
  }
  const int count = static_cast<int>(devices_.size());
  if (monitor_device_no_ >= 1 && monitor_device_no_ <= count) {
    target_device_ = devices_[monitor_device_no_ - 1];
    // These meters are already read in the fixed cycle. Their turn in the sweep still uses up a
    // tick, but no exchange.
    const bool meter =
        skipMeters && std::find(fixed_cycle_meters_.begin(), fixed_cycle_meters_.end(),
                                target_device_) != fixed_cycle_meters_.end();
    if (target_device_ && !meter) {
      try {
        SendOneDevice(target_device_, std::string());
      } catch (const Poco::Exception& e) {
        LoggerLog::F(kLogTag, ChannelPrefix() + "StartDeviceCommunicationForBroadcast Exception." +
                                  e.displayText());
      } catch (const std::exception& e) {
        LoggerLog::F(kLogTag, ChannelPrefix() +
                                  std::string("StartDeviceCommunicationForBroadcast Exception.") +
                                  e.what());
      }
    }
  }
  target_device_.reset();
  ++monitor_device_no_;
  if (monitor_device_no_ > count) {
    monitor_device_no_ = 1;
    // Only the end of a sweep moves the start tick. Until then monitoring stays due, so the
    // remaining devices follow on the next free ticks, and the next sweep counts its interval from
    // the last device.
    monitor_start_tick_ = tick_count_;
    VELK_LOG_D(kLogTag, ChannelPrefix() + "monitoring dev All Send");
    WriteVrmOutputLog();
  }
}

// True only for modes with a row of their own in the plans; the modes that TickPlanFor serves with
// its first row do not count.
bool RS485ChannelController::IsTimerMode(int mode) {
  for (const TickPlan& plan : kTickPlans) {
    if (plan.mode == mode) return true;
  }
  return false;
}

// The shared body of the three ticks. Each call does one job at most: a due meter reading comes
// first, then the first queue in the plan's order that holds a request, then one step of
// monitoring.
void RS485ChannelController::ControlTick(int funcMode) {
  const TickPlan& plan = TickPlanFor(funcMode);
  const int bcElapsed = tick_count_ - meter_cycle_start_tick_;
  const int monitorCnt = tick_count_ - monitor_start_tick_;
  const int min = prohibited_time_;
  // Monitoring is allowed strictly between min and max. A cycle of 10 ticks with a prohibited time
  // of 2 gives 2 and 8, so ticks 3 to 7 after the cycle start are open; a prohibited time of half
  // the cycle or more leaves none.
  const int max = cycle_ticks_ - prohibited_time_;
  target_device_.reset();
  if (!running_) return;
  // Only picks the queue; kQueueCount means that none of them holds a request. If a meter is due,
  // the request waits for a later tick.
  const Queue queued = requests_.FirstQueued(plan.order, plan.queues);
  const bool ofsPart =
      plan.ofsPart == OfsPart::kAlways ||
      (plan.ofsPart == OfsPart::kInBatteryModeOfs &&
       BatteryModeControl::GetInstance()->GetCurrentMode() == BatteryModeControl::kBatteryModeOfs);
  // Both are needed: the channel has its pair of meters, and the mode currently does the
  // fluctuation-suppression part.
  const bool meters = has_ofs_meters_ && ofsPart;
  if (meters && bcElapsed >= cycle_ticks_) {
    FixedCycleReading(plan.mode == FunctionMode::kBmc);
  } else if (queued != ControlRequestQueues::kQueueCount) {
    SendQueued(queued);
  } else if (monitorCnt >= monitor_ticks_) {
    // The window protects the meter readings, so it applies only when this tick's mode reads
    // meters. Outside it the tick passes and the sweep resumes at the same device.
    if (meters && !(min < bcElapsed && bcElapsed < max)) {
      VELK_LOG_V(kLogTag, ChannelPrefix() + "monitor no transmission period.");
    } else {
      // ofsPart goes in twice: once to look at the stop-state file and once to skip the meters
      // that the fixed cycle reads.
      MonitoringStep(plan.procedure, plan.ofsForm, ofsPart, ofsPart, monitorCnt, bcElapsed, min,
                     max);
    }
  }
  if (worker_) worker_->WakeUp();
}

void RS485ChannelController::SendQueued(int queue) {
  // A switch, not a table of member pointers: GCC's bounds check misreads an index into such a
  // table at -O1.
  switch (queue) {
    case ControlRequestQueues::kPvPcs:
      PvPcsSendRequest();
      break;
    case ControlRequestQueues::kOfsBattery:
      BatterySendRequest();
      break;
    case ControlRequestQueues::kFcrBattery:
      FcrBatterySendRequest();
      break;
    case ControlRequestQueues::kPcs:
      PcsSendRequest();
      break;
    case ControlRequestQueues::kDeviceControl:
      DeviceControlSendRequest();
      // A device-control exchange reads values the VRM output log may want at once.
      WriteVrmOutputLog();
      break;
    default:
      break;
  }
}

void RS485ChannelController::
    StartDeviceCommunicationForOutputFluctuationSuppressionControlBroadcast() {
  ControlTick(FunctionMode::kOfs);
}

void RS485ChannelController::StartDeviceCommunicationForFcr() { ControlTick(FunctionMode::kFcr); }

void RS485ChannelController::StartDeviceCommunicationForBmc() { ControlTick(FunctionMode::kBmc); }

// ---- Exchanges ----

uint8_t* RS485ChannelController::PlaceDevice(const std::shared_ptr<RS485DeviceController>& device) {
  // Gives the place in the block where the caller builds this device's frame, after filling in
  // what the exchange needs to reach it. Null means that no frame may be built, and the callers
  // pass over the device.
  if (!device || !access_data_ || !channel_info_) return nullptr;
  const int address = device->GetAddress();
  // Entries are numbered from 1 to kAddressCount; an address outside would have no entry of its
  // own.
  if (address < 1 || address > DeviceComProcessAccessData::kAddressCount) {
    LoggerLog::E(kLogTag,
                 ChannelPrefix() + "address out of range:" + std::to_string(address) + " no send");
    return nullptr;
  }
  // A serial channel needs the port parameters of the address, the other types the device's own
  // record.
  if (access_data_->GetType() == DeviceComProcessAccessData::kTypeSerial) {
    if (uint8_t* record = access_data_->GetPortRecord(address)) device->GetPortParams(record);
  } else {
    FillDeviceRecordAgain(device);
  }
  return access_data_->GetEntry(address);
}

// Called after a frame has been built, so that a TCP record reflects the device as it stands after
// the build. On other channel types it does nothing.
void RS485ChannelController::FillDeviceRecordAgain(
    const std::shared_ptr<RS485DeviceController>& device) {
  if (!device || !access_data_ || access_data_->GetType() != DeviceComProcessAccessData::kTypeTcp) {
    return;
  }
  if (uint8_t* record = access_data_->GetDeviceRecord(device->GetAddress())) {
    device->GetDeviceRecord(record);
  }
}

// Queues the block as one request and blocks until its reply sets the promise or the time is up.
// The status is 0 for success; a missing block and a time-out both give 1. The callers hold
// exchange_mutex_, so there is one waiting exchange at a time and the reply fields belong to it
// alone.
int RS485ChannelController::RunWaitingExchange(
    const char* sender, const std::shared_ptr<DeviceComProcessAccessData>& block, int timeoutMs,
    const std::map<int, int>& operationIds, const std::shared_ptr<RS485DeviceController>& target,
    const std::set<int>& addressed, bool logTimeout) {
  if (!block) return 1;
  Poco::AutoPtr<RS485AccessRequest> request(new RS485AccessRequest(this));
  request->SetData(block->GetData(), block->GetSize());
  request->SetCallbackOwner(block);
  request->SetOperationIdMap(operationIds);
  std::future<int> future;
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    // Number 0 is kept for "no exchange waiting", as reply_request_no_ shows after the wait, so a
    // counter that comes round to 0 moves on to 1.
    if (++request_no_ == 0) ++request_no_;
    request->SetRequestNumber(request_no_);
    // Promise, number and target are in place before the request is queued; otherwise a quick
    // reply could arrive with nothing to match it.
    reply_promise_ = std::make_shared<std::promise<int>>();
    future = reply_promise_->get_future();
    reply_request_no_ = request_no_;
    reply_target_ = target;
    reply_addressed_ = addressed;
  }
  int status = 1;
  // duplicate() adds a reference for the queue. The local pointer keeps its own, so the request
  // can still be marked after a time-out.
  EnqueueRequest(request.duplicate());
  // A wait of at least 1 ms, also for a zero or negative time-out.
  if (future.wait_for(std::chrono::milliseconds(std::max(timeoutMs, 1))) ==
      std::future_status::ready) {
    status = future.get();
  } else {
    if (logTimeout) LoggerLog::E(kLogTag, ChannelPrefix() + std::string(sender) + " bc timeout");
    request->SetNoReply();
  }
  {
    // analysis_mutex_ is taken before request_mutex_, so a reply analysis that holds it can finish
    // before the target and the address set are cleared. Keep this order.
    std::lock_guard<std::mutex> analysis(analysis_mutex_);
    std::lock_guard<std::mutex> lock(request_mutex_);
    reply_promise_.reset();
    reply_request_no_ = 0;
    reply_target_.reset();
    reply_addressed_.clear();
  }
  return status;
}

// Releases the waiting thread at once with the failure status 1. The promise is dropped under the
// same lock because setting a value twice would throw.
void RS485ChannelController::AbandonWaitingExchange() {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (reply_promise_) {
    reply_promise_->set_value(1);
    reply_promise_.reset();
  }
}

// Exchanges one frame with one device and returns 0 on success, 1 if nothing was sent or no reply
// came. An empty operation name polls the device's own operation; a name sends that operation
// addressed to the device.
int RS485ChannelController::SendOneDevice(const std::shared_ptr<RS485DeviceController>& device,
                                          const std::string& operationName) {
  int result = 1;
  if (!device || !access_data_ || !worker_channel_) return result;
  std::lock_guard<std::mutex> exchange(exchange_mutex_);
  try {
    if (!device->IsAccessDevice()) {
      LoggerLog::E(kLogTag, ChannelPrefix() + "SendOneDevice GetIsDeviceAccess no send");
      return result;
    }
    // Gives up the turn instead of queueing behind a pending request, where the wait would include
    // the other request's time.
    if (worker_channel_->HasPendingRequest()) {
      VELK_LOG_D(kLogTag, "worker_channel busy no req");
      return result;
    }
    // A monitoring exchange takes no flags from a put before it.
    drop_when_busy_ = false;
    check_all_replies_ = false;
    const auto block = PrepareBlock([&] {
      uint8_t* entry = PlaceDevice(device);
      if (entry == nullptr) return false;
      if (operationName.empty()) {
        device->PutOStream(entry);
      } else {
        device->PutOStreamForModeBroadcast(entry, operationName, false);
      }
      FillDeviceRecordAgain(device);
      // Nothing to send (access refused, no frame): no exchange is spent on an empty block.
      return entry[0] != 0;
    });
    if (!block) return result;
    const int address = device->GetAddress();
    // A poll of the device's own operation is one request of its error rate.
    if (operationName.empty()) device->GetCommunicationErrorRate()->CountRequest();
    const int64_t start = MonotonicMilliseconds();
    VELK_LOG_V(kLogTag, ChannelPrefix() + "send request:" + device->GetDeviceSettingFile());
    // The device is the reply target and no address set is given. Time-outs are not logged inside,
    // because the duration is checked below.
    result = RunWaitingExchange("SendOneDevice", block, kOneDeviceWaitMs,
                                {{address, device->GetLastOperationId()}}, device, {}, false);
    const int64_t now = MonotonicMilliseconds();
    // Reports an exchange that outlasted the monitoring interval, for example 1200 ms at an
    // interval of 1000. It changes neither the result nor the sweep, and an interval of 0 turns
    // the check off.
    if (monitor_interval_ms_ > 0 && now - start > monitor_interval_ms_) {
      LoggerLog::E(kLogTag, ChannelPrefix() + "SendOneDevice monitoring timeout (" +
                                std::to_string(now) + "-" + std::to_string(start) + ") > " +
                                std::to_string(monitor_interval_ms_));
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::F(kLogTag, ChannelPrefix() +
                              "XXXXX StartDeviceCommunicationForBroadcast Exception." +
                              e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::F(kLogTag, ChannelPrefix() +
                              std::string("XXXXX StartDeviceCommunicationForBroadcast Exception.") +
                              e.what());
  }
  return result;
}

// Puts the same block up to the given number of times and stops at the first success. True also
// covers "nothing to send", so a caller undoes its changes only after a real failure. The worst
// case lasts attempts times time-out, for example 3 times 500 ms.
bool RS485ChannelController::WaitingPut(const char* sender,
                                        const std::shared_ptr<DeviceComProcessAccessData>& block,
                                        int attempts, int timeoutMs,
                                        const std::map<int, int>& operationIds,
                                        const std::set<int>& addressed) {
  if (!block) return true;
  bool used = false;
  // An entry whose frame names its device (not the broadcast address 0) expects that device's
  // answer; without it the put failed, whatever the reply analysis looks at.
  std::set<int> expectAnswer = addressed;
  // On TCP six more bytes precede the byte that names the device, so it is found at index 9
  // instead of 3.
  const int unitOffset = block->GetType() == DeviceComProcessAccessData::kTypeTcp ? 6 : 0;
  for (int address = 1; address <= DeviceComProcessAccessData::kAddressCount; ++address) {
    const uint8_t* entry = block->GetEntry(address);
    if (entry == nullptr || entry[0] == 0) continue;
    used = true;
    if (entry[3 + unitOffset] != 0) expectAnswer.insert(address);
  }
  // A block without a used entry is not worth an exchange; the same goes for a retry setting of 0
  // or less.
  if (!used || attempts <= 0) return true;
  // Callers pass the broadcast interval, which is 0 on a channel without one; the one-device wait
  // then applies.
  if (timeoutMs <= 0) timeoutMs = kOneDeviceWaitMs;
  int n = attempts;
  while (n > 0) {
    --n;
    const int status =
        RunWaitingExchange(sender, block, timeoutMs, operationIds, nullptr, expectAnswer, true);
    if (status == 0) return true;
    LoggerLog::E(kLogTag, ChannelPrefix() + std::string(sender) +
                              " bc retry status:" + std::to_string(status));
  }
  LoggerLog::E(kLogTag, ChannelPrefix() + std::string(sender) + " put failed after " +
                            std::to_string(attempts) + " attempts");
  return false;
}

// Turns one request table into one block and puts it. Entries are looked up by device key, or all
// under kEveryDevice. The new rates and modes are set on the devices while the frames are built
// and taken back if the put fails.
void RS485ChannelController::PutRequestTable(const char* sender, const RequestTable& table,
                                             int attempts, bool broadcastAlways,
                                             bool limitSetsRates) {
  // Held over the building and all attempts, so no other exchange changes the two flags below or
  // the block's devices in between.
  std::lock_guard<std::mutex> exchange(exchange_mutex_);
  // An every-device table goes out as the one frame of the first device that builds it; it is
  // dropped when the worker is busy, and its replies are not checked one by one.
  const bool every = table.count(kEveryDevice) != 0;
  drop_when_busy_ = every;
  check_all_replies_ = !every;
  // Broadcast frames bring no answer from a single device, so addressed is filled only for the
  // others.
  const bool broadcast = every || broadcastAlways;
  std::map<int, int> operationIds;
  std::set<int> addressed;
  // What each device held before, so a put that fails leaves it for the following one.
  std::vector<std::pair<std::shared_ptr<RS485DeviceController>, std::pair<int, int>>> previous;
  const auto block = PrepareBlock([&] {
    for (auto& device : devices_) {
      if (!device) continue;
      const auto found = table.find(every ? std::string(kEveryDevice) : device->GetDeviceKey());
      if (found == table.end()) continue;
      uint8_t* entry = PlaceDevice(device);
      if (entry == nullptr) continue;
      const std::string& operation = found->second.first;
      // The table holds doubles, but a device takes whole numbers; the cast drops the fraction, so
      // 49.9 becomes 49.
      const int value = static_cast<int>(found->second.second);
      // Has to come before the setters below, or the new values would be remembered as the old
      // ones.
      previous.push_back({device, {device->GetServerRate(), device->GetControlMode()}});
      if (operation == kOpLimitOn) {
        // Only fluctuation suppression sets the output rates as well; the command put leaves them
        // and changes just the control rate.
        if (limitSetsRates) device->SetOutputRates(value);
        device->SetOutputControlRate(value);
      } else if (operation == kOpLimitOnBat) {
        device->SetControlMode(value);
      }
      if (device->PutOStreamForModeBroadcast(entry, operation, broadcast)) {
        operationIds[device->GetAddress()] = device->GetLastOperationId();
        if (!broadcast) addressed.insert(device->GetAddress());
        FillDeviceRecordAgain(device);
        if (every) break;
      }
    }
    return true;
  });
  if (!WaitingPut(sender, block, attempts, broadcast_interval_ms_.load(), operationIds,
                  addressed)) {
    // Runs only after the last attempt has failed. Rate and mode are both put back whichever
    // operation was sent; one that was not changed simply gets its own value again.
    for (auto& [device, old] : previous) {
      if (limitSetsRates) {
        device->SetOutputRates(old.first);
      } else {
        device->SetOutputControlRate(old.first);
      }
      device->SetControlMode(old.second);
    }
  }
}

// Always broadcasts, even for tables with a key per device. The number of attempts depends on
// whether this channel has batteries.
void RS485ChannelController::OfsPutRequest(const RequestTable& table) {
  PutRequestTable("OfsPutRequest", table,
                  OutputFluctuationSuppressionControl::GetInstance()->GetSendRetryCount(
                      !GetOfsBatteries().empty()),
                  true, true);
}

// Unlike PutRequestTable it always addresses the batteries one by one, expects an answer from each
// and restores only the control mode, the one value it changes.
void RS485ChannelController::FcrPutRequest(const RequestTable& table) {
  std::lock_guard<std::mutex> exchange(exchange_mutex_);
  // Addressed frames: each battery's own answer tells whether it took the frame, so nothing
  // is left from the put before and no reply needs the state machine's analysis.
  drop_when_busy_ = false;
  check_all_replies_ = false;
  std::map<int, int> operationIds;
  std::set<int> addressed;
  std::vector<std::pair<std::shared_ptr<RS485DeviceController>, int>> previous;
  const auto block = PrepareBlock([&] {
    for (auto& device : devices_) {
      if (!device) continue;
      const auto found = table.find(device->GetDeviceKey());
      if (found == table.end()) continue;
      uint8_t* entry = PlaceDevice(device);
      if (entry == nullptr) continue;
      // Remembered before the new mode is set, for the restore after a failed put.
      previous.push_back({device, device->GetControlMode()});
      if (found->second.first == kOpLimitOnBat) {
        device->SetControlMode(static_cast<int>(found->second.second));
      }
      if (device->PutOStreamForModeBroadcast(entry, found->second.first, false)) {
        operationIds[device->GetAddress()] = device->GetLastOperationId();
        addressed.insert(device->GetAddress());
        FillDeviceRecordAgain(device);
      }
    }
    return true;
  });
  const int attempts = FrequencyContainmentReserveControl::GetInstance()->GetSendRetryCount();
  if (!WaitingPut("FcrPutRequest", block, attempts, broadcast_interval_ms_.load(), operationIds,
                  addressed)) {
    for (auto& [device, old] : previous) device->SetControlMode(old);
  }
}

// The PCS form of the put: addressed frames unless the table is for every device, and no change of
// the output rates.
void RS485ChannelController::CommandPutRequest(const RequestTable& table) {
  PutRequestTable("CommandPutRequest", table,
                  BatteryModeControl::GetInstance()->GetSendRetryCount(!GetFcrBatteries().empty()),
                  false, false);
}

// ---- Request builders ----

std::string RS485ChannelController::RatesText(const RequestTable& table, bool withKeys) {
  std::string text;
  for (const auto& [key, entry] : table) {
    text += (withKeys ? key + ":" : std::string()) + Fixed(entry.second) + ",";
  }
  return text;
}

// Like the other request methods it only queues; the frame goes out on a later tick that reaches
// this queue. Without a PV-PCS on the channel or with control not running, the request is dropped.
void RS485ChannelController::RequestPvPcsLimitOn(double rate) {
  if (!has_pv_pcs_ || !IsControlRunning()) return;
  requests_.Put(ControlRequestQueues::kPvPcs, RequestBatch{{{kEveryDevice, {kOpLimitOn, rate}}}});
  VELK_LOG_V(kLogTag, ChannelPrefix() + "pv-pcs limit on [" + Fixed(rate) + "] request.");
}

void RS485ChannelController::RequestPvPcsStop() {
  if (!has_pv_pcs_ || !IsControlRunning()) return;
  // Behaviour 0 stops the PV-PCS by the stop operation; other values leave it running at a limit
  // of 0.0. The rate in the table is 0.0 in both cases.
  const std::string op = OutputFluctuationSuppressionControl::GetInstance()->GetPvpcsBehavior() == 0
                             ? kOpStop
                             : kOpLimitOn;
  requests_.Put(ControlRequestQueues::kPvPcs, RequestBatch{{{kEveryDevice, {op, 0.0}}}});
  VELK_LOG_V(kLogTag, ChannelPrefix() + "pv-pcs stop(" + op + ") request.");
}

void RS485ChannelController::RequestPvPcsRestart() {
  if (!has_pv_pcs_ || !IsControlRunning()) return;
  // The zero limit and the restart form one request, so the zero limit is never dropped.
  RequestBatch batch{{{kEveryDevice, {kOpLimitOn, 0.0}}}, {{kEveryDevice, {kOpRestart, 0.0}}}};
  requests_.Put(ControlRequestQueues::kPvPcs, std::move(batch));
  VELK_LOG_V(kLogTag, ChannelPrefix() + "pv-pcs restart(limit on) [0.0] request.");
  VELK_LOG_V(kLogTag, ChannelPrefix() + "pv-pcs restart(Restart) request.");
}

// Settings are accepted even while control is not running, unlike limits and stops. True means
// queued, not sent.
bool RS485ChannelController::RequestPvPcsSet(const std::string& name, int value) {
  if (!has_pv_pcs_) return false;
  requests_.Put(ControlRequestQueues::kPvPcs,
                RequestBatch{{{kEveryDevice, {name, static_cast<double>(value)}}}});
  VELK_LOG_V(kLogTag,
             ChannelPrefix() + "pv-pcs set(" + name + ") [" + std::to_string(value) + "] request.");
  return true;
}

// Each battery gets its own rate. An empty rate list is queued as an empty table, which SendNewest
// skips.
void RS485ChannelController::RequestBatteryLimitOn(const RateMap& rates) {
  if (GetOfsBatteries().empty() || !IsControlRunning()) return;
  const RequestTable table = RatesTable<RequestTable>(rates, kOpLimitOnBat);
  requests_.Put(ControlRequestQueues::kOfsBattery, RequestBatch{table});
  VELK_LOG_V(kLogTag,
             ChannelPrefix() + "battery limit on [" + RatesText(table, false) + "] request.");
}

void RS485ChannelController::RequestBatteryStop() {
  // One copy serves both the test and the table, so a set-up in between cannot make them disagree.
  const std::vector<std::string> batteries = GetOfsBatteries();
  if (batteries.empty() || !IsControlRunning()) return;
  const std::string op = OutputFluctuationSuppressionControl::GetInstance()->GetBatteryBehavior()
                             ? kOpLimitOnBat
                             : kOpStop;
  RequestTable table;
  for (const auto& key : batteries) table[key] = {op, 0.0};
  requests_.Put(ControlRequestQueues::kOfsBattery, RequestBatch{table});
  VELK_LOG_V(kLogTag, ChannelPrefix() + "battery stop(" + op + ") [" + RatesText(table, false) +
                          "] request.");
}

void RS485ChannelController::RequestBatteryRestart() {
  const std::vector<std::string> batteries = GetOfsBatteries();
  if (batteries.empty() || !IsControlRunning()) return;
  // Two tables in one batch, sent in this order: every battery is limited to 0.0 before it is
  // restarted, so it does not come back at its earlier rate.
  RequestTable zero;
  RequestTable restart;
  for (const auto& key : batteries) {
    zero[key] = {kOpLimitOnBat, 0.0};
    restart[key] = {kOpRestart, 0.0};
  }
  requests_.Put(ControlRequestQueues::kOfsBattery, RequestBatch{zero, restart});
  VELK_LOG_V(kLogTag, ChannelPrefix() + "battery restart(limit on) [" + RatesText(zero, false) +
                          "] request.");
  VELK_LOG_V(kLogTag, ChannelPrefix() + "battery restart(Restart) [" + RatesText(restart, false) +
                          "] request.");
}

// Values are matched to keys by position. Keys that belong to no device of this channel are
// harmless: the put looks up its own devices in the table and passes over the rest.
bool RS485ChannelController::RequestBatterySet(const std::vector<std::string>& keys,
                                               const std::string& name,
                                               const std::vector<double>& values) {
  if (GetOfsBatteries().empty()) return false;
  requests_.Put(ControlRequestQueues::kOfsBattery,
                RequestBatch{SettingTable<RequestTable>(keys, name, values)});
  VELK_LOG_V(kLogTag,
             ChannelPrefix() + "battery set(" + name + ") [" + ValuesText(values) + "] request.");
  return true;
}

// Uses the frequency queue, which only the frequency and battery mode ticks serve; FcrPutRequest
// then addresses each battery.
void RS485ChannelController::RequestBatteryLimitOnForFcr(const RateMap& rates) {
  if (GetFcrBatteries().empty() || !IsControlRunning()) return;
  const RequestTable table = RatesTable<RequestTable>(rates, kOpLimitOnBat);
  requests_.Put(ControlRequestQueues::kFcrBattery, RequestBatch{table});
  VELK_LOG_V(kLogTag,
             ChannelPrefix() + "battery limit on [" + RatesText(table, false) + "] request.");
}

// Queues the same operation in the same queue as RequestBatteryLimitOnForFcr; only the log text
// tells them apart.
void RS485ChannelController::RequestBatteryLimitOnBat(const RateMap& rates) {
  if (GetFcrBatteries().empty() || !IsControlRunning()) return;
  const RequestTable table = RatesTable<RequestTable>(rates, kOpLimitOnBat);
  requests_.Put(ControlRequestQueues::kFcrBattery, RequestBatch{table});
  VELK_LOG_V(kLogTag,
             ChannelPrefix() + "battery limit on_Bat [" + RatesText(table, false) + "] request.");
}

// Refuses when the channel has no frequency batteries and, like the other settings, does not ask
// whether control is running.
bool RS485ChannelController::RequestFcrBatterySet(const std::vector<std::string>& keys,
                                                  const std::string& name,
                                                  const std::vector<double>& values) {
  if (GetFcrBatteries().empty()) return false;
  requests_.Put(ControlRequestQueues::kFcrBattery,
                RequestBatch{SettingTable<RequestTable>(keys, name, values)});
  VELK_LOG_V(kLogTag,
             ChannelPrefix() + "battery set(" + name + ") [" + ValuesText(values) + "] request.");
  return true;
}

bool RS485ChannelController::RequestBmcBatterySet(const std::vector<std::string>& keys,
                                                  const std::string& name,
                                                  const std::vector<double>& values) {
  // Copies: the caller's lists may change while the request is built.
  const std::vector<std::string> keyCopy = keys;
  const std::string nameCopy = name;
  const std::vector<double> valueCopy = values;
  return RequestFcrBatterySet(keyCopy, nameCopy, valueCopy);
}

// Rates go to each PCS by its key, and the log shows the keys as well. Only the battery mode plan
// contains this queue, so only its tick sends the request.
void RS485ChannelController::RequestPcsLimitOn(const RateMap& rates) {
  if (!has_octl_pcs_ || !IsControlRunning()) return;
  const RequestTable table = RatesTable<RequestTable>(rates, kOpLimitOn);
  requests_.Put(ControlRequestQueues::kPcs, RequestBatch{table});
  VELK_LOG_V(kLogTag, ChannelPrefix() + "pcs limit on [" + RatesText(table, true) + "] request.");
}

// One setting for every PCS: the put sends it as a single broadcast frame from the first device
// that can build it.
bool RS485ChannelController::RequestPcsSet(const std::string& name, int value) {
  if (!has_octl_pcs_) return false;
  requests_.Put(ControlRequestQueues::kPcs,
                RequestBatch{{{kEveryDevice, {name, static_cast<double>(value)}}}});
  VELK_LOG_V(kLogTag,
             ChannelPrefix() + "pcs set(" + name + ") [" + std::to_string(value) + "] request.");
  return true;
}

// Queues a named operation for the first device with this id. False means that control is not
// running or the id is not on this channel, so a caller can try another one. The shared pointer in
// the request keeps the device alive until it is sent.
bool RS485ChannelController::RequestDeviceControl(int deviceId, const std::string& mode) {
  if (!IsControlRunning()) return false;
  for (auto& device : devices_) {
    if (!device || device->GetDeviceId() != deviceId) continue;
    auto request = std::make_shared<SendRequestData>();
    request->device = device;
    request->mode = mode;
    requests_.PutDeviceControl(request);
    char text[128];
    std::snprintf(text, sizeof text, "req dev_id:%d[%s], md:%s", deviceId,
                  device->GetDeviceKey().c_str(), mode.c_str());
    VELK_LOG_V(kLogTag, ChannelPrefix() + text);
    return true;
  }
  return false;
}

// ---- Send requests ----

void RS485ChannelController::SendNewest(int queue, const char* batchText, const char* tableText,
                                        const std::function<void(const RequestTable&)>& put) {
  // The tables of a batch are put one after the other, and each put waits for its end before the
  // next begins. This keeps the zero limit ahead of the restart.
  for (const RequestBatch& batch : requests_.TakeNewest(static_cast<Queue>(queue))) {
    if (batch.empty()) continue;
    if (batchText != nullptr) VELK_LOG_V(kLogTag, ChannelPrefix() + batchText);
    for (const RequestTable& table : batch) {
      // An empty table would match no device and give an empty block.
      if (table.empty()) continue;
      if (tableText != nullptr) {
        VELK_LOG_V(kLogTag, ChannelPrefix() + tableText + std::to_string(table.size()));
      }
      put(table);
    }
  }
}

// PV-PCS and battery requests of fluctuation suppression share OfsPutRequest and so go out as
// broadcasts; they differ only in queue and log text.
void RS485ChannelController::PvPcsSendRequest() {
  SendNewest(ControlRequestQueues::kPvPcs, "pv-pcs send request.", nullptr,
             [this](const RequestTable& table) { OfsPutRequest(table); });
}

void RS485ChannelController::BatterySendRequest() {
  SendNewest(ControlRequestQueues::kOfsBattery, nullptr, "battery send request.",
             [this](const RequestTable& table) { OfsPutRequest(table); });
}

// These go through FcrPutRequest, because here each battery has to confirm its own frame.
void RS485ChannelController::FcrBatterySendRequest() {
  SendNewest(ControlRequestQueues::kFcrBattery, nullptr, "battery send request.",
             [this](const RequestTable& table) { FcrPutRequest(table); });
}

// Uses CommandPutRequest, which addresses each PCS unless the table is for every device.
void RS485ChannelController::PcsSendRequest() {
  SendNewest(ControlRequestQueues::kPcs, "pcs send request.", nullptr,
             [this](const RequestTable& table) { CommandPutRequest(table); });
}

// Sends a single queued device operation as a one-device exchange. There is no retry: the result
// of SendOneDevice is not evaluated, so a busy worker or a missing reply ends the request.
void RS485ChannelController::DeviceControlSendRequest() {
  size_t queued = 0;
  const std::shared_ptr<SendRequestData> request = requests_.TakeNewestDeviceControl(&queued);
  if (!request || !request->device) return;
  VELK_LOG_V(kLogTag, ChannelPrefix() + "send request." + std::to_string(queued));
  // Names the device for the duration of the exchange, as the monitoring steps do, and is released
  // right after.
  target_device_ = request->device;
  SendOneDevice(request->device, request->mode);
  target_device_.reset();
}

}  // namespace velk
