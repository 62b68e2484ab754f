/*
 * Tracks the errors held for one operation of a device, one record per key of error code, address
 * and name. Detect and Regist get their record from Find, which creates it on first use. The
 * Recover calls drop a record only when its RecoverIfElapsed returns true, so one that is not yet
 * recovered stays for a later call. No lock guards the map, so calls on one object must not
 * overlap.
 */
#include "polling/OperationError.h"

#include <set>
#include <vector>

#include "core/LoggerLog.h"
#include "polling/RS485DeviceController.h"
#include "server/ErrorInformation.h"

namespace velk {

OperationError::OperationError(int operationId) : operation_id_(operationId) {
  errors_.reserve(10);
}

OperationError::~OperationError() = default;

// The level is not part of the key, so a variable that comes back with another level under the
// same code, address and name finds the record made with the first level.
std::string OperationError::MakeKey(const Variableinformation& variable) {
  return ErrorInformation::MakeKey(variable.GetErrCode(), variable.GetAddressValue(),
                                   variable.GetName());
}

// The regist flag changes only the log text, not which record is found or made.
std::shared_ptr<ErrorInformation> OperationError::Find(RS485DeviceController& controller,
                                                       const Variableinformation& variable,
                                                       bool regist) {
  const std::string level = variable.GetProperty("ErrLevel");
  const std::string code = variable.GetErrCode();
  if (level.empty() || code.empty()) return nullptr;
  const std::string key = MakeKey(variable);
  auto found = errors_.find(key);
  if (found != errors_.end()) return found->second;
  std::string number = variable.GetDeviceNumber();
  std::string name;
  if (number.empty() || number == "0") {
    number.clear();
  } else {
    name = controller.GetConnectedDeviceName(number);
    if (name.empty()) name = controller.GetSubDeviceName(number);
    // Nothing is stored in this case, so the next call looks the names up again and can succeed
    // once one is known.
    if (name.empty()) {
      VELK_LOG_D(RS485DeviceController::kLogTag,
                 controller.LogName() + " " +
                     (std::string(regist ? "Regist " : "") + "Err is not enable [" + key + "]"));
      return nullptr;
    }
  }
  VELK_LOG_D(RS485DeviceController::kLogTag,
             controller.LogName() + " " +
                 (std::string(regist ? "Regist ErrInf [" : "Create ErrInf [") + key + "]"));
  auto information = std::make_shared<ErrorInformation>(operation_id_, level, code,
                                                        variable.GetProperty("ErrDetail"),
                                                        variable.GetStatusCode(), name, number);
  errors_[key] = information;
  return information;
}

void OperationError::Detect(RS485DeviceController& controller,
                            const Variableinformation& variable) {
  if (auto information = Find(controller, variable, false)) {
    information->NotifyIfElapsed(&controller);
  }
}

void OperationError::Regist(RS485DeviceController& controller, const Variableinformation& variable,
                            const std::string& timeText) {
  if (auto information = Find(controller, variable, true)) {
    information->Regist(&controller, timeText);
  }
}

void OperationError::Recover(RS485DeviceController& controller,
                             const Variableinformation& variable) {
  if (variable.GetProperty("ErrLevel").empty() || variable.GetErrCode().empty()) return;
  const auto found = errors_.find(MakeKey(variable));
  if (found == errors_.end()) return;
  if (found->second->RecoverIfElapsed(&controller)) errors_.erase(found);
}

void OperationError::RecoverNotIn(RS485DeviceController& controller, const VariableList& errors) {
  // An empty list recovers nothing; RecoverAll is the call that tries every record. A non-empty
  // list whose entries are all skipped below leaves keys empty, so every held error is tried.
  if (errors.empty()) return;
  std::set<std::string> keys;
  for (const auto& variable : errors) {
    if (!variable || variable->GetProperty("ErrLevel").empty() || variable->GetErrCode().empty()) {
      continue;
    }
    keys.insert(MakeKey(*variable));
  }
  // Erasing inside the range-for would invalidate its iterator, so the keys are collected first.
  // With A, B and C held and B listed, A and C are tried; if only A recovers, B and C stay.
  std::vector<std::string> done;
  for (auto& [key, information] : errors_) {
    if (keys.count(key) == 0 && information->RecoverIfElapsed(&controller)) done.push_back(key);
  }
  for (const auto& key : done) errors_.erase(key);
}

void OperationError::RecoverAll(RS485DeviceController& controller) {
  std::vector<std::string> done;
  for (auto& [key, information] : errors_) {
    if (information->RecoverIfElapsed(&controller)) done.push_back(key);
  }
  for (const auto& key : done) errors_.erase(key);
}

}  // namespace velk
