/*
 * Turns the failed and good replies of a device into error and recovery reports. Three kinds are
 * kept apart: one communication error, unknown errors by operation id, and errors found in the
 * device's variables, held in one OperationError per operation. For the first two, a detecting
 * call starts a waiting time and drops that of the recovery, and a recovering call does the
 * reverse, so only a condition that lasts is reported, and once. RestoreErrors rebuilds the state
 * from stored rows. The maps hold no device key, so an object must serve a single controller.
 */
#include "polling/RS485DeviceError.h"

#include "core/DeviceConnectionUtility.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationController.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/Variables.h"
#include "polling/LoggingManager.h"
#include "polling/OperationError.h"
#include "polling/RS485DeviceController.h"
#include "server/ErrorManager.h"
#include "storage/StatusLogData.h"

namespace velk {

namespace {

const char kUnknownCode[] = "Unknown";
// Used in both directions: the reports put it before the operation id, and RestoreErrors looks for
// it in the stored rows. With a changed text, rows already stored would no longer be recognised.
const char kOperationIdDetail[] = "OperationId=";

// Makes a copy of its own, so the start of a waiting time stays fixed whatever happens to the
// shared object. A null time stays null.
std::unique_ptr<TimeStamp> CopyOf(const std::shared_ptr<TimeStamp>& time) {
  return time ? std::make_unique<TimeStamp>(*time) : nullptr;
}

}  // namespace

RS485DeviceError::RS485DeviceError() { operation_errors_.reserve(10); }

RS485DeviceError::~RS485DeviceError() = default;

// Two conditions must hold: the level is a notify target or the time is within the valid hours,
// and the waiting time has passed since start. A null start never passes.
bool RS485DeviceError::PassGate(RS485DeviceController& controller, const std::string& level,
                                const TimeStamp* start) {
  if (!ErrorManager::GetInstance()->IsNotifyTarget(level) && !controller.IsErrorValidTime()) {
    return false;
  }
  return start != nullptr && start->IsElapsed(controller.GetErrorWaitingTime());
}

// Meant to be called at each failure; it returns true only in the call that makes the report.
bool RS485DeviceError::DetectComError(RS485DeviceController& controller, int errorCode) {
  com_recovery_start_.reset();
  const std::shared_ptr<TimeStamp> last = controller.GetLastReceiveTime();
  // The start is taken once, from the last receive time, so the waiting time counts from the last
  // reply and not from the first failure. Without a receive time the start stays null and nothing
  // is reported.
  if (!com_error_start_) com_error_start_ = CopyOf(last);
  if (!PassGate(controller, kErrorLevel7, com_error_start_.get())) return false;
  if (com_error_registered_) return false;
  com_error_registered_ = true;
  // The name is kept because the recovery is reported under the same one, and RecoverComError is
  // given no error code.
  com_error_name_ = DeviceConnectionUtility::GetErrorName(static_cast<uint32_t>(errorCode));
  const TimeStamp time = last ? *last : TimeStamp();
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kDetectCommunication, time,
                                       kErrorLevel7, controller.GetDeviceKey(), com_error_name_, "",
                                       "", "", ""});
  return true;
}

bool RS485DeviceError::RecoverComError(RS485DeviceController& controller) {
  // The waiting time of the error is dropped even if none was registered. Short failures with good
  // replies between them therefore do not add up to a report.
  com_error_start_.reset();
  const std::shared_ptr<TimeStamp> last = controller.GetLastReceiveTime();
  if (!com_recovery_start_) com_recovery_start_ = CopyOf(last);
  if (!PassGate(controller, kErrorLevelR7, com_recovery_start_.get())) return false;
  if (!com_error_registered_) return false;
  com_error_registered_ = false;
  const TimeStamp time = last ? *last : TimeStamp();
  ErrorManager::GetInstance()->Report({ErrorManager::EventKind::kRecoverCommunication, time,
                                       kErrorLevelR7, controller.GetDeviceKey(), com_error_name_,
                                       "", "", "", ""});
  com_error_name_.clear();
  return true;
}

// This time is separate from the start used by DetectComError. A null time clears it, and in both
// cases a recovery that was waiting has to begin again.
void RS485DeviceError::SetComErrorTime(const std::shared_ptr<TimeStamp>& time) {
  com_error_time_ = CopyOf(time);
  com_recovery_start_.reset();
}

bool RS485DeviceError::HasComErrorTime() const {
  return com_error_time_ && com_error_time_->IsElapsed(0);
}

bool RS485DeviceError::SetUnknownError(RS485DeviceController& controller, int operationId) {
  VELK_LOG_V(RS485DeviceController::kLogTag, controller.LogName() + " set unknown error.");
  unknown_recovery_start_.erase(operationId);
  const std::shared_ptr<TimeStamp> last = controller.GetLastReceiveTime();
  // A new id gets an empty entry here, filled once. Later failures keep the first start until
  // RecoverUnknownError erases it.
  auto& start = unknown_error_start_[operationId];
  if (!start) start = CopyOf(last);
  if (!PassGate(controller, kErrorLevel1, start.get())) return false;
  // A new id starts as false. The reference points into the map, so setting it below changes the
  // stored mark.
  bool& registered = unknown_error_registered_[operationId];
  if (registered) return false;
  registered = true;
  unknown_error_code_[operationId] = kUnknownCode;
  const TimeStamp time = last ? *last : TimeStamp();
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kDetectUnknown, time, kErrorLevel1, controller.GetDeviceKey(),
       kUnknownCode, kOperationIdDetail + std::to_string(operationId), "", "", ""});
  return true;
}

bool RS485DeviceError::RecoverUnknownError(RS485DeviceController& controller, int operationId) {
  if (!unknown_error_start_.empty()) unknown_error_start_.erase(operationId);
  // Nothing to recover is the answer of every normal reply. A recovery start is kept only while
  // an error is registered: a registration clears the start anyway, so one kept without an error
  // would never be used.
  const auto registered = unknown_error_registered_.find(operationId);
  if (registered == unknown_error_registered_.end() || !registered->second) return false;
  const std::shared_ptr<TimeStamp> last = controller.GetLastReceiveTime();
  auto& start = unknown_recovery_start_[operationId];
  if (!start) start = CopyOf(last);
  if (!PassGate(controller, kErrorLevelR1, start.get())) return false;
  // The entry stays in the map as false instead of being erased, so readers must look at the value
  // and not just at the presence of the id.
  registered->second = false;
  VELK_LOG_V(RS485DeviceController::kLogTag, controller.LogName() + " recover unknown error.");
  const TimeStamp time = last ? *last : TimeStamp();
  ErrorManager::GetInstance()->Report(
      {ErrorManager::EventKind::kRecoverUnknown, time, kErrorLevelR1, controller.GetDeviceKey(),
       unknown_error_code_[operationId], kOperationIdDetail + std::to_string(operationId), "", "",
       ""});
  // Cleared only after the report, which still needs the code.
  unknown_error_code_[operationId].clear();
  return true;
}

// Registers an error that was already known, with its own time and without a report or a waiting
// time. A text that gives no valid time registers nothing.
void RS485DeviceError::RegisterUnknownErrorWithTime(RS485DeviceController& controller,
                                                    int operationId, const std::string& timeText) {
  VELK_LOG_V(RS485DeviceController::kLogTag, controller.LogName() + " register unknown error.");
  unknown_recovery_start_.erase(operationId);
  VELK_LOG_D(RS485DeviceController::kLogTag,
             controller.LogName() + " Regist [" + controller.GetDeviceKey() +
                 "]. Level[1] Cd[Operation_id=" + std::to_string(operationId) +
                 "] time:" + timeText);
  const std::shared_ptr<TimeStamp> time = TimeStamp::CreateFromDateTimeString(timeText);
  if (!time || !time->IsValid()) {
    LoggerLog::E(RS485DeviceController::kLogTag,
                 controller.LogName() + " timestamp conv err. " + timeText);
    return;
  }
  unknown_error_start_[operationId] = std::make_unique<TimeStamp>(*time);
  // An error that is already registered keeps its code; only its start is replaced by the given
  // time.
  bool& registered = unknown_error_registered_[operationId];
  if (!registered) {
    registered = true;
    unknown_error_code_[operationId] = kUnknownCode;
  }
}

// A null list means no result and changes nothing. With normals given, only those variables
// recover; with an empty list, whatever is missing from errors does. With A and B registered,
// errors {A} and no normals, B recovers.
void RS485DeviceError::UpdateOperationErrors(RS485DeviceController& controller, int operationId,
                                             const std::shared_ptr<VariableList>& errors,
                                             const std::shared_ptr<VariableList>& normals) {
  if (!errors || !normals) return;
  auto found = operation_errors_.find(operationId);
  if (found == operation_errors_.end()) {
    if (errors->empty()) return;
    found =
        operation_errors_.emplace(operationId, std::make_shared<OperationError>(operationId)).first;
  }
  // The copied pointer keeps the object alive through both loops, whatever happens to the map
  // entry.
  const std::shared_ptr<OperationError> operationError = found->second;
  for (const auto& variable : *errors) {
    if (variable) operationError->Detect(controller, *variable);
  }
  if (!normals->empty()) {
    for (const auto& variable : *normals) {
      if (variable) operationError->Recover(controller, *variable);
    }
  } else {
    operationError->RecoverNotIn(controller, *errors);
  }
}

void RS485DeviceError::RecoverOperationErrors(RS485DeviceController& controller, int operationId) {
  const auto found = operation_errors_.find(operationId);
  if (found == operation_errors_.end()) return;
  found->second->RecoverAll(controller);
  // The entry goes only when nothing is left in it; errors that have not recovered yet keep it for
  // a later call.
  if (found->second->IsEmpty()) operation_errors_.erase(found);
}

void RS485DeviceError::RecoverAllOperationErrors(RS485DeviceController& controller) {
  // The ids are collected first, because erasing the current entry inside the loop would
  // invalidate its iterator.
  std::vector<int> done;
  for (auto& [id, operationError] : operation_errors_) {
    operationError->RecoverAll(controller);
    if (operationError->IsEmpty()) done.push_back(id);
  }
  for (int id : done) operation_errors_.erase(id);
}

void RS485DeviceError::SilentClear(RS485DeviceController& controller) {
  VELK_LOG_D(RS485DeviceController::kLogTag,
             controller.LogName() +
                 " SilentClear not clear. size:" + std::to_string(operation_errors_.size()));
}

void RS485DeviceError::RestoreUnrecoveredErrors(RS485DeviceController& controller,
                                                const DeviceOperation* deviceOperation) {
  RestoreErrors(controller, deviceOperation, LoggingManager::GetInstance()->GetUnrecoveredErrors());
}

void RS485DeviceError::RestoreErrors(RS485DeviceController& controller,
                                     const DeviceOperation* deviceOperation,
                                     const std::vector<std::shared_ptr<StatusLogData>>& rows) {
  if (rows.empty() || deviceOperation == nullptr) return;
  Variables* variables = deviceOperation->GetVariables();
  const std::string prefix = kOperationIdDetail;
  for (int32_t operationId : deviceOperation->GetOperationIdList()) {
    bool restored = false;
    const std::shared_ptr<OperationInfo> info = deviceOperation->GetOperationInfo(operationId);
    const Query* query = info ? info->GetQuery() : nullptr;
    // The registers the operation reads: low .. low + Number - 1.
    const int64_t low = query != nullptr ? query->GetAddress() : 0;
    const int64_t count = query != nullptr ? query->GetNumber() : 0;
    // Address 100 with Number 10 covers 100 to 109. Without a query the range is 0 to -1, which
    // holds no address. The 64-bit type keeps the sum from overflowing.
    const int64_t high = low + count - 1;
    for (const auto& row : rows) {
      if (!row || row->physical_id_ != controller.GetDeviceKey()) continue;
      VariablePtr variable = variables != nullptr
                                 ? variables->GetOrCreateErrorVariable(
                                       row->error_level_, row->error_code_, row->error_detail_)
                                 : nullptr;
      if (variable) {
        const int64_t address = variable->GetAddressValue();
        // Each row is tried against each operation, and only one whose registers include the
        // variable takes it. Where ranges overlap, the error is restored in each of them.
        if (address < low || address > high) continue;
        auto& operationError = operation_errors_[operationId];
        if (!operationError) operationError = std::make_shared<OperationError>(operationId);
        operationError->Regist(controller, *variable, row->time_);
        restored = true;
      } else if (row->error_detail_.size() > prefix.size() &&
                 row->error_detail_.compare(0, prefix.size(), prefix) == 0) {
        int32_t error = 0;
        // The text after the prefix is the id: "OperationId=12" gives 12. This does not depend on
        // the operation of the outer loop, so the row is met again for each one, with the same
        // result.
        const int32_t id =
            StringUtil::ToIntBase(row->error_detail_.substr(prefix.size()), &error, 10);
        if (error == 0) RegisterUnknownErrorWithTime(controller, id, row->time_);
      }
    }
    // Called for operations without a restored error too, with false. Unknown errors do not count
    // here, as they leave restored unchanged.
    if (OperationController* defaults = controller.GetDefaultOperationController()) {
      defaults->SetFailed(restored, operationId);
    }
  }
}

std::shared_ptr<OperationError> RS485DeviceError::GetOperationError(int operationId) const {
  const auto found = operation_errors_.find(operationId);
  return found == operation_errors_.end() ? nullptr : found->second;
}

// Uses find, so asking adds no entry. An id that is missing and one that has recovered both give
// false.
bool RS485DeviceError::IsUnknownErrorRegistered(int operationId) const {
  const auto found = unknown_error_registered_.find(operationId);
  return found != unknown_error_registered_.end() && found->second;
}

}  // namespace velk
