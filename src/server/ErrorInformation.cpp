/*
 * Tracks one device error from sighting to recovery, so that a short glitch is neither reported
 * nor recovered. The owner calls NotifyIfElapsed while the error is present and one of the
 * RecoverIfElapsed methods while it is absent; each call compares a stored time with the owner's
 * waiting time. notified_ links the two paths: the detection path sets it, and a recovery is
 * reported only while it is set. Both paths hand their event to ErrorManager::Report, which writes
 * the row and queues the upload and mail.
 */
#include "server/ErrorInformation.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "server/ErrorInformationInterface.h"
#include "server/ErrorManager.h"

namespace velk {

namespace {
const char kTag[] = "ErrInf";
}  // namespace

ErrorInformation::ErrorInformation(int32_t kind, const std::string& level, const std::string& code,
                                   const std::string& detail, const std::string& description,
                                   const std::string& deviceName, const std::string& deviceNumber)
    : kind_(kind),
      level_(ErrorManager::CleanText(level)),
      code_(ErrorManager::CleanText(code)),
      detail_(ErrorManager::CleanText(detail)),
      description_(ErrorManager::CleanText(description)),
      device_name_(ErrorManager::CleanText(deviceName)),
      device_number_(ErrorManager::CleanText(deviceNumber)) {}

ErrorInformation::~ErrorInformation() = default;

std::string ErrorInformation::MakeKey(const std::string& code, int number,
                                      const std::string& text) {
  return code + ":" + std::to_string(number) + ":" + text;
}

std::string ErrorInformation::MakeEchonetKey(const std::string& a, const std::string& b) {
  return a + ":" + b;
}

std::string ErrorInformation::MakeOutputControlKey(const std::string& a, const std::string& b) {
  return a + ":" + b;
}

// Either answer is enough, and the owner is asked only when the alert settings decline the level.
// `owner` is dereferenced unchecked, so callers test it for null first.
bool ErrorInformation::IsTarget(ErrorInformationInterface* owner, const std::string& level) const {
  return ErrorManager::GetInstance()->IsNotifyTarget(level) || owner->IsErrorNotifyTime();
}

void ErrorInformation::NotifyIfElapsed(ErrorInformationInterface* owner) {
  if (owner == nullptr) return;
  // A new sighting cancels a recovery wait in progress, so the next absence has to last the full
  // waiting time again. last_time_ moves even for levels that are not reported, because Recover
  // measures the absence of an unreported error from it.
  recovery_start_.reset();
  last_time_ = TimeStamp();
  if (!IsTarget(owner, level_)) return;
  const int wait = owner->GetErrorWaitingTime();
  // first_time_ is not moved by later sightings: with a wait of 3000 ms, a sighting after 1 s is
  // held back and one after 4 s is reported.
  if (!first_time_.IsElapsed(wait)) {
    VELK_LOG_D(kTag, "[" + owner->GetErrorPhysicalId() +
                         "] Waiting time has not passed to notif. Level[" + level_ + "] Cd[" +
                         code_ + "]");
    return;
  }
  // Later sightings of a reported error end here, which keeps it to one detection report. The
  // report carries the time of the current sighting, not that of the first.
  if (notified_) return;
  notified_ = true;
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetect, last_time_, level_,
                                       owner->GetErrorPhysicalId(), code_, detail_, detail_,
                                       device_name_, device_number_});
}

bool ErrorInformation::RecoverIfElapsed(ErrorInformationInterface* owner) {
  return Recover(owner, false);
}

bool ErrorInformation::RecoverIfElapsedR9(ErrorInformationInterface* owner) {
  return Recover(owner, true);
}

// Shared by both recovery methods; `r9` selects the level asked of the policy and the kind of
// event. False tells the owner to keep the record and call again.
bool ErrorInformation::Recover(ErrorInformationInterface* owner, bool r9) {
  if (owner == nullptr) return false;
  const std::string& recoveryLevel = r9 ? kErrorLevelR9 : ErrorManager::RecoveryLevel(level_);
  if (!IsTarget(owner, recoveryLevel)) return false;
  const int wait = owner->GetErrorWaitingTime();
  // Never reported: dropped silently once the error has stayed away for the waiting time.
  if (!notified_) return last_time_.IsElapsed(wait);
  // The first absence after a sighting starts this clock, and later calls keep it running.
  if (!recovery_start_) recovery_start_ = std::make_unique<TimeStamp>();
  if (!recovery_start_->IsElapsed(wait)) {
    VELK_LOG_D(kTag, "[" + owner->GetErrorPhysicalId() +
                         "] Waiting time has not passed to recover. Level[" + level_ + "] Cd[" +
                         code_ + "]");
    return false;
  }
  std::shared_ptr<TimeStamp> time = owner->GetErrorTime();
  if (!time) {
    if (r9) LoggerLog::W(kTag, "recover get time_stamp null");
    time = TimeStamp::Now();
  }
  // Both branches pass the original level_; Report turns it into the recovery level by the event
  // kind. The R9 report leaves detail and description empty.
  if (r9) {
    ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kRecoverR9, *time, level_,
                                         owner->GetErrorPhysicalId(), code_, "", "", device_name_,
                                         device_number_});
  } else {
    ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kRecover, *time, level_,
                                         owner->GetErrorPhysicalId(), code_, detail_, detail_,
                                         device_name_, device_number_});
  }
  notified_ = false;
  return true;
}

// A null owner only leaves the id in the log line empty.
void ErrorInformation::Regist(ErrorInformationInterface* owner, const std::string& timeText) {
  recovery_start_.reset();
  const std::string id = owner != nullptr ? owner->GetErrorPhysicalId() : std::string();
  VELK_LOG_D(kTag, "Regist [" + id + "]. Level[" + level_ + "] Cd[" + code_ + "] time:" + timeText);
  const std::shared_ptr<TimeStamp> time = TimeStamp::CreateFromDateTimeString(timeText);
  if (!time || !time->IsValid()) {
    LoggerLog::E(kTag, "timestamp conv err. " + ErrorManager::CleanText(timeText));
  }
  // An unreadable time does not stop the registration: a null result becomes time 0. While
  // notified_ is set, Recover does not read last_time_, so the recovery wait is unaffected.
  last_time_ = time ? *time : TimeStamp(static_cast<std::time_t>(0));
  notified_ = true;
}

}  // namespace velk
