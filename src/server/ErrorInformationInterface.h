#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

// What an error record asks of the device controller that owns it: the physical id under which
// its rows are stored and reported, the waiting time before a detection or recovery is
// reported, whether errors may be notified now, and the time of the last reply. Every operation
// has a quiet default, so a controller overrides only what it knows.
class ErrorInformationInterface {
 public:
  virtual ~ErrorInformationInterface() = default;

  virtual std::string GetErrorPhysicalId() { return std::string(); }
  // Milliseconds.
  virtual int GetErrorWaitingTime() { return 0; }
  // A device value of the owner (the RS485 controller gives its current operation code).
  virtual int GetErrorValue() { return 0; }
  // False while the device is outside its error valid time.
  virtual bool IsErrorNotifyTime() { return true; }
  // The time of the last reply; may be empty.
  virtual std::shared_ptr<TimeStamp> GetErrorTime() { return nullptr; }
};

}  // namespace velk
