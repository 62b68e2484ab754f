#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "devicedef/Variableinformation.h"
#include "echonet/EchonetDeviceError.h"
#include "echonet/EchonetDeviceOperationFactory.h"
#include "echonet/EchonetLite.h"

namespace velk {

class ByteDataHolder;
class CommunicationErrorRate;
class EchonetLoggingInfoDevice;
class MeasurementDevice;
class SummaryDevice;

// One ECHONET Lite device the logger polls on channel 4: a solar unit, a storage battery, a
// smart meter, or the universal meter standing in for a solar unit's output. Each access cycle
// reads all its properties in one Get, hands the values to its summary, writes the selected
// ones to the ECHONET device log and follows the error bits of 0xF3 and its communication
// errors. Exec runs on the channel's one worker; the other threads read the flags only.
class EchonetDeviceController : public EchonetErrorOwner {
 public:
  static constexpr const char* kLogTag = "ENDC";
  // The universal meter's one property and its value id.
  static constexpr uint8_t kUniversalMeterEpc = 0xF9;
  static constexpr const char* kUniversalMeterValueId = "301202";
  static constexpr uint8_t kErrorInformationEpc = 0xF3;

  using PropertyPtr = std::shared_ptr<EchonetLite::EchonetPropertyInfo>;
  using PropertyList = EchonetLite::PropertyInfoList;
  using Definition = EchonetDeviceOperationFactory::EchonetDevice;
  using DefinitionProperties = Definition::PropertyList;

  // `access` reaches the network (null: the real ECHONET Lite host).
  EchonetDeviceController(std::shared_ptr<EchonetLoggingInfoDevice> loggingInfo,
                          std::shared_ptr<EchonetLite::EchonetDeviceInfo> deviceInfo,
                          std::shared_ptr<EchonetLite> access = nullptr);
  ~EchonetDeviceController() override;
  EchonetDeviceController(const EchonetDeviceController&) = delete;
  EchonetDeviceController& operator=(const EchonetDeviceController&) = delete;

  // ---- The access cycle ----
  // One read of the device; returns at once when it answered in this cycle already.
  void Exec();
  // The start of a cycle: a request counted, the replied flag cleared.
  void CountRequest();
  // Answered in the current cycle.
  bool HasReplied() const;
  // Writes the error rates to ErrorRate.log and resets the counters.
  void OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time);

  // ---- The communication state of the device-state command ----
  // Answered at least once since the controller was created.
  bool HasEverReplied() const { return ever_replied_.load(); }
  // Its "TimeOut" communication error is notified and not yet recovered.
  bool IsComError() const { return device_error_->IsComError(); }

  // ---- Error owner ----
  std::string GetDeviceKey() override;
  int GetErrorWaitingTime() override;
  int GetDeviceOperationCode() { return 0; }
  bool IsErrorValidTime();
  std::string GetErrorPhysicalId() override { return GetDeviceKey(); }
  int GetErrorValue() override { return GetDeviceOperationCode(); }
  bool IsErrorNotifyTime() override { return IsErrorValidTime(); }
  TimeStamp GetCycleTime() override;

  // ---- Accessors ----
  const std::shared_ptr<EchonetLoggingInfoDevice>& GetLoggingInfo() const { return logging_info_; }
  const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& GetDeviceInfo() const {
    return device_info_;
  }
  const std::shared_ptr<SummaryDevice>& GetSummaryDevice() const { return summary_device_; }
  const std::shared_ptr<MeasurementDevice>& GetMeasurementDevice() const {
    return measurement_device_;
  }
  const std::shared_ptr<Definition>& GetDevice() const { return device_; }
  // The EPCs Exec reads, in order, each once; empty when it reads nothing.
  std::vector<uint8_t> GetReadEpcs() const;

  // ---- The steps of a successful read ----
  void SetSummDat(const PropertyList& properties);
  PropertyList SelectLogItems(const PropertyList& properties);
  void WriteDeviceLog(const PropertyList& selected);
  static PropertyPtr RcvErrPropInf(const PropertyList& properties);
  // Follows the error bits of the property 0xF3; the definitions of the bits that are set.
  VariableList ChkErr(const PropertyPtr& errorProperty);
  static std::string RcvMmId(uint16_t epc, const DefinitionProperties& properties);
  static std::shared_ptr<Variableinformation> RcvErrInf(int bit,
                                                        const DefinitionProperties& properties);
  static double ConvertValue(const std::shared_ptr<ByteDataHolder>& bytes, const std::string& type);

 private:
  void LoadDeviceDefinition();
  void BuildTimingLists();
  std::shared_ptr<MeasurementDevice> CreateMeasurementDevice();
  std::shared_ptr<MeasurementDevice> CreateUniversalMeterMeasurementDevice();
  std::shared_ptr<TimeStamp> CycleTime() const;

  std::shared_ptr<EchonetLoggingInfoDevice> logging_info_;
  std::shared_ptr<EchonetLite::EchonetDeviceInfo> device_info_;
  std::shared_ptr<EchonetLite> access_;
  std::unique_ptr<EchonetDeviceError> device_error_;
  std::shared_ptr<Definition> device_;
  // Guards cycle_time_: the error records may ask for the valid time from other threads.
  mutable std::mutex cycle_mutex_;
  std::shared_ptr<TimeStamp> cycle_time_;
  std::shared_ptr<SummaryDevice> summary_device_;
  std::shared_ptr<MeasurementDevice> measurement_device_;
  // EPCs of the properties with Timing "1" not yet logged, and with Timing "2".
  std::vector<uint16_t> log_once_epcs_;
  std::vector<uint16_t> log_always_epcs_;
  std::unique_ptr<CommunicationErrorRate> error_rate_;
  std::atomic<bool> ever_replied_{false};
};

}  // namespace velk
