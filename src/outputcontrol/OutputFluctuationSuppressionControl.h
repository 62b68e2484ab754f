#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/AnalogLimitCheck.h"
#include "core/Singleton.h"
#include "outputcontrol/OfsBattDataFile.h"
#include "settings/XmlDataGeneralOutputFluctuationSuppression.h"

namespace velk {

class ControlValueSink;
struct ControlValue;

class TimeStamp;

// One storage battery as fluctuation suppression drives it: its key and whether it runs.
struct OfsBatteryInfo {
  static constexpr int kStop = 0;
  static constexpr int kDrive = 1;

  OfsBatteryInfo(std::string id, int state) : physical_id(std::move(id)), drive_state(state) {}

  std::string physical_id;
  int drive_state = kDrive;
};

// Output fluctuation suppression: smooths the plant's combined output with batteries and PV-PCS
// rates and counts NOD events. It copies its settings from SystemSetting.xml after every load
// and takes itself out of the function mode when the settings do not enable it or the plant
// lacks the meters it needs. Between StartLogging and StopLogging it samples the analog power
// meter on its own 100 ms control timer and writes the battery file on a 1 s write timer.
class OutputFluctuationSuppressionControl {
  VELK_SINGLETON_DECLARE(OutputFluctuationSuppressionControl)

 public:
  static constexpr const char* kLogTag = "OFSCtrl";
  // Raw analog working range.
  static constexpr int32_t kAnalogRawMin = 800;
  static constexpr int32_t kAnalogRawMax = 4000;

  // The LoggerSetting.xml values the control holds (ReadLoggerSetting; these defaults before).
  struct Tuning {
    double time_threshold_renew_s = 0.5;
    double time_calculate_battery_s = 0.5;
    int time_calculate_pvpcs = 5;
    int time_calculate_nod = 10;
    int bat_send_after_ms = 200;
    int monitoring_send_prohibited_time = 1000;
    double time_wait_pcs = 0.1;
    double time_pcs_margin = 3.0;
    double n_adc = 3.0;
    double nod_margin_hour = 0.95;
    double nod_margin_day = 1.0;
    double nod_margin_month = 2.0;
    int inhibition_ratio_min = 20;
    double battery_threshold_kw = 5.0;
    double battery_adjustment_kw = 1.0;
    double lev_cd_cont = 0.5;
    double kp = 0.4;
    double ki = 0.0;
    double kd = 0.0;
    double min_pv_gen = 10.0;
    double k_chg_margin = 1.0;
    int control_calculation_switching = 0;
    double min_expect = 5.0;
    double rad_threshold = 0.0;
    double pvpcs_rated_output_threshold = 0.01;
    double pvpcs_output_rate_down_threshold = 0.5;
    double kc = 0.25;
    bool count_type_nod_window = true;
    int judgement_period_nod = 600;
    int shift_time_nod = 60;
    bool low_solar_pco = true;
  };

  // The figures of the plant read at each start.
  struct PlantFigures {
    // PcsMinsolarBatteryPowerDivRatedOutput of the system settings.
    double pv_load_capacity = 0.0;
    double pcs_capacity_w = 0.0;
    size_t battery_count = 0;
  };

  // The values derived at each settings read: the cadences and the battery limits.
  struct SettingsFigures {
    int time_calculate_pvpcs = 5;
    int time_calculate_nod = 10;
    int pvpcs_divisor = 1;
    int nod_divisor = 2;
    int pvpcs_commands_per_nod = 2;
    int64_t battery_rated_output_w = 50000;
    double battery_threshold_w = 5000.0;
    double battery_adjustment_w = 1000.0;
    int bat_send_after_ticks = 2;
    double time_threshold_renew_ticks = 5.0;
    double time_calculate_battery_ticks = 5.0;
  };

  // The values derived at each start only: the plant capacities, the analog range and the
  // inhibition coefficients (these defaults until the first start).
  struct StartFigures {
    int64_t total_battery_rated_w = 0;
    double pv_load_capacity = 0.0;
    double pcs_capacity_w = 0.0;
    double total_pcs_battery_capacity = 0.0;
    int64_t analog_power_min_w = -100;
    int64_t analog_power_max_w = 1000;
    double slope = 0.0;
    double intercept = 0.0;
    int limit_over_ticks = 600;
    double max_pv_up = 0.0;
    double rev_co = 0.0;
    double delta_ofs_hour = 0.0;
    double k_hour = 100.0;
    double k_day = 100.0;
    double k_month = 100.0;
  };

  // Everything derived from the settings, as the steps read it.
  struct Calculation : SettingsFigures, StartFigures {};

  // The settings-read part of the derivation. A cadence pair of which neither divides the other
  // (or a non-positive one) falls back to 5 s / 10 s.
  static SettingsFigures DeriveSettingsFigures(
      const XmlDataGeneralOutputFluctuationSuppression& system, const Tuning& tuning);
  // The whole derivation, as each start makes it.
  static Calculation DeriveCalculation(const XmlDataGeneralOutputFluctuationSuppression& system,
                                       const Tuning& tuning, const PlantFigures& plant);

  // The latest measured values of the plant and of the batteries.
  struct MeasuredValues {
    double p_co = 0.0;
    double p_co_old = 0.0;
    double p_pv = 0.0;
    double p_grid = 0.0;
    double p_batt = 0.0;
    double flux_of_solar = 0.0;
    bool irr_received = false;
    double soc_t = 0.0;
    bool all_stop = false;
    double old = 0.0;
    std::map<std::string, double> soc;
    std::map<std::string, double> soc_max;
    std::map<std::string, double> soc_min;
    std::map<std::string, double> batt_w;
    std::map<std::string, double> batt_ratio;
    std::map<std::string, std::pair<int32_t, int32_t>> power_limits;
    std::map<std::string, std::pair<int32_t, int32_t>> register_limits;
    std::map<std::string, int32_t> scale;
    std::map<std::string, int> drive_state;
    std::vector<std::pair<double, std::string>> soc_order;
  };

  // The state of the battery, PV-PCS and NOD steps, held once (state_); callers and tests get a
  // copy. The NOD window and its due time change under the combined power lock, the rest under
  // the control lock.
  struct ControlState {
    double p_th = 0.0;
    double p_th_old = 0.0;
    double lev_cd = 0.0;
    double x_t = 0.0;
    double x_t1 = 0.0;
    double e = 0.0;
    double e1 = 0.0;
    double sume = 0.0;
    double batt_w = 0.0;
    double batt_w_old = 0.0;
    double saved_c = 0.0;
    double battery_control_value = 0.0;
    int low_power_ticks = 0;
    int eligible_count = 0;
    std::vector<std::string> eligible;
    std::map<std::string, double> bat_w;
    std::map<std::string, double> device_values;
    double rate = 0.0;
    double rate_old = 0.0;
    double inhibition_ratio = 100.0;
    int meter_count = 0;
    int pvpcs_command_count = 0;
    int meter_failure_count = 0;
    int nod_hour_count = 0;
    int nod_day_count = 0;
    int nod_period_count = 0;
    int nod30_elapsed_days = 0;
    std::string stored_day;
    std::string stored_hour;
    bool stop_state = false;
    bool inactive = false;
    bool in_control_time = true;
    int reseed_bits = 0;
    int pvpcs_retry_count = 1;
    int battery_retry_count = 1;
    int64_t nod_due_time = 0;
    // Uptime seconds -> combined output (W).
    std::map<int64_t, double> nod_window;
  };

  // The analog limit counters of the control tick.
  // The counts of the analog limit check (upper, lower, normal) and of the tick.
  struct AnalogCounters {
    int upper = 0;
    int lower = 0;
    int normal = 0;
    int battery_tick = 0;
    int threshold_tick = 0;
    int after_send = -1;
  };

  virtual ~OutputFluctuationSuppressionControl();

  // ---- Settings and lifecycle ----
  // Loads the start-up state (once, at start-up, before UdSetting).
  void SetBootSetting();
  // Reads the settings again (SystemSetting.xml, and LoggerSetting.xml when enabled).
  void UdSetting();
  // Copies the block of SystemSetting.xml (or the defaults); the function mode loses OFS when
  // the block does not enable it or the plant lacks the meters.
  void ReadSystemSetting();
  // Takes a settings block as it is (null: the defaults, not enabled). ReadSystemSetting ends
  // here once the block and the device check have been judged.
  void ApplySystemSetting(std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> block);
  // Reads the LoggerSetting.xml keys and the interval divisors.
  void ReadLoggerSetting();
  // The values derived at each start.
  void InitCalculation();
  // True when the device definitions of the plant carry the five meter types.
  bool CheckDeviceXmlType();

  // Starts control (timers unless driven by battery mode); false when the analog input does not
  // run.
  bool StartLogging();
  void StopLogging();
  void SetActiveControl(bool active, double rate);
  void SetBatteryModeDriven(bool driven);
  bool IsBatteryModeDriven() const { return battery_mode_driven_.load(); }
  // The "%02d%02d" keys of the batteries (the connected sub devices of the logging devices),
  // handed over by device polling before it starts logging.
  void SetConnectedSubDeviceNames(std::vector<std::string> names);

  bool IsEnabled() const { return enabled_.load(); }
  // The settings copied at the last read (null while not enabled).
  std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> GetSettings();
  Calculation GetCalculation();
  MeasuredValues GetMeasuredValues();
  AnalogCounters GetAnalogCounters();
  std::vector<std::string> GetBatteryIds();

  int GetCalculateIntervalMs();
  int GetMonitoringSendProhibitedTime();
  bool GetPvPcsBehavior();
  bool GetBatteryBehavior();
  // The pvpcsBehavior setting as a number, as the channel controllers compare it.
  int GetPvpcsBehavior();
  ControlState GetControlState();

  // ---- Measured values and batteries ----
  void SetDeviceData(const std::string& physicalId, const std::string& valueId, double value,
                     int32_t scale, const std::string& name);
  void SetBatteryMinMax(const std::string& physicalId, int32_t minimum, int32_t maximum,
                        int32_t scale);
  void SetBatteryStatus(const std::string& physicalId, const std::string& statusCode);
  bool SetBatteryDriveState(const std::string& physicalId, int state);
  void UpdateSocAverage();
  void OnIrrMeterReceived();
  // Takes the W values of the battery file when it has a line for each battery.
  void ReadBattDataFile();
  // Writes the battery file text the last step left (the 1 s work).
  void WriteBattDataFile();

  // ---- Timers and analog input ----
  void OnTimer100ms(Poco::Timer& timer);
  // The tick with the raw value that battery mode control hands over.
  void OnTimer100msWithAnalog(int32_t raw);
  // The 1 s file work (battery data file).
  void OnTimer1000ms(Poco::Timer& timer);
  // The meter power of the latest raw value (unclamped) and its time; false before the first.
  bool GetAnalogMeterPower(double* power, std::shared_ptr<TimeStamp>* time);
  void SetAnalogError(bool error, const std::string& detail);

  // ---- Battery control ----
  // Battery mode control's battery control value; old takes it too.
  void SetBatteryControlValue(double value);
  // The battery step: threshold, PID law and the split over the eligible batteries.
  void ProcControlChargeDischarge();

  // ---- PV-PCS rate and inhibition ratio ----
  // One good reply of the combined-output meter: day and hour roll-over, the combined power
  // sample, and the PV-PCS and NOD steps at their cadence.
  void OnCoMeterReceived();
  void ProcControlPvPcs();
  // p_pv in percent of the PCS capacity.
  double GetCoMeterRate();

  // ---- NOD counting and combined power history ----
  // True while `time` (local) lies in the control window [start, end).
  bool IsControlTime(const TimeStamp& time);
  // One combined output sample (W as text; empty for a silent meter).
  void UpdateCombinedPowerDb(const std::string& value);
  // An empty sample at the NOD cadence while the meter stays silent.
  void UpdateCombinedPowerDbIfDue();
  void CountCoMeterFailure();
  // The channel controllers count each request to the meter; a reply resets the count.
  void CountCoMeterRequest();
  void InitPCoHistory(const std::string& caller);
  void DeleteOldPCo(int64_t limit);
  bool GetMinMaxPCo(double* minimum, double* maximum, int64_t* distance);
  void ProcNodCountCalculation();
  // Moves the pending combined power samples into their store (first step of the 1 s work).
  void FlushCombinedPowerHistory();

  // ---- Stop state and recovery ----
  void StopPvPcsBattery();
  void CreateStopStateFile();
  bool IsStopStateFileExist();
  // The stop state from the file (at each start).
  bool IsExistSetStopState();
  void RecoverRequestPvpcsBattery();
  void SetSendRetryCount(bool battery, int n);
  int GetSendRetryCount(bool battery);
  bool IsStopState();
  // Stopped with the marker file made: deleting the file is the recovery, whenever the channel
  // next looks (a stop whose file could not be made lasts until logging restarts).
  bool IsStopStateFileMade();

  // Forgets every measured value, battery and analog sample and the flags, as at process start
  // (timers must be stopped; tests only).
  void ResetForTest();

 private:
  OutputFluctuationSuppressionControl();

  bool IsValidTime();
  void RunTick(bool driven, int32_t handedRaw);
  // Rebuilds the pending battery file text from the W values; control lock held.
  void RenewPendingBattText();
  void RebuildSocOrder();
  // Takes the settings-read part of the derivation into calc_; control lock held.
  void DeriveSettingsPart();
  // The battery step trigger of the control tick; control lock held.
  void BatteryStepTrigger(double powerVal);
  // Sends the PV-PCS rate 0 and records it in the output-control history; control lock held.
  void SendPvPcsRate(double rate);
  // The NOD judgement; control lock held.
  void JudgeNod(double minimum, double maximum, int64_t distance, std::string* trail);

  // Guards settings, counters and the maps by battery.
  std::recursive_mutex control_mutex_;
  // Never nested with the battery file's locks.
  std::mutex analog_mutex_;
  // Guards the two timer objects; never held while a timer is stopped.
  std::mutex timer_mutex_;

  std::atomic<bool> enabled_{false};
  std::atomic<bool> battery_mode_driven_{false};
  std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> settings_;
  XmlDataGeneralOutputFluctuationSuppression sys_;

  Tuning tuning_;
  Calculation calc_;

  std::vector<std::string> connected_sub_devices_;
  std::vector<std::string> battery_ids_;
  std::map<std::string, std::shared_ptr<OfsBatteryInfo>> batteries_;
  MeasuredValues values_;

  // The tick counts; the limit counts live in analog_check_.
  AnalogCounters counters_;
  AnalogLimitCheck analog_check_;
  // The stop state stands on the marker file (made or found), not on memory alone.
  bool stop_state_file_ = false;
  ControlState state_;

  // Under combined_power_mutex_: the NOD window and its due time (in state_) and the pending
  // samples.
  std::mutex combined_power_mutex_;
  std::vector<std::pair<std::shared_ptr<TimeStamp>, std::string>> pending_combined_power_;

  OfsBattDataFile batt_file_;

  // Under analog_mutex_.
  bool has_latest_raw_ = false;
  int32_t latest_raw_ = 0;
  std::shared_ptr<TimeStamp> latest_raw_time_;
  double analog_slope_ = 0.0;
  double analog_intercept_ = 0.0;

  std::unique_ptr<Poco::Timer> control_timer_;
  std::unique_ptr<Poco::Timer> write_timer_;

  // ---- Value sink of the RS485 device controllers ----
 public:
  // Registered at start in the measured stage; takes the values while the function mode has OFS.
  static ControlValueSink& ValueSink();
  // One measured value of a device, with its time, branch and device id.
  void SetDeviceData(const ControlValue& value);
};

}  // namespace velk
