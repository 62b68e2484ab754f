#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace Poco {
class Timer;
}

namespace velk {

class ControlValueSink;
class XmlNode;
struct CalendarThreshold;
class XmlDataGeneralSelfConsumptionControl;
class SelfConsumptionAnalogControl;
struct ControlValue;

// Self-consumption control: keeps the power bought from the grid near its threshold by choosing
// the output rate the PCS are driven to, digitally from purchase meters (mode 1) or from the
// analog input (mode 2, through SelfConsumptionAnalogControl).
// Every 30 s (seconds 29 and 59) the rate in force goes into the output-control history.
class SelfConsumptionControl {
  VELK_SINGLETON_DECLARE(SelfConsumptionControl)

 public:
  static constexpr const char* kLogTag = "SCCtl";
  static constexpr int kModeOff = 0;
  static constexpr int kModeDigital = 1;
  static constexpr int kModeAnalog = 2;

  virtual ~SelfConsumptionControl();

  // Whether output control may go on in the present reverse-power-flow state; `state` receives
  // that state. Installed by the holder of the state (polling); none installed permits always.
  using OutputPermission = bool (*)(int32_t* state);
  static void SetOutputPermission(OutputPermission permission);

  // Reads the `selfConsumptionControl` settings again and chooses the mode; takes SCD and SCA
  // out of the function mode when the control cannot run.
  void UdSCSetting();

  bool IsEnabled() const;
  // A polling block of the channel holding the purchase meter is about to go out: the
  // purchase meters choose their shared operation again.
  void NotifyStartCommunication(int channelNumber);
  bool IsDigitalMode() const;
  bool IsAnalogMode() const;
  // The UPR control behaviour in force: 0 while off.
  int GetUprState() const;
  // The broadcast flag in force (of the analog control in analog mode): 0 while off.
  int GetUprBehavior() const;
  // Set by the digital I/O controller while its UPR contact input is on; the digital step
  // decides nothing meanwhile.
  void SetUprContactFlag(bool on);
  bool GetUprContactState() const;

  // 100 while off, else the current rate rounded to one decimal.
  float GetCurrentOutputRate() const;
  void SetOutputRate(float rate);
  void SetOutputZeroRate();
  // SetOutputRate, then one whole-number sample of the rate into the output-control history.
  void SetOutputRateWithHistory(float rate);

  // The working threshold (kW) of the digital step.
  double GetWorkingThreshold() const;
  // The configured threshold and unit in force (the analog control's in analog mode).
  double GetThreshold() const;
  int GetThresholdUnit() const;
  // The plant capacity (kW) the percent thresholds refer to.
  float GetPlantCapacity() const;

  // The latest raw analog purchase value, stored by the analog control on every tick.
  void SetLatestAnalogValue(int raw);
  // False unless in analog mode with a latest value.
  bool GetLatestAnalogValue(int& raw, std::shared_ptr<TimeStamp>& time) const;
  // The latest analog purchase value in watts; false unless in analog mode with a latest value.
  bool GetLatestPurchaseValue(double& power, std::shared_ptr<TimeStamp>& time) const;
  // Called once a newly detected reverse power flow is stored, with the reverse-power-flow state
  // and whether output control may go on in it (VelkoLoggerStateManager::IsStateFlagSet): when
  // it may not, the output rate drops to 0.
  void SetAutoReboot(int32_t state, bool stateFlagSet);

  // The analog control; null unless analog self-consumption has been set up. Shared, so a
  // holder keeps it alive across a settings load that replaces it.
  std::shared_ptr<SelfConsumptionAnalogControl> GetAnalogControl() const;
  // Creates a fresh analog control in place of any present one and returns it; the analog
  // set-up runs on it.
  SelfConsumptionAnalogControl* CreateAnalogControl();
  // Stops and drops the analog control, if any.
  void DeleteAnalogControl();

 private:
  SelfConsumptionControl();
  void Disable();
  // Steps 4 to 7 of the settings load in digital mode; false when the control must be disabled.
  bool LoadDigitalSettings(const XmlDataGeneralSelfConsumptionControl& record);
  // Sums the stored purchase values and moves the rate one step; under the mutex.
  void Evaluate(const ControlValue& value);
  // The pulse meters that name their self-consumption slot replace the configured list.
  std::vector<std::string> ResolvePurchaseMeterList(const std::vector<std::string>& configured,
                                                    bool broadcast) const;

  // Guards every member; recursive because the rate setters reach the analog control.
  mutable std::recursive_mutex mutex_;
  std::shared_ptr<SelfConsumptionAnalogControl> analog_control_;
  // Written under the mutex; atomic so that the mode tests, which every poll of every channel
  // asks, take no lock.
  std::atomic<int> mode_{kModeOff};
  int upr_control_behavior_ = 0;
  bool upr_contact_state_ = false;
  float current_output_rate_ = 0.0f;
  std::vector<std::string> value_ids_;
  // Key: value id followed by the decimal device id.
  std::map<std::string, float> latest_purchase_values_;
  double threshold_ = 20.0;
  int target_phase_power_ = 0;
  int raise_rate_ = 2;
  int lowering_rate_ = 2;
  int latest_analog_value_ = 0;
  std::shared_ptr<TimeStamp> latest_analog_time_;
  int calendar_threshold_days_ = 7;
  double configured_threshold_ = 20.0;
  int configured_threshold_unit_ = 0;
  float plant_capacity_ = 0.0f;

  // ---- Calendar thresholds from the server ----
 public:
  // Queues a fetch of the coming days' thresholds while the server link is on.
  void SendCalendarRequest();
  // True when the threshold text reads completely as a number in -100..2000 and the unit text
  // as 0 or 1; stores nothing.
  static bool SetControlThreshold(const std::string& threshold, const std::string& unit);
  // The configured threshold and unit, and from them the working threshold (kW).
  void SetSelfconsumptionSettingThreshold(int unit, double threshold);
  int GetCalendarThresholdDays() const;
  // The fetch: asks the server, replaces the store with the answer's days and applies today's
  // row when it differs from the threshold in force. Runs on the request channel's worker.
  void FetchCalendar();
  // The row texts "date,threshold,unit" of the `responseData` of a calendar answer, today's
  // first; empty unless it holds a usable row for today. `japanNow` is the current time plus
  // 9 hours, whose UTC date is the Japan day.
  static std::vector<std::string> ReadCalendarAnswer(const XmlNode& data,
                                                     const TimeStamp& japanNow);
  // The calendar row of a row text; null unless it has three fields and both numbers read.
  static std::shared_ptr<CalendarThreshold> ToCalendarRow(const std::string& text);

 private:
  class SendSelfConsumptionCalendarRequest;

  // ---- Value sink of the RS485 device controllers and channel set-up ----
 public:
  // Registered at start first in the summarised stage; takes the summarised values while the
  // control is enabled.
  static ControlValueSink& ValueSink();
  // One control step on a measured value of any device; runs under the control's mutex.
  void Control(const ControlValue& value);
  // Device ids of the purchase meters in digital mode; empty in any other mode.
  std::vector<int> GetPurchaseMeterDeviceId() const;
  bool IsPurchaseMeter(int deviceId) const;

  // ---- Channel broadcast cycles: broadcast setting, purchase meters and their polling ----
 public:
  // Broadcasting: the smaller of the purchase meters' own poll interval and the reception
  // interval; otherwise 0.
  int GetPurchaseMeterIntervalMs(int receptionIntervalMs) const;
  // In digital mode every purchase meter reads the operation the first of them was given since
  // the last NotifyStartCommunication; any other device keeps its own.
  int GetRegistryPurchaseMeterOperationId(int deviceId, int operationId);
  void SetAllChannelDevicesFlag(bool flag);
  bool GetAllChannelDevicesFlag() const;
  // Start and stop from logging: the analog control and the 1 s history cycle.
  void StartCycle();
  void StopLogging();
  // One tick of the 1 s cycle (the timer's callback calls it).
  void CycleTick();

 private:
  void OnCycleTimer(Poco::Timer& timer);

 public:
  // The broadcast setting, the purchase meter ids and their interval (seconds, as configured)
  // of the digital control; UdSCSetting takes them from the settings.
  void SetBroadcastSettings(bool broadcast, const std::vector<int>& purchaseMeterIds,
                            double purchaseMeterIntervalSeconds);

 private:
  bool broadcast_ = false;
  std::vector<int> purchase_meter_ids_;
  int purchase_meter_interval_ms_ = 0;
  int purchase_meter_operation_id_ = -1;
  bool all_channel_devices_flag_ = false;
  std::unique_ptr<Poco::Timer> cycle_timer_;
  // 29 or 59 after a history step; -1 before the first.
  int last_step_second_ = -1;
};

}  // namespace velk
