#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

class ErrorInformationInterface;

// One error of a device's error table. The owner tells it once per cycle whether the error was
// observed or absent; the record reports the detection once, after the device's waiting time,
// and the recovery once, after a second waiting time, to the error manager. So an error that
// flickers for less than the waiting time is never reported, and every reported error gets
// exactly one recovery. Used only from its owner's thread.
class ErrorInformation {
 public:
  // Both times start now; not notified, not waiting for a recovery. The texts come from devices
  // and are kept clean (ErrorManager::CleanText) for the rows, documents and log lines.
  ErrorInformation(int32_t kind, const std::string& level, const std::string& code,
                   const std::string& detail, const std::string& description,
                   const std::string& deviceName, const std::string& deviceNumber);
  virtual ~ErrorInformation();

  // Key builders of the owners' tables.
  static std::string MakeKey(const std::string& code, int number, const std::string& text);
  static std::string MakeEchonetKey(const std::string& a, const std::string& b);
  static std::string MakeOutputControlKey(const std::string& a, const std::string& b);

  // The owner observed the error in this cycle.
  void NotifyIfElapsed(ErrorInformationInterface* owner);
  // The owner did not observe the error; true when the record is finished and is to be removed.
  bool RecoverIfElapsed(ErrorInformationInterface* owner);
  // The same for the output-control pseudo device, whose recoveries are level "R9".
  bool RecoverIfElapsedR9(ErrorInformationInterface* owner);
  // Marks the record as reported at the given time ("%Y-%m-%d %H:%M:%S", UTC): for errors
  // restored from the status log, so that only their recovery is reported.
  void Regist(ErrorInformationInterface* owner, const std::string& timeText);

  int32_t GetKind() const { return kind_; }
  const std::string& GetLevel() const { return level_; }
  const std::string& GetCode() const { return code_; }
  const std::string& GetDetail() const { return detail_; }
  const std::string& GetDescription() const { return description_; }
  const std::string& GetDeviceName() const { return device_name_; }
  const std::string& GetDeviceNumber() const { return device_number_; }
  const TimeStamp& GetFirstTime() const { return first_time_; }
  const TimeStamp& GetLastTime() const { return last_time_; }
  bool IsNotified() const { return notified_; }
  bool IsRecovering() const { return recovery_start_ != nullptr; }

 private:
  // The shared body of the two recoveries.
  bool Recover(ErrorInformationInterface* owner, bool r9);
  bool IsTarget(ErrorInformationInterface* owner, const std::string& level) const;

  int32_t kind_;
  std::string level_;
  std::string code_;
  std::string detail_;
  std::string description_;
  TimeStamp first_time_;
  TimeStamp last_time_;
  bool notified_ = false;
  std::unique_ptr<TimeStamp> recovery_start_;
  std::string device_name_;
  std::string device_number_;
};

}  // namespace velk
