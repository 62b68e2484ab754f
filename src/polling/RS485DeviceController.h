#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/TimeStamp.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/SequenceDevice.h"
#include "server/ErrorInformationInterface.h"

namespace velk {

class ByteDataHolder;
class CommunicationErrorRate;
class CurrentOperation;
class JudgedReply;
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
// definition engine's, the error records' and the schedule read-out's view of the device.
// Its sources, one concern each:
//   RS485DeviceController.cpp             polling and reply: construction, sequences, the frame of
//                                         each cycle, reading the reply, identity, network target
//   RS485DeviceControllerValues.cpp       values: measured values, rates, modes, application
//                                         variables and actions, the output-control side of a PCS
//   RS485DeviceControllerRequests.cpp     requests: requests from other threads, on-demand frames
//                                         and the questions other parts ask about the device
//   RS485DeviceControllerMaintenance.cpp  maintenance: one-shot job results, the error-rate log,
//                                         the error records' view
class RS485DeviceController : public DeviceOperationInterface,
                              public ErrorInformationInterface,
                              public SequenceDevice {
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

  // ---- Polling and reply (RS485DeviceController.cpp) ----
  // False for a device whose definition has neither a sequence "1" nor an operation 1: it has
  // nothing to poll and the channel leaves it out.
  bool IsValid() const;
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
  // False (with an E line when the answer changes) while the clock is before 2020.
  bool IsClockValid();
  bool IsMeasurementTime();

  // What the states use.
  RS485DeviceState* GetState() const { return state_; }
  void SetState(RS485DeviceState* state) { state_ = state; }
  RS485DeviceState* GetReturnState() const { return saved_state_; }
  std::shared_ptr<ResponseCondition> GetResponseCondition() const { return response_condition_; }
  RS485DeviceError* GetDeviceError() const { return device_error_.get(); }
  // Whether a reply passed the response check since the controller was made.
  bool IsReplyReceived() const { return reply_received_.load(); }
  const std::map<int32_t, std::vector<int32_t>>& GetActionMap() const { return action_map_; }
  CurrentOperation* GetCurrentOperation(Sequence sequence) const;
  OperationController* GetOperationController(Sequence sequence) const;
  OperationController* GetDefaultOperationController() const {
    return GetOperationController(kSequenceDefault);
  }
  // Lap count 0 and the current operation back at the first of the sequence.
  void RewindSequence(Sequence sequence);
  CommunicationErrorRate* GetCommunicationErrorRate() const { return error_rate_.get(); }
  double GetPowerRatio() const { return power_ratio_; }
  const std::shared_ptr<LoggingInfoDevice>& GetLoggingInfo() const { return logging_info_; }
  const std::shared_ptr<SummaryDevice>& GetSummaryDevice() const { return summary_device_; }
  const std::shared_ptr<MeasurementDevice>& GetMeasurementDevice() const {
    return measurement_device_;
  }

  // Network target of Modbus TCP requests.
  // The network target (IP host, unit id) of the sub device the operation's query names.
  void ApplyOperationNetworkTarget(const OperationInfo& operation);
  void UpdateNetworkLoggingInfo(int subDeviceNumber);
  void SetNetworkLoggingInfo(int hostNumber, int unitId);

  // The head of the controller's log lines: its name, then a blank and the message, under
  // kLogTag (V and D lines in the lazy forms).
  const std::string& LogName() const { return name_; }

  // The device's identity (DeviceOperationInterface).
  DeviceOperation* GetDeviceOperation() override;
  int32_t GetUnitId() override;
  int32_t GetChannelNumber() override;
  std::string GetName() override;
  std::string GetDeviceKey() override;

  // VT/CT ratio (vt1 / vt2) x (ct1 / ct2) in floating point; a vt2 of 0 counts as 110 and a ct2
  // of 0 as 5.
  static double ComputePowerRatio(int vt1, int vt2, int ct1, int ct2);

  // ---- Values (RS485DeviceControllerValues.cpp) ----
  // DeviceOperationInterface: values, rates, modes, application variables and actions.
  void SetMeasurementValue(const std::string& branchNumber, const std::string& measurementId,
                           int32_t scaleFactor, double value, const std::string& unit,
                           const std::string& name, const std::string& memory) override;
  bool IsIgnoreMeasurement(int32_t address) override;
  double ApplyPowerRatio(int32_t address, double value) override;
  void SetMemorySaveValue(const std::string& name, double value) override;
  double GetMemorySaveValue(const std::string& name) override;
  int32_t GetServerRate() override;
  float GetControlOutputRate(int32_t outputMode) override;
  int32_t GetPowerCompanyOrderValue() override;
  float GetBatteryRate() override;
  int32_t GetControlMode() override { return control_mode_.load(); }
  float GetSetRate() override { return set_rate_.load(); }
  void ChangeOutputRateToDevice(int32_t value, float rate) override;
  int32_t GetActiveFuncMode() override;
  bool IsStepControl() override;
  float GetStepControlForPcs(int32_t serverRate) override;
  bool HasSchedulePlantId() override;
  int32_t GetSlaveAddress() override;
  int32_t GetInAppNameValue(const std::string& name) override;
  bool ContainInAppNameValue(const std::string& name) override;
  void ExecuteAction(const std::string& name, int32_t value) override;
  virtual int GetDeviceOperationCode();
  // The measurement valid time holds now.
  bool IsNowValidTime();

  // Output control.
  // force: 1 asks for a decision even when the rate did not change.
  bool IsNeedToChangeOControlState(int force);
  // True when the device was switched to O-control (or into a B-start/B-stop sequence).
  bool ChangeOControlState();
  bool SetBStartStopSeuence();
  bool IsOutputScheduleAbnormal();
  // A reverse-power-flow state (index into the state record) to be applied at the next reply.
  void SetBackwardFlowValue(int value);
  int GetBackwardFlowValue() const { return backward_flow_index_.load(); }
  void ClearBackwardFlowValue() { backward_flow_index_ = 0; }
  void SetupBackwardFlowState();
  double GetCurrentControlRate();
  void SetControlMode(int mode) { control_mode_ = mode; }
  void SetSelfConsumptionRate(float rate) { self_consumption_rate_ = rate; }
  // A rate of a command or control: clamped to 0..100 (NaN refused, false), then the
  // output-control rate takes it truncated and the set rate that integer.
  bool SetOutputRates(float rate);
  void SetOutputControlRate(int rate);
  void SetOneDeviceMode(bool value) { one_device_mode_ = value; }
  bool IsOneDeviceMode() const { return one_device_mode_.load(); }
  int GetOutputControlRate() const { return output_control_rate_.load(); }
  float GetSelfConsumptionRate() const { return self_consumption_rate_.load(); }
  bool IsBStopped() const { return b_stopped_; }
  bool HasKind2Device() const { return has_kind2_device_; }
  const std::vector<std::string>& GetStringSensorModules() const { return string_sensor_modules_; }
  // Tests: the restart start in seconds of the monotonic clock.
  int64_t GetRestartStart() const { return restart_start_; }

  // ---- Requests (RS485DeviceControllerRequests.cpp) ----
  // Requests from other threads, carried out at the next reply; each answers whether the device
  // accepted the request.
  bool RequestRestart();
  bool SetNeedsRestartAllPcs();
  bool RequestPowerOutage();
  bool RequestPowerRestoration();

  // On-demand frames; entry: a 129-byte frame entry of the request block.
  bool PutOStreamForBc(uint8_t* entry, int* operationId);
  bool PutOStreamForMode(uint8_t* entry, const std::string& mode);
  bool PutOStreamForModeBroadcast(uint8_t* entry, const std::string& mode, bool broadcast);
  // The stop frame the board holds for the UPR trigger; empty on failure.
  std::shared_ptr<ByteDataHolder> PutOStreamFpga();
  std::shared_ptr<ByteDataHolder> GetOperationQueryData(int operationId) override;
  std::shared_ptr<ByteDataHolder> GetModeQueryData(const std::string& mode);

  // Questions other parts ask about the device and its definition.
  bool HasModeOperation(const std::string& mode);
  bool IsSupportedSequence(const std::string& mode);
  bool HasOControlSequence() const { return GetOperationController(kSequenceOControl) != nullptr; }
  bool HasBStopSequence() const { return GetOperationController(kSequenceBStop) != nullptr; }
  std::shared_ptr<const std::vector<int32_t>> GetOperationSequence(
      const std::string& mode) override;
  // The schedule read-out's own query: whether the operation's query may be read at a moved
  // start address (its "AddressSkip" is set). False without the operation or its query.
  bool IsOperationQueryEnabled(int operationId) override;
  std::string GetOperationName(int operationId) override;
  int GetOperationAddressSkip(int operationId);
  int GetVariableIntValue(const std::string& name) override;
  int DecodeUnixTime(const uint8_t* data, int length, int baseAddress) override;
  bool GetLimitBatInfo(int* lower, int* upper, int* scaleFactor);
  std::string GetDeviceType();
  bool IsPCSDevice();
  std::string GetOutputFluctuationSuppressionType();
  bool IsControlPcsTarget();
  bool HasRatedOutputSetting();
  bool IsOControlPcsTarget(std::string* mode);
  bool IsStopControlPcsTarget(std::string* mode);
  bool IsReStartControlPcsTarget(std::string* mode);
  bool DetectConnectedDevices(const std::string& kind);
  // The name of a connected or sub device of a device number; empty when there is none.
  std::string GetConnectedDeviceName(const std::string& deviceNumber);
  std::string GetSubDeviceName(const std::string& deviceNumber);
  std::string GetDeviceName();
  std::string GetDeviceSettingFile();
  int GetEmergencyStopMode();
  bool IsOutOfCycleRequest() const { return out_of_cycle_request_; }

  // ---- Maintenance (RS485DeviceControllerMaintenance.cpp) ----
  // Results of the one-shot jobs (serial read, scan, connection check), stored by the device
  // states and collected by the channel state.
  void SetSerialResult(std::shared_ptr<RS485DeviceSerialResult> result);
  std::shared_ptr<RS485DeviceSerialResult> GetSerialResult() const;
  void SetScanResult(std::shared_ptr<RS485DeviceScanInfo> result);
  std::shared_ptr<RS485DeviceScanInfo> GetScanResult() const;
  void SetConnectionResult(std::shared_ptr<RS485DeviceConnectionResult> result);
  std::shared_ptr<RS485DeviceConnectionResult> GetConnectionResult() const;
  // The definition has a "serial" operation.
  bool HasSerialOperation() const;
  void OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time);

  // The error records' view of the device (ErrorInformationInterface and its sources).
  virtual bool IsErrorValidTime();
  virtual int GetDeviceId();
  int GetErrorWaitingTime() override;
  virtual std::shared_ptr<TimeStamp> GetLastReceiveTime();
  std::string GetErrorPhysicalId() override { return GetDeviceKey(); }
  int GetErrorValue() override { return GetDeviceOperationCode(); }
  bool IsErrorNotifyTime() override { return IsErrorValidTime(); }
  std::shared_ptr<TimeStamp> GetErrorTime() override { return GetLastReceiveTime(); }

 private:
  bool IsAccessAllowed();
  bool IsRestartOperation(int operationId);
  void SwitchState(RS485DeviceState* state, const char* name);
  // Builds the request of a mode's operation with the broadcast address set as given.
  std::shared_ptr<ByteDataHolder> BuildModeRequest(const std::shared_ptr<OperationInfo>& operation,
                                                   bool broadcast);
  void CopyIntoEntry(uint8_t* entry, uint8_t address, const ByteDataHolder& bytes);
  // operation: the one whose reply was judged; judged: the parse its judging kept.
  void ForwardOfsBmcReply(OperationInfo& operation, const ByteDataHolder& response,
                          const JudgedReply& judged);
  void ForwardStatusCodes(OperationInfo& operation, const ByteDataHolder& response,
                          const JudgedReply& judged);
  // A holder for the next reply's bytes: the one the reply before last used when nothing else
  // holds it, so a steady polling reuses two holders.
  std::shared_ptr<ByteDataHolder> TakeReplyHolder();
  // The device key without a copy.
  const std::string& DeviceKeyText() const;
  void WatchStopErrors();
  void ApplyPendingSwitches();

  std::shared_ptr<LoggingInfoDevice> logging_info_;
  std::shared_ptr<ResponseCondition> response_condition_;
  // The reply bytes the response condition points into, and the holder of the reply before
  // (no condition points into it any more) kept for the next reply.
  std::shared_ptr<ByteDataHolder> response_data_;
  std::shared_ptr<ByteDataHolder> spare_response_;
  // The definition's "Restart" operation and the definition it was read from.
  std::shared_ptr<DeviceOperation> restart_definition_;
  bool has_restart_operation_ = false;
  int restart_operation_id_ = 0;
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
  // The application variables a definition reads and sets: a fixed set of names with their
  // values in place (a map per device cost a node per name). Looks up like the map it replaces.
  class AppVariables {
   public:
    using Entry = std::pair<const char*, int32_t>;
    Entry* find(const std::string& name) { return find(name.c_str()); }
    // The names the controller itself uses come as literals: no text is made for them.
    Entry* find(const char* name) {
      for (Entry& entry : entries_) {
        if (std::strcmp(name, entry.first) == 0) return &entry;
      }
      return nullptr;
    }
    Entry* end() { return nullptr; }
    size_t count(const std::string& name) { return find(name) != nullptr ? 1 : 0; }
    // Only names of the set are written; another name gets a value nothing reads.
    int32_t& operator[](const std::string& name) { return (*this)[name.c_str()]; }
    int32_t& operator[](const char* name) {
      Entry* entry = find(name);
      return entry != nullptr ? entry->second : other_;
    }

   private:
    std::array<Entry, 4> entries_{
        {{"RestartCounterStat", 0}, {"RestartCounter", 0}, {"RestartInterval", 0}, {"UPRstat", 0}}};
    int32_t other_ = 0;
  };
  AppVariables app_variables_;
  std::unique_ptr<RS485DeviceError> device_error_;
  bool request_sent_ = false;
  int channel_number_;
  // Set by the channel thread once a reply passes the response check, never cleared; read by
  // HTTP threads.
  std::atomic<bool> reply_received_{false};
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

  // ---- Output-control side; rates are set from the control threads ----
  std::atomic<bool> backward_flow_requested_{false};
  std::atomic<int> backward_flow_index_{0};
  std::atomic<bool> reboot_requested_{false};
  std::atomic<int> output_control_rate_{-1};
  std::atomic<float> set_rate_{0.0F};
  std::atomic<float> self_consumption_rate_{-1.0F};
  std::atomic<int> control_mode_{0};
  std::atomic<bool> one_device_mode_{false};
  std::atomic<bool> broadcast_address_{false};
  int self_consumption_repeat_count_ = 0;
  int output_control_repeat_count_ = 0;
  int output_control_interval_count_ = 0;
  bool b_control_previous_ = false;
  bool b_control_current_ = false;
  bool b_stopped_ = false;
  bool has_kind2_device_ = false;
  std::vector<std::string> string_sensor_modules_;
};

}  // namespace velk
