#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "devicedef/DeviceOperationInterface.h"
#include "server/ErrorInformationInterface.h"

namespace velk {

class ByteDataHolder;
class CommunicationErrorRate;
class CurrentOperation;
class LoggingInfoDevice;
class MeasurementDevice;
class OperationController;
class OperationInfo;
class RS485DeviceConnectionResult;
class RS485DeviceError;
class RS485DeviceScanInfo;
class RS485DeviceSerialResult;
class RS485DeviceState;
class ResponseCondition;
class SummaryDevice;

// The per-device object of a channel: at each cycle it puts the device's next request frame into
// the channel's request block, and for the daemon's reply it classifies communication errors,
// has the device definition judge the reply and lets the device's state move on. It is also the
// definition engine's and the error records' view of the device.
class RS485DeviceController : public DeviceOperationInterface, public ErrorInformationInterface {
 public:
  // The sequences of a device; all but the default one exist only when the definition has them.
  enum Sequence {
    kSequenceDefault = 0,
    kSequenceOControl,
    kSequenceInitialize,
    kSequenceIgOControl,
    kSequenceBStart,
    kSequenceBStop,
    kSequenceComFaultStop,
    kSequencePowerOutage,
    kSequencePowerRestoration,
    kSequenceCount
  };
  static constexpr const char* kLogTag = "485DevCtl";
  // Reply record: 16-bit length, receive status, frame.
  static constexpr int kMaxReplyLength = 438;
  // Receive status reported for a reply the definition judged failed.
  static constexpr int kJudgedFailedStatus = 64;

  RS485DeviceController(int channelNumber, std::shared_ptr<LoggingInfoDevice> loggingInfo);
  ~RS485DeviceController() override;
  RS485DeviceController(const RS485DeviceController&) = delete;
  RS485DeviceController& operator=(const RS485DeviceController&) = delete;

  // False for a device whose definition has neither a sequence "1" nor an operation 1: it has
  // nothing to poll and the channel leaves it out.
  bool IsValid() const;

  // ---- Polling cycle ----
  // A polling cycle: one request counted, the answered flag cleared.
  void BeginCycle();
  // A pass or tick that is not itself a poll: only the answered flag is cleared.
  void BeginPass();
  bool IsAnsweredThisCycle() const;
  // entry: the device's 129-byte frame entry of the request block.
  bool PutOStream(uint8_t* entry);
  // record: the device's reply record (16-bit length, status, frame).
  void AnalyzeResponseData(const uint8_t* record, const std::shared_ptr<TimeStamp>& receiveTime);
  bool CheckCommunicationError(int status, int length);
  void AnalyzeInitialResponse();
  void IsSummary();
  bool IsAccessDevice();
  int GetLastOperationId() const;
  int GetAddress() const;
  void GetPortParams(uint8_t* record);
  void GetDeviceRecord(uint8_t* record);
  void OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time);

  // ---- What the states use ----
  RS485DeviceState* GetState() const { return state_; }
  void SetState(RS485DeviceState* state) { state_ = state; }
  RS485DeviceState* GetReturnState() const { return saved_state_; }
  std::shared_ptr<ResponseCondition> GetResponseCondition() const { return response_condition_; }
  RS485DeviceError* GetDeviceError() const { return device_error_.get(); }
  const std::map<int32_t, std::vector<int32_t>>& GetActionMap() const { return action_map_; }
  CurrentOperation* GetCurrentOperation(Sequence sequence) const;
  OperationController* GetOperationController(Sequence sequence) const;
  OperationController* GetDefaultOperationController() const {
    return GetOperationController(kSequenceDefault);
  }
  // Lap count 0 and the current operation back at the first of the sequence.
  void RewindSequence(Sequence sequence);
  std::string GetDeviceType();
  bool IsPCSDevice();
  // Output-control decisions; no change is asked for until the value side decides them.
  bool IsNeedToChangeOControlState(bool force);
  bool ChangeOControlState();
  CommunicationErrorRate* GetCommunicationErrorRate() const { return error_rate_.get(); }
  double GetPowerRatio() const { return power_ratio_; }
  const std::shared_ptr<LoggingInfoDevice>& GetLoggingInfo() const { return logging_info_; }

  // ---- Results of the one-shot jobs, stored by the device states ----
  void SetSerialResult(std::shared_ptr<RS485DeviceSerialResult> result);
  std::shared_ptr<RS485DeviceSerialResult> GetSerialResult() const;
  void SetScanResult(std::shared_ptr<RS485DeviceScanInfo> result);
  std::shared_ptr<RS485DeviceScanInfo> GetScanResult() const;
  void SetConnectionResult(std::shared_ptr<RS485DeviceConnectionResult> result);
  std::shared_ptr<RS485DeviceConnectionResult> GetConnectionResult() const;
  // The definition has a "serial" operation.
  bool HasSerialOperation() const;
  const std::shared_ptr<SummaryDevice>& GetSummaryDevice() const { return summary_device_; }
  const std::shared_ptr<MeasurementDevice>& GetMeasurementDevice() const {
    return measurement_device_;
  }

  // ---- Requests from other threads ----
  void RequestRestart() { restart_requested_ = true; }
  void RequestPowerOutage() { power_outage_requested_ = true; }
  void RequestPowerRestoration() { power_restoration_requested_ = true; }

  // ---- Network target of Modbus TCP requests ----
  void ApplyOperationNetworkTarget(int operationId);
  void UpdateNetworkLoggingInfo(int subDeviceNumber);
  void SetNetworkLoggingInfo(int hostNumber, int unitId);

  // "Verbose", "Debug", "Info", "Warn", "Error", "Fatal"; any other level logs at D. The line is
  // the controller's name, a blank and the message, under the tag "485DevCtl".
  void Log(const std::string& level, const std::string& tag, const std::string& message);

  // ---- DeviceOperationInterface ----
  bool IsIgnoreMeasurement(int32_t address) override;
  double ApplyPowerRatio(int32_t address, double value) override;
  void SetMemorySaveValue(const std::string& name, double value) override;
  double GetMemorySaveValue(const std::string& name) override;
  DeviceOperation* GetDeviceOperation() override;
  int32_t GetSlaveAddress() override;
  int32_t GetUnitId() override;
  int32_t GetChannelNumber() override;
  std::string GetName() override;
  int32_t GetInAppNameValue(const std::string& name) override;
  bool ContainInAppNameValue(const std::string& name) override;
  void ExecuteAction(const std::string& name, int32_t value) override;
  std::string GetDeviceKey() override;

  // ---- Own operations, most also serving the error records ----
  virtual bool IsErrorValidTime();
  virtual int GetDeviceId();
  int GetErrorWaitingTime() override;
  virtual int GetDeviceOperationCode();
  virtual std::shared_ptr<TimeStamp> GetLastReceiveTime();

  // ---- ErrorInformationInterface ----
  std::string GetErrorPhysicalId() override { return GetDeviceKey(); }
  int GetErrorValue() override { return GetDeviceOperationCode(); }
  bool IsErrorNotifyTime() override { return IsErrorValidTime(); }
  std::shared_ptr<TimeStamp> GetErrorTime() override { return GetLastReceiveTime(); }

  // The name of a connected or sub device of a device number; empty when there is none.
  std::string GetConnectedDeviceName(const std::string& deviceNumber);
  std::string GetSubDeviceName(const std::string& deviceNumber);
  // False (with an E line when the answer changes) while the clock is before 2020.
  bool IsClockValid();
  bool IsMeasurementTime();

  // VT/CT ratio (vt1 / vt2) x (ct1 / ct2) in floating point; a vt2 of 0 counts as 110 and a ct2
  // of 0 as 5.
  static double ComputePowerRatio(int vt1, int vt2, int ct1, int ct2);

 private:
  bool IsAccessAllowed();
  bool IsRestartOperation(int operationId);
  void ForwardStatusCodes(const ByteDataHolder& response);
  void WatchStopErrors();
  void ApplyPendingSwitches();

  std::shared_ptr<LoggingInfoDevice> logging_info_;
  std::shared_ptr<ResponseCondition> response_condition_;
  // The reply bytes the response condition points into.
  std::shared_ptr<ByteDataHolder> response_data_;
  std::shared_ptr<SummaryDevice> summary_device_;
  std::shared_ptr<MeasurementDevice> measurement_device_;
  // Set on the channel; read by command threads.
  std::shared_ptr<OperationInfo> last_operation_;
  mutable std::mutex last_operation_mutex_;
  std::shared_ptr<TimeStamp> last_receive_time_;
  std::array<std::shared_ptr<CurrentOperation>, kSequenceCount> current_operations_;
  std::array<std::shared_ptr<OperationController>, kSequenceCount> operation_controllers_;
  RS485DeviceState* state_ = nullptr;
  RS485DeviceState* saved_state_ = nullptr;
  std::map<std::string, int32_t> app_variables_;
  std::unique_ptr<RS485DeviceError> device_error_;
  bool request_sent_ = false;
  int channel_number_;
  bool reply_received_ = false;
  std::atomic<bool> restart_requested_{false};
  std::atomic<bool> power_outage_requested_{false};
  std::atomic<bool> power_restoration_requested_{false};
  double power_ratio_ = 0.0;
  int restart_interval_ = 0;
  int64_t restart_start_ = 0;
  bool out_of_cycle_request_ = false;
  std::map<std::string, double> memory_save_values_;
  std::string name_;
  std::map<int32_t, std::vector<int32_t>> action_map_;
  std::vector<std::string> stop_error_names_;
  std::unique_ptr<TimeStamp> stop_error_since_;
  int com_fault_stop_migration_ = 0;
  bool com_fault_stop_done_ = false;
  std::unique_ptr<CommunicationErrorRate> error_rate_;
  // Results of the one-shot jobs: written on the channel, collected by the channel state.
  mutable std::mutex result_mutex_;
  std::shared_ptr<RS485DeviceSerialResult> serial_result_;
  std::shared_ptr<RS485DeviceScanInfo> scan_result_;
  std::shared_ptr<RS485DeviceConnectionResult> connection_result_;
  // The last answer of the clock check, so a wrong clock is logged once per change.
  int clock_valid_ = -1;

  // ---- Device queries LoggingManager's commands use (stand-ins until the on-demand requests
  // land) ----
 public:
  std::shared_ptr<ByteDataHolder> GetModeQueryData(const std::string& mode);
  std::shared_ptr<ByteDataHolder> GetOperationQueryData(int operationId);
  std::shared_ptr<const std::vector<int32_t>> GetOperationSequence(const std::string& mode);
  bool IsOControlPcsTarget(std::string& mode);
  bool IsReStartControlPcsTarget(std::string& mode);
  bool IsStopControlPcsTarget(std::string& mode);
  std::string GetDeviceName();
  void SetOutputControlRate(int rate);
};

}  // namespace velk
