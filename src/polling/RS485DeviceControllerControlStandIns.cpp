// Stand-ins of the device controller's on-demand frames and control setters that the channel
// control modes use; the device controller's own output-control work replaces them.

#include <Poco/Exception.h>

#include <cstdio>
#include <cstring>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/Variableinformation.h"
#include "devicedef/Variables.h"
#include "logs/RawDataLog.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485DeviceController.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataDeviceList.h"

namespace velk {

namespace {

// The controller as the engine sees it, except that the slave address reads 0: the frame
// built through it is the broadcast form of the operation.
class BroadcastAddressView : public DeviceOperationInterface {
 public:
  // Holds a plain reference, so the view must not outlive the controller. PutModeFrame creates it
  // on the stack around a single BuildRequest call.
  explicit BroadcastAddressView(RS485DeviceController& device) : device_(device) {}

  // Forwards to the controller, as the other overrides do except GetSlaveAddress. A value stored
  // while a broadcast frame is built therefore lands in the real device state and not in a copy.
  void SetMeasurementValue(const std::string& branchNumber, const std::string& measurementId,
                           int32_t scaleFactor, double value, const std::string& unit,
                           const std::string& name, const std::string& memory) override {
    device_.SetMeasurementValue(branchNumber, measurementId, scaleFactor, value, unit, name,
                                memory);
  }
  bool IsIgnoreMeasurement(int32_t address) override {
    return device_.IsIgnoreMeasurement(address);
  }
  double ApplyPowerRatio(int32_t address, double value) override {
    return device_.ApplyPowerRatio(address, value);
  }
  void SetMemorySaveValue(const std::string& name, double value) override {
    device_.SetMemorySaveValue(name, value);
  }
  double GetMemorySaveValue(const std::string& name) override {
    return device_.GetMemorySaveValue(name);
  }
  int32_t GetServerRate() override { return device_.GetServerRate(); }
  float GetControlOutputRate(int32_t outputMode) override {
    return device_.GetControlOutputRate(outputMode);
  }
  int32_t GetPowerCompanyOrderValue() override { return device_.GetPowerCompanyOrderValue(); }
  float GetBatteryRate() override { return device_.GetBatteryRate(); }
  int32_t GetControlMode() override { return device_.GetControlMode(); }
  float GetSetRate() override { return device_.GetSetRate(); }
  float GetRatedOutput() override { return device_.GetRatedOutput(); }
  float GetSolarBatteryPower() override { return device_.GetSolarBatteryPower(); }
  void ChangeOutputRateToDevice(int32_t value, float rate) override {
    device_.ChangeOutputRateToDevice(value, rate);
  }
  DeviceOperation* GetDeviceOperation() override { return device_.GetDeviceOperation(); }
  // The one answer that is not the controller's. Modbus reserves address 0 for broadcast: slaves
  // carry out such a frame but send no reply.
  int32_t GetSlaveAddress() override { return 0; }
  int32_t GetUnitId() override { return device_.GetUnitId(); }
  int32_t GetChannelNumber() override { return device_.GetChannelNumber(); }
  std::string GetName() override { return device_.GetName(); }
  int32_t GetInAppNameValue(const std::string& name) override {
    return device_.GetInAppNameValue(name);
  }
  bool ContainInAppNameValue(const std::string& name) override {
    return device_.ContainInAppNameValue(name);
  }
  void ExecuteAction(const std::string& name, int32_t value) override {
    device_.ExecuteAction(name, value);
  }
  std::string GetDeviceKey() override { return device_.GetDeviceKey(); }

 private:
  RS485DeviceController& device_;
};

}  // namespace

// Keeps the rate in two forms: the integer that GetServerRate reads and a float in set_rate_. A
// rate of -1 is stored unchanged in both, as -1 and -1.0; GetServerRate is where it turns into
// 100.
void RS485DeviceController::SetOutputRates(int rate) {
  output_control_rate_ = rate;
  set_rate_ = static_cast<float>(rate);
}

// A stored -1 counts as no restriction and gives 100, while 0 stays 0. The value is loaded once,
// so the comparison and the result use the same rate even if SetOutputRates runs in between.
int32_t RS485DeviceController::GetServerRate() {
  const int rate = output_control_rate_.load();
  return rate == -1 ? 100 : rate;
}

// Mode 8 takes the set rate, mode 32 the server rate, and any other mode falls through to the
// battery rate. With a stored rate of -1, mode 32 gives 100.0 because it goes through
// GetServerRate.
float RS485DeviceController::GetControlOutputRate(int32_t outputMode) {
  if (outputMode == 8) return GetSetRate();
  if (outputMode == 32) return static_cast<float>(GetServerRate());
  return GetBatteryRate();
}

// Without an explicit choice the frame is built in broadcast form, and an unsupported mode is
// logged.
bool RS485DeviceController::PutOStreamForMode(uint8_t* entry, const std::string& mode) {
  return PutModeFrame(entry, mode, true, true);
}

bool RS485DeviceController::PutOStreamForModeBroadcast(uint8_t* entry, const std::string& mode,
                                                       bool broadcast) {
  return PutModeFrame(entry, mode, broadcast, true);
}

// Returns true once entry holds the frame and the bookkeeping for its answer is done. The early
// returns for an unknown mode or an unusable request come before entry is written, so the caller
// must go by the result and not by the content of entry.
bool RS485DeviceController::PutModeFrame(uint8_t* entry, const std::string& mode, bool broadcast,
                                         bool logUnsupported) {
  if (entry == nullptr) return false;
  try {
    DeviceOperation* definition = GetDeviceOperation();
    const std::shared_ptr<OperationInfo> operation =
        definition != nullptr ? definition->GetOperationInfoByMode(mode) : nullptr;
    if (!operation) {
      // With logUnsupported false a caller can try a mode that the definition may lack without
      // filling the log; the result is false either way.
      if (logUnsupported) Log("Debug", "", mode + " not support.");
      return false;
    }
    ApplyOperationNetworkTarget(operation->GetOperationId());
    std::shared_ptr<ByteDataHolder> request;
    if (broadcast) {
      // The address is replaced in the view and not in the controller, so code that asks the
      // controller for its slave address during the build still gets the real one.
      BroadcastAddressView view(*this);
      request = operation->BuildRequest(view);
    } else {
      request = operation->BuildRequest(*this);
    }
    // The upper limit counts the request alone. The address byte comes on top, so entry needs room
    // for kMaxRequestBytes + 1 bytes. This check is what keeps the memcpy below inside the entry.
    if (!request || request->size_ == 0 ||
        request->size_ > static_cast<uint32_t>(DeviceComProcessAccessData::kMaxRequestBytes)) {
      Log("Warn", "", "Could not " + mode + " create query dat.");
      return false;
    }
    // The first byte is the device's own address for a broadcast too; just the request behind it
    // is built for address 0. A request of 10 bytes fills entry[1] to entry[10].
    entry[0] = static_cast<uint8_t>(GetAddress());
    std::memcpy(entry + 1, request->data_, request->size_);
    RawDataLog::Out(GetDeviceKey(), request->data_, static_cast<int>(request->size_));
    {
      // The lock covers the pointer assignment alone and is released at the end of the block,
      // before the flags are set.
      std::lock_guard<std::mutex> lock(last_operation_mutex_);
      last_operation_ = operation;
    }
    std::string lower = mode;
    // The mode is compared without regard to case. The cast to unsigned char is needed because
    // std::tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Written in both directions: "1S_Measure" clears the flag, while a mode such as "Stop" sets
    // it.
    out_of_cycle_request_ = lower != "1s_measure";
    // A frame of the device went out: its answer is judged.
    request_sent_ = true;
    return true;
  } catch (const Poco::Exception& e) {
    // A Poco exception ends as a logged failure with result false. Exceptions of other types are
    // not caught here and reach the caller.
    Log("Fatal", "", "PutOStreamForMode Exception." + e.displayText());
  }
  return false;
}

// Collects the limits from the operation and the scale from the variable definitions. All three
// pointers are required; one null pointer makes the call fail before anything is looked up.
bool RS485DeviceController::GetLimitBatInfo(int32_t* lower, int32_t* upper, int32_t* scale) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr || lower == nullptr || upper == nullptr || scale == nullptr) {
    return false;
  }
  const std::shared_ptr<OperationInfo> operation =
      definition->GetOperationInfoByMode("limit on_Bat");
  // The query is tested here because its address is the key for the variable search further down.
  if (!operation || operation->GetQuery() == nullptr) return false;
  if (!operation->GetLimitBatRange(*this, lower, upper)) return false;
  *scale = 0;
  if (Variables* variables = definition->GetVariables()) {
    for (const auto& variable :
         variables->FindVariableByAddress(operation->GetQuery()->GetAddress())) {
      // Several variables can share the address, and the last one that is not null decides: scale
      // factors 1 and then 2 give 2. Without a match scale stays 0 and the call still succeeds.
      if (variable) *scale = variable->GetScaleFactor();
    }
  }
  return true;
}

std::string RS485DeviceController::GetOutputFluctuationSuppressionType() {
  DeviceOperation* definition = GetDeviceOperation();
  // No definition gives an empty string. The caller cannot tell this from a definition whose type
  // is empty; the error log shows the difference.
  if (definition == nullptr) {
    LoggerLog::E(kLogTag, "GetOutputFluctuationSuppressionType ofs type null.");
    return std::string();
  }
  const std::string type = definition->GetOutputFluctuationSuppressionType();
  VELK_LOG_V(kLogTag, name_ + " device_type:" + type);
  return type;
}

bool RS485DeviceController::DetectConnectedDevices(const std::string& kind) {
  const std::shared_ptr<const XmlDataDeviceList> list =
      SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (!list) return false;
  // The entries hold the device id as text, so the number is converted once for all comparisons.
  // Without logging info GetDeviceId gives 0 and the text is "0".
  const std::string deviceId = std::to_string(GetDeviceId());
  if (list->subdevice_list_) {
    for (const auto& entry : list->subdevice_list_->entries_) {
      // A mismatch moves on to the next entry, so several entries with the same device id are all
      // examined.
      if (!entry || entry->device_id_ != deviceId || !entry->connected_device_) continue;
      if (entry->connected_device_->kind_ == kind) {
        VELK_LOG_V(kLogTag,
                   name_ + " kind:" + kind + " detect DeviceList/SubDevice/ConnectedDevice");
        return true;
      }
    }
  }
  if (list->pcs_list_) {
    for (const auto& entry : list->pcs_list_->entries_) {
      if (!entry || !entry->pcs_general_ || !entry->connected_device_list_) continue;
      // Channel and address must both match, since the same address can occur on another channel.
      if (entry->pcs_general_->rs485_interface_ != channel_number_ ||
          entry->pcs_general_->communication_address_ != GetAddress()) {
        continue;
      }
      for (const auto& connected : *entry->connected_device_list_) {
        if (connected && connected->kind_ == kind) {
          VELK_LOG_V(kLogTag,
                     name_ + " kind:" + kind + " detect DeviceList/PCSList/ConnectedDevice");
          return true;
        }
      }
    }
  }
  return false;
}

std::string RS485DeviceController::GetDeviceSettingFile() const {
  return logging_info_ ? logging_info_->GetDeviceSettingFile() : std::string();
}

}  // namespace velk
