#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

class ControlValueSink;
class SelfConsumptionAnalogControl;
struct ControlValue;

// Self-consumption control: keeps the power bought from the grid near its threshold by choosing
// the output rate the PCS are driven to, digitally from purchase meters (mode 1) or from the
// analog input (mode 2, through SelfConsumptionAnalogControl).
//
// Still a stand-in: the control steps, the cycle and the calendar thresholds. What it holds so far
// is the mode, the output rate and the analog control, with the operations the start-up, the
// settings load, the reverse-power-flow handling, the channels' broadcast cycles and the board
// wrappers call; the values it is given and the calendar request are only noted.
class SelfConsumptionControl {
  VELK_SINGLETON_DECLARE(SelfConsumptionControl)

 public:
  static constexpr const char* kLogTag = "SCCtl";
  static constexpr int kModeOff = 0;
  static constexpr int kModeDigital = 1;
  static constexpr int kModeAnalog = 2;

  virtual ~SelfConsumptionControl();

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
  // The UPR contact state seen by the digital I/O controller.
  void SetUprState(bool on);
  bool GetUprContactState() const;

  // 100 while off, else the current rate rounded to one decimal.
  float GetCurrentOutputRate() const;
  // The latest analog purchase power in watts and its time; false without one (so far always:
  // the analog conversion is not there yet).
  bool GetLatestPurchaseValue(double& power, std::shared_ptr<TimeStamp>& time) const;
  // Asks the server for the day's calendar thresholds.
  void SendCalendarRequest();
  void SetOutputRate(float rate);
  void SetOutputZeroRate();
  // Called once a newly detected reverse power flow is stored, with the reverse-power-flow state
  // and whether output control may go on in it (VelkoLoggerStateManager::IsStateFlagSet): when
  // it may not, the output rate drops to 0.
  void SetAutoReboot(int32_t state, bool stateFlagSet);

  // The analog control; null unless analog self-consumption has been set up.
  SelfConsumptionAnalogControl* GetAnalogControl() const;
  // Creates a fresh analog control in place of any present one and returns it; the analog
  // set-up runs on it.
  SelfConsumptionAnalogControl* CreateAnalogControl();
  void DeleteAnalogControl();

 private:
  SelfConsumptionControl();
  void Disable();

  // Guards every member; recursive because the rate setters reach the analog control.
  mutable std::recursive_mutex mutex_;
  std::unique_ptr<SelfConsumptionAnalogControl> analog_control_;
  int mode_ = kModeOff;
  int upr_control_behavior_ = 0;
  bool upr_contact_state_ = false;
  float current_output_rate_ = 0.0f;

  // ---- Value sink of the RS485 device controllers and channel set-up ----
 public:
  // Registered at start first in the summarised stage; takes the summarised values while the
  // control is enabled.
  static ControlValueSink& ValueSink();
  // One control step on a new purchase-meter value; for now it only notes the value.
  void Control(const ControlValue& value);
  // Device ids of the purchase meters; none until the control's settings carry them.
  std::vector<int> GetPurchaseMeterDeviceId() const;
  bool IsPurchaseMeter(int deviceId) const;

  // ---- Channel broadcast cycles: broadcast setting, purchase meters and their polling ----
 public:
  // The `broadcast` setting of the mode in force (of the analog control in analog mode); false
  // while off.
  bool IsBroadcast() const;
  // Broadcasting: the smaller of the purchase meters' own poll interval and the reception
  // interval; otherwise 0.
  int GetPurchaseMeterIntervalMs(int receptionIntervalMs) const;
  // In digital mode every purchase meter reads the operation the first of them was given since
  // the last NotifyStartCommunication; any other device keeps its own.
  int GetRegistryPurchaseMeterOperationId(int deviceId, int operationId);
  void SetAllChannelDevicesFlag(bool flag);
  bool GetAllChannelDevicesFlag() const;
  // Start and stop from logging (the control's own cycle completes them).
  void StartCycle();
  void StopLogging();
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
};

}  // namespace velk
