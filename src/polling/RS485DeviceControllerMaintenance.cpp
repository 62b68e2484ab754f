// The device controller's maintenance side: the results of the one-shot maintenance jobs (serial
// read, scan, connection check), the error-rate log, and the view the error records have of the
// device.

#include <memory>
#include <mutex>
#include <utility>

#include "devicedef/DeviceOperation.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceResults.h"
#include "settings/VaildTimeManager.h"

namespace velk {

// ---- One-shot maintenance jobs ----

bool RS485DeviceController::HasSerialOperation() const {
  // Three things must be present: the logging info, its definition and an operation for the mode
  // "serial". If one is absent the answer is false, with no log entry.
  const auto definition = logging_info_ ? logging_info_->device_operation_ : nullptr;
  return definition != nullptr && definition->GetOperationInfoByMode("serial") != nullptr;
}

// result_mutex_ guards the three result pointers together. Passing null clears the stored result,
// and a reader that already fetched the old one keeps it alive through its own shared pointer.
void RS485DeviceController::SetSerialResult(std::shared_ptr<RS485DeviceSerialResult> result) {
  std::lock_guard<std::mutex> lock(result_mutex_);
  serial_result_ = std::move(result);
}

// The lock covers copying the pointer, not later access to the object, which the caller shares
// with the controller.
std::shared_ptr<RS485DeviceSerialResult> RS485DeviceController::GetSerialResult() const {
  std::lock_guard<std::mutex> lock(result_mutex_);
  return serial_result_;
}

void RS485DeviceController::SetScanResult(std::shared_ptr<RS485DeviceScanInfo> result) {
  std::lock_guard<std::mutex> lock(result_mutex_);
  scan_result_ = std::move(result);
}

std::shared_ptr<RS485DeviceScanInfo> RS485DeviceController::GetScanResult() const {
  std::lock_guard<std::mutex> lock(result_mutex_);
  return scan_result_;
}

void RS485DeviceController::SetConnectionResult(
    std::shared_ptr<RS485DeviceConnectionResult> result) {
  std::lock_guard<std::mutex> lock(result_mutex_);
  connection_result_ = std::move(result);
}

std::shared_ptr<RS485DeviceConnectionResult> RS485DeviceController::GetConnectionResult() const {
  std::lock_guard<std::mutex> lock(result_mutex_);
  return connection_result_;
}

// ---- Error-rate log ----

void RS485DeviceController::OutputErrorRateLog(const std::shared_ptr<TimeStamp>& /*time*/) {
  // The time argument is ignored. error_rate_ is used without a test, so it must be set before
  // this call.
  error_rate_->WriteLogAndReset(GetDeviceKey());
}

// ---- The error records' view ----

bool RS485DeviceController::IsErrorValidTime() {
  // Without logging info, or with the time check switched off, every time is valid. Otherwise a
  // device with no receive time yet gives false.
  if (!logging_info_ || !logging_info_->IsErrorTimeEnabled()) return true;
  return last_receive_time_ &&
         VaildTimeManager::GetInstance()->IsErrorValidTime(*last_receive_time_);
}

// 0 stands for a controller without logging info.
int RS485DeviceController::GetDeviceId() {
  return logging_info_ ? logging_info_->GetDeviceId() : 0;
}

int RS485DeviceController::GetErrorWaitingTime() {
  return logging_info_ ? logging_info_->GetErrorWaitingTime() : 0;
}

std::shared_ptr<TimeStamp> RS485DeviceController::GetLastReceiveTime() {
  return last_receive_time_;
}

}  // namespace velk
