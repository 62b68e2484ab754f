#include "server/ErrorInformation.h"

#include "core/LoggerLog.h"
#include "server/ErrorInformationInterface.h"
#include "server/ErrorManager.h"

namespace velk {

namespace {
const char kTag[] = "ErrInf";
}  // namespace

ErrorInformation::ErrorInformation(int kind, const std::string& level, const std::string& code,
                                   const std::string& detail, const std::string& description,
                                   const std::string& deviceName, const std::string& deviceNumber)
    : kind_(kind),
      level_(level),
      code_(code),
      detail_(detail),
      description_(description),
      device_name_(deviceName),
      device_number_(deviceNumber) {}

ErrorInformation::~ErrorInformation() = default;

std::string ErrorInformation::MakeKey(const std::string& code, int number,
                                      const std::string& text) {
  return code + ":" + std::to_string(number) + ":" + text;
}

bool ErrorInformation::IsTarget(ErrorInformationInterface& owner, const std::string& level) const {
  return ErrorManager::GetInstance()->IsNotifyTarget(level) || owner.IsErrorNotifyTime();
}

void ErrorInformation::NotifyIfElapsed(ErrorInformationInterface& owner) {
  recovery_start_.reset();
  last_seen_ = TimeStamp();
  if (!IsTarget(owner, level_)) return;
  if (!first_seen_.IsElapsed(owner.GetErrorWaitingTime())) {
    VELK_LOG_D(kTag, "[" + owner.GetErrorPhysicalId() +
                         "] Waiting time has not passed to notif. Level[" + level_ + "] Cd[" +
                         code_ + "]");
    return;
  }
  if (notified_) return;
  notified_ = true;
  ErrorManager::GetInstance()->DetectError(last_seen_, level_, owner.GetErrorPhysicalId(), code_,
                                           detail_, detail_, kind_, device_name_, device_number_);
}

bool ErrorInformation::RecoverIfElapsed(ErrorInformationInterface& owner) {
  const std::string recoveryLevel = level_ == "2" ? "R2" : "R1";
  if (!IsTarget(owner, recoveryLevel)) return false;
  const int wait = owner.GetErrorWaitingTime();
  if (!notified_) return last_seen_.IsElapsed(wait);
  if (!recovery_start_) recovery_start_ = std::make_unique<TimeStamp>();
  if (!recovery_start_->IsElapsed(wait)) {
    VELK_LOG_D(kTag, "[" + owner.GetErrorPhysicalId() +
                         "] Waiting time has not passed to recover. Level[" + level_ + "] Cd[" +
                         code_ + "]");
    return false;
  }
  std::shared_ptr<TimeStamp> time = owner.GetErrorTime();
  if (!time) time = TimeStamp::Now();
  ErrorManager::GetInstance()->RecoverError(*time, level_, owner.GetErrorPhysicalId(), code_,
                                            detail_, detail_, kind_, device_name_, device_number_);
  notified_ = false;
  return true;
}

void ErrorInformation::Regist(ErrorInformationInterface& owner, const std::string& timeText) {
  recovery_start_.reset();
  VELK_LOG_D(kTag, "Regist [" + owner.GetErrorPhysicalId() + "]. Level[" + level_ + "] Cd[" +
                       code_ + "] time:" + timeText);
  const std::shared_ptr<TimeStamp> time = TimeStamp::CreateFromDateTimeString(timeText);
  if (time && time->IsValid()) {
    last_seen_ = *time;
  } else {
    LoggerLog::E(kTag, "timestamp conv err. " + timeText);
    last_seen_ = TimeStamp(static_cast<std::time_t>(0));
  }
  notified_ = true;
}

}  // namespace velk
