/*
 * Decides when a device's errors and their recovery are reported, so that a short disturbance
 * stays silent. Device errors live in a map keyed by level and code: detection creates or reuses a
 * record, and the record is erased once its recovery goes through. Failed reads take a separate
 * path with two start times, one for failing and one for working reads, where each outcome clears
 * the other's. Waiting times are checked only when a call comes in.
 */
#include "echonet/EchonetDeviceError.h"

#include <set>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "devicedef/Variableinformation.h"
#include "server/ErrorInformation.h"
#include "server/ErrorManager.h"

namespace velk {

namespace {

const char kTag[] = "ENDevErr";
const char kTimeOutCode[] = "TimeOut";

// "" when the definition has no level or code.
std::string KeyOf(const Variableinformation& definition) {
  const std::string level = definition.GetErrLevel();
  const std::string code = definition.GetErrCode();
  if (level.empty() || code.empty()) return std::string();
  return ErrorInformation::MakeEchonetKey(level, code);
}

}  // namespace

// The 10 is a minimum bucket count; the map starts empty.
EchonetDeviceError::EchonetDeviceError() : errors_(10) {}

EchonetDeviceError::~EchonetDeviceError() = default;

void EchonetDeviceError::DetectDeviceError(EchonetErrorOwner* owner,
                                           const Variableinformation& definition) {
  const std::string key = KeyOf(definition);
  if (key.empty()) return;
  auto found = errors_.find(key);
  if (found == errors_.end()) {
    std::string number = definition.GetDeviceNumber();
    // A device number of "0" is reported as no number.
    if (number == "0") number.clear();
    VELK_LOG_D(kTag, "Create ErrInf [" + key + "]");
    auto info = std::make_shared<ErrorInformation>(0, definition.GetErrLevel(),
                                                   definition.GetErrCode(), definition.GetDesc(),
                                                   definition.GetStatusCode(), "", number);
    found = errors_.emplace(key, std::move(info)).first;
  }
  // Asked on each detection, not just the first, because the waiting time may only run out in a
  // later read.
  found->second->NotifyIfElapsed(owner);
}

void EchonetDeviceError::RecoverDeviceError(EchonetErrorOwner* owner,
                                            const Variableinformation& definition) {
  const std::string key = KeyOf(definition);
  if (key.empty()) return;
  const auto found = errors_.find(key);
  if (found != errors_.end() && found->second->RecoverIfElapsed(owner)) errors_.erase(found);
}

void EchonetDeviceError::RecoverUndetectedErrors(EchonetErrorOwner* owner,
                                                 const VariableList* detected) {
  // With nothing detected, no recovery is offered here; it then has to come through
  // RecoverDeviceError.
  if (!detected || detected->empty()) return;
  std::set<std::string> keys;
  for (const auto& definition : *detected) {
    if (!definition) continue;
    const std::string key = KeyOf(*definition);
    if (!key.empty()) keys.insert(key);
  }
  // Keys are collected first, since erasing inside the loop would invalidate its iterator.
  std::vector<std::string> recovered;
  for (const auto& [key, info] : errors_) {
    if (keys.count(key) == 0 && info->RecoverIfElapsed(owner)) recovered.push_back(key);
  }
  for (const std::string& key : recovered) {
    errors_.erase(key);
    VELK_LOG_D(kTag, "Del ErrInf [" + key + "]");
  }
}

bool EchonetDeviceError::MayNotify(EchonetErrorOwner* owner) {
  return ErrorManager::GetInstance()->IsNotifyTarget(kErrorLevel7) || owner->IsErrorNotifyTime();
}

bool EchonetDeviceError::DetectCommunicationError(EchonetErrorOwner* owner) {
  recovery_start_.reset();
  // Set before the MayNotify check, so the wait also runs while reporting is not allowed. Later
  // failures keep the first one's time; a successful read clears it.
  if (!error_start_) error_start_ = std::make_unique<TimeStamp>(owner->GetCycleTime());
  if (!MayNotify(owner)) return false;
  if (error_start_->IsElapsed(owner->GetErrorWaitingTime()) && !communication_notified_) {
    communication_notified_ = true;
    ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetectCommunication,
                                         owner->GetCycleTime(), kErrorLevel7, owner->GetDeviceKey(),
                                         kTimeOutCode, "", "", "", ""});
    return true;
  }
  return false;
}

bool EchonetDeviceError::RecoverCommunicationError(EchonetErrorOwner* owner) {
  error_start_.reset();
  if (!recovery_start_) recovery_start_ = std::make_unique<TimeStamp>(owner->GetCycleTime());
  if (!MayNotify(owner)) return false;
  // A recovery is reported only if the error was, so a failure that ended within the waiting time
  // leaves no trace.
  if (recovery_start_->IsElapsed(owner->GetErrorWaitingTime()) && communication_notified_) {
    communication_notified_ = false;
    ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kRecoverCommunication,
                                         owner->GetCycleTime(), kErrorLevel7, owner->GetDeviceKey(),
                                         kTimeOutCode, "", "", "", ""});
    return true;
  }
  return false;
}

}  // namespace velk
