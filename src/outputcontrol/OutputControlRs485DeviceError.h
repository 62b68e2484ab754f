#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace velk {

class ErrorInformation;
class ErrorInformationInterface;

// The open error records of the output-control pseudo device. It has one error only, the lost
// daemon ("9", "internal error"); the records report it and its recovery through the error model.
// Used from one thread at a time (the owner's lock).
class OutputControlRs485DeviceError {
 public:
  static constexpr const char* kLogTag = "OC485DevErr";
  static constexpr const char* kCode = "internal error";

  OutputControlRs485DeviceError();
  virtual ~OutputControlRs485DeviceError();
  OutputControlRs485DeviceError(const OutputControlRs485DeviceError&) = delete;
  OutputControlRs485DeviceError& operator=(const OutputControlRs485DeviceError&) = delete;

  // The daemon failed in this cycle: creates the record when needed; it is reported once it has
  // lasted the device's waiting time.
  void DetectError(ErrorInformationInterface* device);
  // An error left open by the previous run ("%Y-%m-%d %H:%M:%S" UTC): counts as reported, so
  // only its recovery will be.
  void RegistError(ErrorInformationInterface* device, const std::string& dateText);
  // The daemon answered in this cycle: the record goes once its recovery has been reported.
  void RecoverError(ErrorInformationInterface* device);

  bool HasError() const { return !errors_.empty(); }
  // The one record, or null.
  std::shared_ptr<ErrorInformation> GetError() const;

  static std::string Key();

 private:
  std::unordered_map<std::string, std::shared_ptr<ErrorInformation>> errors_;
};

}  // namespace velk
