#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

class ErrorInformationInterface;

// One pending device error in its controller's error table: it reports the detection once after
// the device's waiting time, and the recovery once after a second waiting time.
class ErrorInformation {
 public:
  ErrorInformation(int kind, const std::string& level, const std::string& code,
                   const std::string& detail, const std::string& description,
                   const std::string& deviceName, const std::string& deviceNumber);
  virtual ~ErrorInformation();

  // code + ":" + number + ":" + text.
  static std::string MakeKey(const std::string& code, int number, const std::string& text);

  // The owner observed the error in this cycle.
  void NotifyIfElapsed(ErrorInformationInterface& owner);
  // The owner did not observe the error in this cycle; true when the record is finished and
  // the owner drops it.
  bool RecoverIfElapsed(ErrorInformationInterface& owner);
  // Marks the record as reported at `timeText` ("%Y-%m-%d %H:%M:%S"), so that only its
  // recovery is reported (errors restored at start-up).
  void Regist(ErrorInformationInterface& owner, const std::string& timeText);

  const std::string& GetLevel() const { return level_; }
  const std::string& GetCode() const { return code_; }
  const std::string& GetDescription() const { return description_; }
  bool IsNotified() const { return notified_; }

 private:
  bool IsTarget(ErrorInformationInterface& owner, const std::string& level) const;

  int kind_;
  std::string level_;
  std::string code_;
  std::string detail_;
  std::string description_;
  TimeStamp first_seen_;
  TimeStamp last_seen_;
  bool notified_ = false;
  std::unique_ptr<TimeStamp> recovery_start_;
  std::string device_name_;
  std::string device_number_;
};

}  // namespace velk
