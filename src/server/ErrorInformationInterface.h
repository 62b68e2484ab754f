#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

// What an error record asks of the device controller that owns it: the device's physical id,
// its waiting time, whether its errors may be notified now and the time of its last reply.
class ErrorInformationInterface {
 public:
  virtual ~ErrorInformationInterface() = default;
  virtual std::string GetErrorPhysicalId() { return std::string(); }
  // Milliseconds before a detection or a recovery is reported.
  virtual int GetErrorWaitingTime() { return 0; }
  virtual int GetErrorValue() { return 0; }
  virtual bool IsErrorNotifyTime() { return true; }
  // May be empty.
  virtual std::shared_ptr<TimeStamp> GetErrorTime() { return nullptr; }
};

}  // namespace velk
