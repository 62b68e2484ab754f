#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/Singleton.h"
#include "outputcontrol/OutputControlRecords.h"

namespace velk {

class ByteDataHolder;
class Channel;
class ControlValueSink;
class TimeStamp;

// Limits the PCS output to the rate of the schedule the output-control daemon holds. It reads
// its settings from SystemSetting.xml after every load and takes output control out of the
// function mode when the settings cannot carry it.
class OutputControlManager {
  VELK_SINGLETON_DECLARE(OutputControlManager)

 public:
  virtual ~OutputControlManager();

  // A daemon target: interval start (UTC "%Y%m%d%H%M%S"), power in kW, reply result code.
  struct Target {
    std::string time_ = "20200101000000";
    double power_ = 0.0;
    int code_ = 1;
  };

  // Fallback rates in percent.
  static constexpr int kClockErrorRate = 0;
  static constexpr int kScheduleErrorRate = 0;
  static constexpr int kDaemonErrorRate = 100;
  static constexpr int kWithoutControlRate = 100;

  // Reads the output-control settings again from the loaded SystemSetting.xml records.
  void UpdateOutputControlSetting();
  // An output-control plant id is set and the settings are complete.
  bool IsOutputControlEnable();
  bool IsOutputControlEnabled() { return IsOutputControlEnable(); }
  // outputControlPlantId of the loaded SystemSetting.xml (read now) is not empty.
  bool IsPlantIdSet();
  bool IsReverseFlowMode();

  std::string GetPlantId();
  double GetEquipmentCapacity();
  int GetElectricityMeterId();
  // Stores the capacity text as facilityCertifiedCapacity of SystemSetting.xml.
  bool SetCapacityToSystemSetting(const std::string& capacity);

  // ---- The control rate ----
  // The rate (0..100 %) the PCS are to be held to now; `caller` labels the schedule-log line.
  int GetCurrentControlRate(const std::string& caller, bool applyEms);
  double GetCurrentTargetPower(bool applyEms);
  // The target power of the schedule, -1.0 when there is none.
  double GetScheduleValue(bool applyEms);
  void UpdateCurrentTargetPower(const std::string& time, int code, bool storeDaemonCopy,
                                double power);
  void UpdateNextTargetPower(const std::string& time, int code, bool storeDaemonCopy, double power);
  void SetMeterValue(const std::string& physicalId, const std::string& branchNo,
                     const std::string& valueId, double value, int scaleFactor, int deviceId);
  // Registered at start in the summarised stage after self-consumption: takes the summarised
  // values (as SetMeterValue) while a plant id is set.
  static ControlValueSink& ValueSink();
  // Records a rate the PCS were sent: a changed rate becomes one output-control history row.
  void UpdateOutputRate(int rate);
  void SetLastOutputRate(int rate);
  // In OC_OFS: whether output control or fluctuation suppression drives the PCS; switches the
  // logging to it. Returns the function mode chosen (4 or 8).
  int UpdateActiveMode();
  void SetVelkocdErrorCount();
  void ClearVelkocdErrorCount();
  bool IsOutputControllable();
  bool IsIGOControlCondition();

  bool IsClockValid();
  bool IsVelkocdScheduleError();
  bool IsVelkocdCommunication();
  bool IsNeedOutput();

  double CalcOutputControlPower(int rate);
  int CalcOutputControlRate(double power);
  int CalcOutputControlFitRate(int previousRate, double target, double meterPower);
  int CalcOutputControlReverseCurrentFlowRate(int previousRate, double target, double meterPower);

  // ---- Step control ----
  // Output control runs in step-control mode (the settings' step control for OC).
  bool IsStepControl();
  // The rate to send next: moves from `previousRate` toward the current rate by at most one step.
  int GetStepControlRate(int previousRate);
  int GetPercentPerStep();
  // Percent per send so that 0 to 100 % takes `fullScaleSeconds` at one send per
  // `sendInterval` seconds; at least 1.
  static int CalcPercentPerStep(int fullScaleSeconds, int sendInterval);
  // Certified capacity / rated output total to one decimal; 1.0 (no conversion) when the rated
  // output total is not positive.
  static double CalcCapacityConversion(double certifiedCapacity, double ratedOutputTotal);
  double GetCapacityConversion();
  // The output rate for a PCS: rate x the capacity conversion factor.
  float GetStepControlForPcs(int rate);

  // ---- EMS schedule ----
  // One EMS input file judged: "<rate 0..100>,<%Y%m%d%H%M%S Japan time, later today>".
  struct ExtSchedule {
    enum Status { kOk, kShortage, kBadRate, kBadTime };
    Status status_ = kShortage;
    int field_count_ = 0;
    std::string rate_text_;
    std::string time_text_;
    int rate_ = -1;
    // UTC "%Y%m%d%H%M%S" until which the rate holds.
    std::string until_;
  };
  static ExtSchedule ParseExtSchedule(const std::string& data, const TimeStamp& now);
  bool IsExtScheduleValid();
  int ApplyExtRate(int rate);
  // Takes in the EMS input file (read once, then deleted).
  void UpdateExtSchedule();
  // Recomputes the working targets under the EMS rate and writes the output file.
  void UpdateExtCurrentTarget();
  void WriteExtSchedule(const std::string& time, double power);
  int GetExtRate();
  std::string GetExtTime();

  Target GetWorkingCurrentTarget();
  Target GetWorkingNextTarget();
  int GetCurrentRate();

  // Tests: values the settings and the meter would give.
  void SetCapacitiesForTest(double equipmentCapacity, double ratedOutputTotal);
  void SetSalesTypeForTest(const std::string& salesType);
  void SetEnabledForTest(bool enabled, int meterId);
  void SetStepsForTest(int raise, int lowering);
  void SetEmsEnabledForTest(bool enabled);
  void SetNewMeterValueForTest(bool value);
  void SetCurrentRateForTest(int rate);
  void SetCloudSendForTest(bool value);
  // Tests and the settings load: the factor of GetStepControlForPcs.
  void SetCapacityConversion(double factor);
  void SetStepControlForTest(bool value);

  // The output-control server got a new schedule: the next poll fetches the targets again.
  void RequestTargetUpdate();
  // Returns the request flag and clears it.
  bool TakeTargetUpdateRequest();

  // One exchange with the output-control daemon on the request channel; the caller waits for
  // it (never call this on that channel's worker). The bytes must stay alive until it returns.
  // Empty on any failure.
  std::shared_ptr<ByteDataHolder> SendCommand(const uint8_t* data, int length);
  // The daemon's stop: every later exchange is empty at once, the queued ones are given up and
  // the channel's worker is joined after the exchange it runs. The channel stays stopped.
  void Stop();

  // One builder per request type; each returns its reply record, empty when nothing usable
  // came back. Texts longer than their field are cut (plant id 26, URL and path 255).
  std::shared_ptr<ResponseUpdateOutputControlSchedule_> SendUpdateOutputControlSchedule();
  // Sends nothing when the plant id or the URL is empty.
  std::shared_ptr<ResponseCheckPlantId_> SendCheckPlantId(const std::string& plantId,
                                                          const std::string& url);
  // Sends nothing when the path is empty.
  std::shared_ptr<ResponseUpdateFixedSchedule_> SendUpdateFixedSchedule(const std::string& path,
                                                                        bool overwrite);
  std::shared_ptr<ResponseChangeSettingNotify_> SendChangeSettingNotify();
  std::shared_ptr<ResponseCurrentTargetPower_> SendCurrentTargetPower(double capacityKw);
  std::shared_ptr<ResponseNextTargetPower_> SendNextTargetPower(double capacityKw);
  std::shared_ptr<ResponseFlushLog_> SendFlushLog();

 private:
  OutputControlManager();
  void Disable();
  // The active function UpdateActiveMode picks (4 or 8), and its log line.
  int ChooseActiveMode(bool combined);
  // Called with mutex_ held.
  bool IsClockValidLocked();
  bool IsScheduleErrorLocked() const;
  bool IsCommunicationLocked() const;
  bool IsNeedOutputLocked() const;
  bool IsExtScheduleValidLocked();
  int ApplyExtRateLocked(int rate);
  double CalcPowerLocked(int rate) const;
  int CalcRateLocked(double power) const;
  int FitRateLocked(int previousRate, double target, double meterPower) const;
  int ReverseFlowRateLocked(int previousRate, double target, double meterPower) const;
  double TargetPowerLocked(bool applyEms);
  // The power of the daemon's schedule entry in force now (the working copy when the EMS rate
  // applies); false before the current entry begins.
  bool ScheduledPowerLocked(const char* name, bool applyEms, double* power);
  int ControlRateLocked(const std::string& caller, bool applyEms);
  void UpdateExtScheduleLocked();
  void ComputeStepFieldsLocked(int fullScaleSeconds, int sendInterval);
  template <class Record>
  std::shared_ptr<Record> Exchange(const OutputControlRecords::RequestBuilder& request);

  std::atomic<bool> target_update_requested_{false};
  // Every exchange with the daemon runs on its one worker, one at a time.
  std::unique_ptr<Channel> request_channel_;
  // Orders each enqueue against the stop, so no exchange is queued after the queue was dropped.
  std::mutex stop_mutex_;
  bool stopped_ = false;
  std::mutex mutex_;
  int current_rate_ = 100;
  int raise_step_ = 0;
  int lowering_step_ = 0;
  int communication_error_max_ = 0;
  bool cloud_send_ = false;
  double meter_power_ = 0.0;
  bool new_meter_value_ = true;
  Target working_current_;
  Target daemon_current_;
  Target working_next_;
  Target daemon_next_;
  int velkocd_error_count_ = 0;
  int percent_per_step_ = 0;
  bool ems_enabled_ = false;
  int ext_rate_ = -1;
  std::string ext_time_ = "20200101000000";
  bool enabled_ = false;
  std::string plant_id_;
  bool stand_alone_ = false;
  bool step_control_ = false;
  std::string server_url_;
  double facility_certified_capacity_ = 0.0;
  std::string electricity_sales_type_ = "0";
  int electricity_meter_id_ = 0;
  double rated_output_total_ = 0.0;
  double panel_total_ = 0.0;
  double equipment_capacity_ = 0.0;
  double capacity_conversion_ = 0.0;
};

}  // namespace velk
