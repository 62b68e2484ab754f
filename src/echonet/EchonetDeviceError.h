#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/TimeStamp.h"
#include "devicedef/Variableinformation.h"
#include "server/ErrorInformationInterface.h"

namespace velk {

class ErrorInformation;

// What the error state asks of the ECHONET device controller that owns it, beyond the error
// records' own questions (its waiting time in ms, and IsErrorNotifyTime: inside its error valid
// time).
class EchonetErrorOwner : public ErrorInformationInterface {
 public:
  // "%02d%02d" of channel and address: the physical id of the device's errors.
  virtual std::string GetDeviceKey() = 0;
  // The time stamp taken at the start of the current read.
  virtual TimeStamp GetCycleTime() = 0;
};

// The error state of one ECHONET device: the errors its error-information property (EPC 0xF3)
// announces bit by bit, and the communication error "TimeOut" of failed reads, each reported
// only after the device's waiting time. Used from its controller's thread only.
class EchonetDeviceError {
 public:
  EchonetDeviceError();
  virtual ~EchonetDeviceError();
  EchonetDeviceError(const EchonetDeviceError&) = delete;
  EchonetDeviceError& operator=(const EchonetDeviceError&) = delete;

  // The definition's bit is 1.
  void DetectDeviceError(EchonetErrorOwner* owner, const Variableinformation& definition);
  // The definition's bit is 0.
  void RecoverDeviceError(EchonetErrorOwner* owner, const Variableinformation& definition);
  // Offers every pending error that is not among `detected` (the definitions detected in this
  // read; may be null) its recovery.
  void RecoverUndetectedErrors(EchonetErrorOwner* owner, const VariableList* detected);
  // A read failed; true when "TimeOut" was notified by this call.
  bool DetectCommunicationError(EchonetErrorOwner* owner);
  // A read succeeded; true when the recovery was notified by this call.
  bool RecoverCommunicationError(EchonetErrorOwner* owner);

 private:
  // Whether the communication error may be reported now.
  static bool MayNotify(EchonetErrorOwner* owner);

  std::unordered_map<std::string, std::shared_ptr<ErrorInformation>> errors_;
  bool communication_notified_ = false;
  std::unique_ptr<TimeStamp> error_start_;
  std::unique_ptr<TimeStamp> recovery_start_;
};

}  // namespace velk
