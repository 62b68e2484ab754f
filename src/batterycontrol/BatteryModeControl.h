#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/AnalogLimitCheck.h"
#include "core/FileUtil.h"
#include "core/Singleton.h"

namespace velk {

class ControlValueSink;
class SelfConsumptionAnalogControl;
struct ControlValue;
class XmlDataGeneralBatteryMode;

// Battery mode control: a mode machine over a month and time-of-day schedule
// (BatteryModeTimeSetting.csv) with charge and discharge instructions
// (ChargeDischargeInstructions.csv). A 100 ms tick decides the mode of the minute, switches
// between modes and runs the mode's laws for the PV-PCS and the batteries; in the modes SCA, FCR
// and OFS it drives those controls in its own tick. It takes itself out of the function mode when
// its settings or its schedule are missing.
class BatteryModeControl {
  VELK_SINGLETON_DECLARE(BatteryModeControl)

 public:
  // One row of the time setting.
  struct TimeSettingRow {
    int month = 1;
    int start = 0;
    int end = 1439;
    int mode = -1;
    int power = 50;
    double max = 75.0;
    double min = 25.0;
  };
  // One charge or discharge instruction.
  struct InstructionRow {
    double power = 0.0;
    int month = 0;
    int start = 0;
    int end = 0;
  };
  // A registered battery: the limits of its battery command (device units) and the rate of the
  // last command sent to it. The rate is written by the send callbacks without the control lock.
  struct BatteryInfo {
    BatteryInfo(std::string key, int32_t minimum, int32_t maximum, int32_t scaleFactor)
        : device_key(std::move(key)), min(minimum), max(maximum), scale(scaleFactor) {}
    const std::string device_key;
    const int32_t min;
    const int32_t max;
    const int32_t scale;
    std::atomic<double> rate{0.0};
  };
  using BatteryMap = std::map<std::string, std::shared_ptr<BatteryInfo>>;
  using RateMap = std::map<std::string, double>;

  // The battery modes the schedule switches between (GetCurrentMode). Not the function-mode bits
  // of FunctionMode: kBatteryModeOfs is 6 where FunctionMode::kOfs is 8.
  static constexpr int kBatteryModeNone = -1;
  static constexpr int kBatteryModeUncontrolled = 0;
  static constexpr int kBatteryModeFix = 1;
  static constexpr int kBatteryModeSca = 2;
  static constexpr int kBatteryModeChg = 3;
  static constexpr int kBatteryModeDis = 4;
  static constexpr int kBatteryModeFcr = 5;
  static constexpr int kBatteryModeOfs = 6;
  static constexpr int kBatteryModeOut = 7;
  static constexpr int kBatteryModeGch = 8;
  // Minutes of a day and months of the minute table.
  static constexpr int kMinutesPerDay = 1440;
  static constexpr int kMonths = 12;
  static constexpr std::size_t kMaxInstructions = 50;
  static constexpr int kPvSendRetryCount = 3;

  virtual ~BatteryModeControl();

  // "NON", "UNC", ... for the modes, the decimal number for any other value.
  static std::string ModeToString(int mode);
  // Every mode but NON (-1) and OUT (7).
  static bool IsNormalMode(int mode);

  // ---- The schedule files ----
  // Reads the `batteryMode` settings and the time-setting file; false (and battery mode taken
  // out of the function mode) when battery mode cannot run.
  bool Initialize();
  // The 1 s file work: reads the instruction file again when it changed.
  void CheckScheduleFileUpdate(Poco::Timer& timer);

  bool IsEnabled() const { return enabled_.load(); }
  int GetCurrentMode() const { return current_mode_.load(); }
  std::vector<TimeSettingRow> GetTimeSettingRows();
  std::vector<InstructionRow> GetInstructionRows();

  // The rows a time-setting text yields, in file order; `discarded` (when given) gets the lines
  // that were thrown away.
  static std::vector<TimeSettingRow> ParseTimeSettingText(const std::string& text,
                                                          std::vector<std::string>* discarded);
  // The rows an instruction text yields (at most kMaxInstructions).
  static std::vector<InstructionRow> ParseInstructionText(const std::string& text);
  // Index into `rows` of each minute of each month ((month - 1) * 1440 + minute), -1 where none:
  // a later row overwrites an earlier one.
  static std::vector<int32_t> BuildMinuteTable(const std::vector<TimeSettingRow>& rows);
  // Whether an instruction of `month` covers `minute`; the last such row in file order gives
  // the power.
  static bool FindInstruction(const std::vector<InstructionRow>& rows, int month, int minute,
                              double* power);

  // Reads BatteryModeTimeSetting.csv; false when it does not exist.
  bool UpdateBatteryModeTimeSetting();
  void ReadChargeDisChargeInstructions();
  // The row of `month` and `minute`: keeps `current` while the minute lies inside it in the same
  // month, and while the minute table has no row; true when `current` changed.
  bool FindTimeSetting(int month, int minute, const TimeSettingRow*& current,
                       int& currentMonth) const;
  // The instruction in force at the current local time; every lookup is logged.
  bool GetScheduledChargeDischargePowerKw(double* power);
  // The stop state follows the marker file.
  void UpdateStopState();
  void CreateStopStateFile();
  bool IsStopState() const { return stop_state_.load(); }

  // ---- Start, stop and the tick ----
  bool StartLogging();
  void StopLogging();
  void OnTimer(Poco::Timer& timer);
  // One tick at the current local time (OnTimer without its time check). The timer is handed on
  // to the driven frequency reserve, which counts the periods it skipped; without one, a timer
  // that never runs stands in.
  void ProcessCycle(Poco::Timer& timer);
  void ProcessCycle();

  // ---- Value sink of the RS485 device controllers ----
  // Registered at start in the measured stage; takes the values while the function mode has BMC.
  static ControlValueSink& ValueSink();
  void SetReceivedValue(const ControlValue& value);
  void SetDeviceData(const std::string& deviceType, const std::string& physicalId,
                     const std::vector<std::string>& statusCodes);

  // ---- What the channel control modes ask of battery mode control ----
  // Attempts of a put: with `batteries` frequency reserve's count, otherwise its own.
  int GetSendRetryCount(bool batteries);
  void SetSendRetryCount(bool batteries, int count);
  void NotifySendStart(const std::string& ofsType);
  void NotifySendComplete(const std::string& ofsType);
  // A battery with the command "limit on_Bat": its command limits and scale.
  void SetBatteryDevice(const std::string& deviceKey, int32_t low, int32_t high, int32_t scale);
  // True in the battery modes UNC (0) and NON (-1).
  bool IsBatteryModeUncontrolled() const;

  // ---- What the sends report back (no lock: they come while the tick holds its lock) ----
  void UpdatePvPcsControlRate(double rate);
  void UpdatePvPcsControlRateAverage(const std::map<std::string, double>& rates);
  void UpdateBatteryControlRate(const std::map<std::string, double>& rates);

  // ---- Read-outs ----
  double GetLastPvPcsRate() const { return last_pv_rate_.load(); }
  double GetLastBatteryRate() const { return last_battery_rate_.load(); }
  // The registered batteries (a snapshot).
  std::shared_ptr<const BatteryMap> GetBatteries() const;
  double GetAverageSoc();
  double GetPvGeneration();
  double GetPurchasedPower();

  // Forgets the measured values, the batteries, the counts and the rates, as at process start
  // (the timer must be stopped; tests and benchmarks only).
  void ResetForTest();

 private:
  BatteryModeControl();
  bool Fail();
  // Self-consumption's analog control, marked as driven by this control; null when there is none.
  std::shared_ptr<SelfConsumptionAnalogControl> DrivenAnalogControl();
  void CopySettings(const XmlDataGeneralBatteryMode& block);
  void ReadPvSetting(const std::string& text);
  void StopTimer();
  std::string StopStatePath();

  // The steps of the tick, control lock held from DecideNextMode on.
  void CheckAnalogLimit();
  void SetAnalogError(bool error, const std::string& detail);
  void DecideNextMode();
  void ProcessModeStop(int mode);
  void ProcessModeStart(int previous, int next);
  void ControlRates(Poco::Timer& timer);

  // The laws; control lock held.
  const TimeSettingRow& Row() const;
  double Indication(bool* present);
  bool CountOvertime(const char* name, const char* saleName, double sale, double indication);
  double ControlPvPcsForCharge(const char* name);
  double ControlPvPcsForDischarge();
  double ControlPvPcsForPowerOutage();
  RateMap ControlBatteryForFixed();
  RateMap ControlBatteryForSelfConsumption();
  RateMap ControlBatteryForCharge(bool fromGrid);
  RateMap ControlBatteryForDischarge();
  RateMap SetBatteryControlRate(const char* name, double rate);
  RateMap SetBatteryControlRate(const char* name, const RateMap& rates);
  static double CommandOf(const BatteryInfo& battery, double rate);
  double Capacity() const;
  // The instruction in force at `local` (control lock held); logs the outcome.
  bool ScheduledPowerAt(const std::tm& local, double* power);
  // The average SOC over the registered batteries, with the sum and count it comes from.
  void RecomputeAverageSoc(double* sum, int* count);

  // The settings, copied by Initialize before the timer starts.
  struct Settings {
    int analog_upper_limit = 4000;
    int analog_lower_limit = 400;
    int analog_limit_over_time = 60;
    int battery_rated_output = 50;
    int inhibition_ratio = 100;
    int raise = 3;
    int lowering = 3;
    int discharge_threshold = 20;
    int charge_threshold = 10;
    bool power_outage_mode = false;
    int contact_detection_no = 1;
    double pv_stop_soc = 70.0;
    double pv_restart_soc = 30.0;
    double inc = 3.0;
    double dec = 3.0;
    int interval_ticks = 50;
    int overtime_ticks = 3000;
    int limit_ticks = 600;
  };

  // Guards the mode decision, the measured values, the instruction list and the laws. Not
  // recursive: nothing the tick calls while holding it may take it again.
  std::mutex control_mutex_;
  // Held while a file is read.
  std::mutex file_mutex_;
  // Guards the timer object and the stop-state path; never held while the timer is stopped.
  std::mutex timer_mutex_;
  std::unique_ptr<Poco::Timer> timer_;
  // Handed to the driven controls by ticks that come without a timer; never started.
  Poco::Timer idle_timer_;
  // Also under timer_mutex_.
  std::string stop_state_path_;

  std::atomic<bool> enabled_{false};
  std::atomic<int> current_mode_{kBatteryModeNone};
  Settings settings_;
  std::vector<std::string> pv_pcs_keys_;
  double pcs_capacity_ = 0.0;
  double five_percent_ = 0.0;

  // The schedule (written by Initialize only).
  std::vector<TimeSettingRow> time_settings_;
  std::vector<int32_t> minute_table_;
  const TimeSettingRow default_row_{};
  const TimeSettingRow* current_row_ = nullptr;
  int current_row_month_ = -1;

  // The instructions, under control_mutex_.
  std::vector<InstructionRow> instructions_;
  FileUtil::ChangeStamp instructions_file_stamp_;
  int instructions_file_state_ = -1;

  std::atomic<bool> stop_state_{false};

  // The tick's own state (tick thread; the mode fields under control_mutex_).
  int next_mode_ = kBatteryModeNone;
  bool mode_changed_ = false;
  int32_t raw_analog_ = 0;
  int32_t previous_raw_analog_ = 0;
  AnalogLimitCheck analog_check_;
  std::tm time_{};
  int battery_tick_count_ = 0;
  int overtime_count_ = 0;

  // Measured values, under control_mutex_.
  RateMap soc_max_rates_;
  RateMap soc_min_rates_;
  RateMap socs_;
  double soc_max_average_ = 0.0;
  double soc_min_average_ = 0.0;
  double average_soc_ = 0.0;
  double irradiation_ = 0.0;
  double pv_generation_ = 0.0;
  double purchased_power_ = 0.0;
  bool new_soc_in_out_ = false;
  bool new_purchased_power_ = false;

  // Replaced whole under control_mutex_; read through atomic loads by the send callbacks.
  std::shared_ptr<const BatteryMap> batteries_;

  // Attempts of each PV-PCS put, from the first logging start on.
  std::atomic<int> send_retry_count_{kPvSendRetryCount};
  std::atomic<double> last_pv_rate_{0.0};
  std::atomic<double> last_battery_rate_{0.0};
};

}  // namespace velk
