#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

// What an error record asks of the device controller that owns it. Every controller with an
// error table implements it; the defaults suit a device without such details.
class ErrorInformationInterface {
 public:
  virtual ~ErrorInformationInterface() = default;

  // The key under which the device's rows are stored and reported (for RS485 devices the
  // two-digit channel number and two-digit address number).
  virtual std::string GetErrorPhysicalId() { return std::string(); }
  // Milliseconds an error must persist (or stay away) before it is reported.
  virtual int GetErrorWaitingTime() { return 0; }
  // A device value the error records never ask for (the RS485 controller's operation code).
  virtual int GetErrorValue() { return 0; }
  // Whether errors of the device may be notified now (inside its error valid time).
  virtual bool IsErrorNotifyTime() { return true; }
  // The time of the device's last reply; may be empty.
  virtual std::shared_ptr<TimeStamp> GetErrorTime() { return nullptr; }
};

}  // namespace velk
