/*
 * Decides, per device state, which operation is sent next and how a reply or a failure moves the
 * device on. The states are shared single objects that work on the controller passed in, which
 * holds the current operation and the cursor of each sequence. Initialize leads to Logging; a
 * communication error leads from there to ConnectionErrorCheck and AccessStop and back. Restart
 * and Restarting cover a device restart, while the sequence states run one lap and return to the
 * controller's return state. Replies are judged on the current operation, so CheckCondition has to
 * run before SetupNextOperation moves it.
 */
#include "polling/RS485DeviceState.h"

#include <string>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/LoggerLog.h"
#include "devicedef/Condition.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationController.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/ResponseCondition.h"
#include "outputcontrol/OutputControlManager.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceError.h"

namespace velk {

namespace {

using Sequence = RS485DeviceController::Sequence;

// Gives null when the controller has no device definition, so callers can pass the result on
// without a check of their own.
std::shared_ptr<OperationInfo> OperationOf(RS485DeviceController* controller, int32_t id) {
  DeviceOperation* definition = controller->GetDeviceOperation();
  return definition != nullptr ? definition->GetOperationInfo(id) : nullptr;
}

// After a normal reply: the operation a matched condition names, else the next of the sequence.
void ApplyNextOperationRule(RS485DeviceController* controller, Sequence sequence) {
  CurrentOperation* current = controller->GetCurrentOperation(sequence);
  OperationController* cursor = controller->GetOperationController(sequence);
  if (current == nullptr || cursor == nullptr) return;
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  Condition* matched = condition ? condition->GetCondition() : nullptr;
  // An id of -1 stands for no operation. A condition that names one leaves the cursor where it is,
  // so the sequence later resumes from its old place: with the cursor on the second operation and
  // a condition naming 7, 7 is sent next and the third operation follows once no condition names
  // another.
  int32_t next = matched != nullptr ? matched->GetActionOperationId() : -1;
  bool fromCondition = matched != nullptr;
  if (next == -1) {
    next = cursor->Next();
    fromCondition = false;
  }
  current->Set(next, fromCondition);
}

// After a failed attempt of a sequence: retry, move on, or end the sequence once it wrapped.
void UpdatePracticeCountAndCheckNextOperation(RS485DeviceController* controller, Sequence sequence,
                                              bool endAfterLap) {
  OperationController* cursor = controller->GetOperationController(sequence);
  CurrentOperation* current = controller->GetCurrentOperation(sequence);
  if (cursor == nullptr || current == nullptr) return;
  // Without a retry limit a failure changes nothing here, and the same operation stays current.
  // With a limit that is full at the third failure, the first two also keep the operation and the
  // third one goes on below.
  if (!cursor->HasRetryLimit()) return;
  cursor->IncrementRetry();
  if (!cursor->IsRetryFull()) return;
  VELK_LOG_D(RS485DeviceController::kLogTag, controller->GetName() + " " +
                                                 "UpdatePracticeCountAndCheckNextOperation" +
                                                 " retry cnt full, chg to next ope");
  // Checked before the cursor moves: once a lap is complete, a sequence that ends after its lap
  // goes to the return state instead of starting over with its first operation.
  if (endAfterLap && cursor->GetLapCount() > 0) {
    controller->SetState(controller->GetReturnState());
    return;
  }
  const int32_t next = cursor->Next();
  // The count belongs to the operation just given up; without clearing it, the next operation
  // would start with its retries already used.
  cursor->ClearRetry();
  current->Set(next, false);
}

// The error bookkeeping of a judged reply shared by Logging and IG-O-control.
void CheckReplyErrors(RS485DeviceController* controller, Sequence sequence, bool withActions) {
  // Without a judged reply there is nothing to book. The id comes from the current operation but
  // the failed mark is kept by the cursor, and the two differ while an operation named by a
  // condition is running.
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  if (!condition) return;
  CurrentOperation* current = controller->GetCurrentOperation(sequence);
  OperationController* cursor = controller->GetOperationController(sequence);
  RS485DeviceError* errors = controller->GetDeviceError();
  if (current == nullptr || cursor == nullptr || errors == nullptr) return;
  const int32_t id = current->GetOperationId();
  if (condition->IsNormal()) {
    // A normal reply to an operation of the sequence clears its mark, and the device's operation
    // errors recover once no mark is left. If operations 1 and 2 are both marked, a normal reply
    // to 1 recovers nothing yet; the one to 2 then recovers all. An operation reached through a
    // condition has no mark of its own, so its own errors recover directly.
    if (!current->IsFromCondition()) {
      cursor->SetCurrentFailed(false);
      if (!cursor->IsAnyFailed()) errors->RecoverAllOperationErrors(*controller);
    } else {
      errors->RecoverOperationErrors(*controller, id);
    }
    if (!withActions) return;
    // The action map lists, per operation, further operations whose errors also end with its
    // normal reply. An operation without an entry affects just its own errors.
    const auto& actions = controller->GetActionMap();
    const auto found = actions.find(id);
    if (found != actions.end()) {
      for (int32_t followUp : found->second) errors->RecoverOperationErrors(*controller, followUp);
    }
    errors->RecoverUnknownError(*controller, id);
    return;
  }
  Condition* matched = condition->GetCondition();
  // Errors are booked here just for a condition that names no further operation. A default match
  // means that no specific cause was recognised and sets the unknown error; a specific match ends
  // the unknown error, since the variables now tell the cause.
  if (matched != nullptr && matched->GetActionOperationId() == -1) {
    if (withActions) {
      if (matched->IsDefault()) {
        errors->SetUnknownError(*controller, id);
      } else {
        errors->RecoverUnknownError(*controller, id);
      }
    }
    errors->UpdateOperationErrors(*controller, id, condition->GetMatchedVariables(),
                                  condition->GetUnmatchedVariables());
  }
  // The mark is set even when the condition names a further operation, which holds back the
  // recovery of all errors. Replies to such further operations leave it alone, because the cursor
  // still stands on the operation that led there.
  if (!current->IsFromCondition()) cursor->SetCurrentFailed(true);
}

// Does not check the error object for null: callers must have done so.
void StoreComErrorTime(RS485DeviceController* controller) {
  controller->GetDeviceError()->SetComErrorTime(controller->GetLastReceiveTime());
}

}  // namespace

// Defines one GetInstance per state class. The local static is created on the first call, safely
// also with several threads, and is not deleted, so the pointer stays valid until the process
// ends. States can therefore be compared by address, as Logging does in AnalyzeResponse.
#define VELK_DEVICE_STATE_DEFINE(Name)        \
  Name* Name::GetInstance() {                 \
    static Name* const instance = new Name(); \
    return instance;                          \
  }

VELK_DEVICE_STATE_DEFINE(RS485DeviceStateInitialize)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateLogging)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateConnectionErrorCheck)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateAccessStop)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateRestart)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateRestarting)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateIGOControl)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateOControl)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateBStart)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateBStop)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateComFaultStop)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStatePowerOutage)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStatePowerRestoration)

#undef VELK_DEVICE_STATE_DEFINE

std::shared_ptr<OperationInfo> RS485DeviceState::GetNextOperationInfo(
    RS485DeviceController* /*controller*/) {
  // A state that does not override this has nothing to send.
  return nullptr;
}

// By default the device is not accessed; states that poll override this.
bool RS485DeviceState::IsAccessDevice(RS485DeviceController* /*controller*/) { return false; }

// ---- Initialize ----

namespace {
const char kInitializeTag[] = "RS485DevStInit";
// Request variables of an output limit: not sent at start while output control decides it.
const char* const kSkipVariableNames[] = {"Seigenchi"};

// Returns true for a missing controller after logging the name of the calling method, so callers
// leave at once on true.
bool ContextNull(RS485DeviceController* controller, const char* operation) {
  if (controller != nullptr) return false;
  LoggerLog::E(kInitializeTag, std::string(operation) + " context null");
  return true;
}
}  // namespace

// The common way out of initialization: taken when there is no initialize sequence, when its lap
// is complete, and when the remaining operations were all skipped. Both actions are run before the
// state changes to Logging.
void RS485DeviceStateInitialize::EndInitialize(RS485DeviceController* controller) {
  controller->ExecuteAction("RestartCounterStat", 1);
  controller->ExecuteAction("RestartCounter", 0);
  controller->SetState(RS485DeviceStateLogging::GetInstance());
}

bool RS485DeviceStateInitialize::IsAccessDevice(RS485DeviceController* controller) {
  if (ContextNull(controller, "IsAccessDevice")) return false;
  // A device without an initialize sequence goes to Logging at once. The result is still true, so
  // the device does not lose this turn.
  if (controller->GetOperationController(RS485DeviceController::kSequenceInitialize) == nullptr) {
    EndInitialize(controller);
  }
  return true;
}

// True when output control is enabled and a request variable of the current operation has exactly
// one of the listed names. If the operation is unknown there is nothing to compare, and it is not
// skipped.
bool RS485DeviceStateInitialize::IsSkipOperation(RS485DeviceController* controller) {
  if (ContextNull(controller, "IsSkipOperation")) return false;
  if (controller->GetDeviceOperation() == nullptr) return false;
  if (!OutputControlManager::GetInstance()->IsOutputControlEnabled()) return false;
  CurrentOperation* current =
      controller->GetCurrentOperation(RS485DeviceController::kSequenceInitialize);
  if (current == nullptr)
    current = controller->GetCurrentOperation(RS485DeviceController::kSequenceDefault);
  const std::shared_ptr<OperationInfo> info = OperationOf(controller, current->GetOperationId());
  if (!info) return false;
  for (const std::string& name : info->GetRequestVariableNames(*controller)) {
    for (const char* skip : kSkipVariableNames) {
      if (name == skip) {
        VELK_LOG_D(kInitializeTag, "VariableInfo Name:" + name + " found skip operation");
        return true;
      }
    }
  }
  return false;
}

std::shared_ptr<OperationInfo> RS485DeviceStateInitialize::GetNextOperationInfo(
    RS485DeviceController* controller) {
  if (ContextNull(controller, "GetNextOperationInfo")) return nullptr;
  CurrentOperation* current =
      controller->GetCurrentOperation(RS485DeviceController::kSequenceInitialize);
  OperationController* cursor =
      controller->GetOperationController(RS485DeviceController::kSequenceInitialize);
  if (current == nullptr)
    current = controller->GetCurrentOperation(RS485DeviceController::kSequenceDefault);
  if (current == nullptr) return nullptr;
  int32_t id = current->GetOperationId();
  // Each round moves the cursor and stores the new id in the current operation, because
  // IsSkipOperation reads it from there; without the store the loop would test the same operation
  // again. The lap count ends the loop when every operation is to be skipped. Logging then
  // supplies the operation, so this turn still sends one.
  while (IsSkipOperation(controller)) {
    if (cursor == nullptr || cursor->GetLapCount() > 0) {
      EndInitialize(controller);
      return RS485DeviceStateLogging::GetInstance()->GetNextOperationInfo(controller);
    }
    id = cursor->Next();
    current->Set(id, false);
  }
  return OperationOf(controller, id);
}

void RS485DeviceStateInitialize::CheckCondition(RS485DeviceController* controller) {
  // Replies are not booked as device errors during initialization; just a missing controller is
  // logged.
  ContextNull(controller, "CheckCondition");
}

void RS485DeviceStateInitialize::SetupNextOperation(RS485DeviceController* controller) {
  if (ContextNull(controller, "SetupNextOperation")) return;
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  // A missing or an error reply leaves the current operation as it is, so initialization repeats
  // it instead of going on without its result.
  if (!condition || condition->IsError()) return;
  OperationController* cursor =
      controller->GetOperationController(RS485DeviceController::kSequenceInitialize);
  // Goes on while the first lap is running. After it, or without a cursor, initialization is over.
  if (cursor != nullptr && cursor->GetLapCount() < 1) {
    ApplyNextOperationRule(controller, RS485DeviceController::kSequenceInitialize);
  } else {
    EndInitialize(controller);
  }
}

void RS485DeviceStateInitialize::Restart(RS485DeviceController* controller) {
  if (ContextNull(controller, "Restart")) return;
  controller->SetState(RS485DeviceStateRestart::GetInstance());
}

void RS485DeviceStateInitialize::CommunicationError(RS485DeviceController* controller,
                                                    int errorCode) {
  if (ContextNull(controller, "CommunicationError")) return;
  RS485DeviceError* errors = controller->GetDeviceError();
  // The time is stored just when the detection reports the error. The state stays Initialize, so
  // initialization carries on with the same operation when the device answers again.
  if (errors != nullptr && errors->DetectComError(*controller, errorCode)) {
    StoreComErrorTime(controller);
  }
}

void RS485DeviceStateInitialize::AnalyzeResponse(RS485DeviceController* controller) {
  if (ContextNull(controller, "AnalyzeResponse")) return;
  // The initial reply is not analysed for devices of type PCS.
  if (controller->GetDeviceType() != "PCS") controller->AnalyzeInitialResponse();
}

// ---- Logging ----

std::shared_ptr<OperationInfo> RS485DeviceStateLogging::GetNextOperationInfo(
    RS485DeviceController* controller) {
  CurrentOperation* current =
      controller->GetCurrentOperation(RS485DeviceController::kSequenceDefault);
  if (current == nullptr) return nullptr;
  // The purchase meters of self-consumption all read the same operation.
  return OperationOf(controller,
                     SelfConsumptionControl::GetInstance()->GetRegistryPurchaseMeterOperationId(
                         controller->GetDeviceId(), current->GetOperationId()));
}

void RS485DeviceStateLogging::CheckCondition(RS485DeviceController* controller) {
  // Passing true includes the action map and the unknown error, which the IG-O-control state
  // leaves out.
  CheckReplyErrors(controller, RS485DeviceController::kSequenceDefault, true);
}

void RS485DeviceStateLogging::SetupNextOperation(RS485DeviceController* controller) {
  CurrentOperation* current =
      controller->GetCurrentOperation(RS485DeviceController::kSequenceDefault);
  OperationController* cursor =
      controller->GetOperationController(RS485DeviceController::kSequenceDefault);
  if (current == nullptr || cursor == nullptr) return;
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  Condition* matched = condition ? condition->GetCondition() : nullptr;
  int32_t next = -1;
  bool fromCondition = false;
  if (matched != nullptr) {
    next = matched->GetActionOperationId();
    fromCondition = true;
    bool sequenceChanged = false;
    // The variables are all run before the next operation is chosen, also when the condition names
    // none. After a SequenceId variable the method leaves without touching the current operation
    // or the cursor, as stepping on would alter what that action has just set up.
    for (const auto& [name, value] : matched->GetAppVariables()) {
      controller->ExecuteAction(name, value);
      if (name == "SequenceId") sequenceChanged = true;
    }
    if (sequenceChanged) return;
  }
  // Either no condition matched or the matched one names no operation. The cursor supplies the
  // next one, which then counts as part of the sequence and not as set by a condition.
  if (next == -1) {
    next = cursor->Next();
    fromCondition = false;
  }
  current->Set(next, fromCondition);
}

void RS485DeviceStateLogging::Restart(RS485DeviceController* controller) {
  controller->SetState(RS485DeviceStateRestart::GetInstance());
}

void RS485DeviceStateLogging::CommunicationError(RS485DeviceController* controller, int errorCode) {
  RS485DeviceError* errors = controller->GetDeviceError();
  // While the detection returns false the device stays in Logging and polling goes on. When it
  // reports the error, the time is stored first and then the state changes.
  if (errors != nullptr && errors->DetectComError(*controller, errorCode)) {
    StoreComErrorTime(controller);
    controller->SetState(RS485DeviceStateConnectionErrorCheck::GetInstance());
  }
}

void RS485DeviceStateLogging::AnalyzeResponse(RS485DeviceController* controller) {
  if (RS485DeviceError* errors = controller->GetDeviceError()) {
    // A reply ends a run of failures, so the waiting time of a communication error has to begin
    // anew with the next failure.
    errors->ResetComErrorStart();
    // ConnectionErrorCheck also runs this method and then calls RecoverComError itself, because it
    // needs the result for its change of state. A recovery is reported once, so recovering here as
    // well would use up that result and keep the device in ConnectionErrorCheck.
    if (errors->IsComError() &&
        controller->GetState() != RS485DeviceStateConnectionErrorCheck::GetInstance()) {
      errors->RecoverComError(*controller);
    }
  }
  controller->IsSummary();
}

bool RS485DeviceStateLogging::IsAccessDevice(RS485DeviceController* controller) {
  // The change may replace the state during this call; the device is accessed in either case.
  if (controller->IsNeedToChangeOControlState(0)) controller->ChangeOControlState();
  return true;
}

// ---- ConnectionErrorCheck ----

std::shared_ptr<OperationInfo> RS485DeviceStateConnectionErrorCheck::GetNextOperationInfo(
    RS485DeviceController* controller) {
  return RS485DeviceStateLogging::GetNextOperationInfo(controller);
}

void RS485DeviceStateConnectionErrorCheck::CheckCondition(RS485DeviceController* controller) {
  RS485DeviceStateLogging::CheckCondition(controller);
}

void RS485DeviceStateConnectionErrorCheck::SetupNextOperation(RS485DeviceController* controller) {
  RS485DeviceStateLogging::SetupNextOperation(controller);
}

void RS485DeviceStateConnectionErrorCheck::Restart(RS485DeviceController* controller) {
  RS485DeviceStateLogging::Restart(controller);
}

void RS485DeviceStateConnectionErrorCheck::CommunicationError(RS485DeviceController* controller,
                                                              int /*errorCode*/) {
  if (controller->GetDeviceError() == nullptr) return;
  // A failure in this state needs no further waiting time: the error was already detected on the
  // way in, so the first failed attempt stops access.
  StoreComErrorTime(controller);
  controller->SetState(RS485DeviceStateAccessStop::GetInstance());
}

void RS485DeviceStateConnectionErrorCheck::AnalyzeResponse(RS485DeviceController* controller) {
  // The Logging part comes first and resets the start of the error. Until RecoverComError returns
  // true, the device answers but stays in this state, and one more failure sends it to AccessStop.
  RS485DeviceStateLogging::AnalyzeResponse(controller);
  RS485DeviceError* errors = controller->GetDeviceError();
  if (errors != nullptr && errors->RecoverComError(*controller)) {
    controller->SetState(RS485DeviceStateLogging::GetInstance());
  }
}

bool RS485DeviceStateConnectionErrorCheck::IsAccessDevice(RS485DeviceController* controller) {
  return RS485DeviceStateLogging::IsAccessDevice(controller);
}

// ---- AccessStop ----

std::shared_ptr<OperationInfo> RS485DeviceStateAccessStop::GetNextOperationInfo(
    RS485DeviceController* /*controller*/) {
  // Nothing is sent while access is stopped, and the empty methods below ignore replies, failures
  // and restart requests. IsAccessDevice is the way out of this state.
  return nullptr;
}
void RS485DeviceStateAccessStop::CheckCondition(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateAccessStop::SetupNextOperation(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateAccessStop::Restart(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateAccessStop::CommunicationError(RS485DeviceController* /*controller*/,
                                                    int /*errorCode*/) {}
void RS485DeviceStateAccessStop::AnalyzeResponse(RS485DeviceController* /*controller*/) {}

bool RS485DeviceStateAccessStop::IsAccessDevice(RS485DeviceController* controller) {
  // Tested first, so a successful change to output control gets through even while access is
  // stopped. If the change fails, the checks below decide.
  if (controller->IsNeedToChangeOControlState(0) && controller->ChangeOControlState()) {
    return true;
  }
  RS485DeviceError* errors = controller->GetDeviceError();
  // Without an error object there is no error to wait for, so the device returns to Logging.
  if (errors == nullptr) {
    controller->SetState(RS485DeviceStateLogging::GetInstance());
    return true;
  }
  // Access stays stopped while HasComErrorTime is false. Otherwise the device gets a try in
  // ConnectionErrorCheck, where a failure leads back here and a reported recovery leads to
  // Logging.
  if (!errors->HasComErrorTime()) return false;
  controller->SetState(RS485DeviceStateConnectionErrorCheck::GetInstance());
  return true;
}

// ---- Restart ----

std::shared_ptr<OperationInfo> RS485DeviceStateRestart::GetNextOperationInfo(
    RS485DeviceController* controller) {
  DeviceOperation* definition = controller->GetDeviceOperation();
  // The operation is found by its mode and not through a sequence, so no cursor moves during a
  // restart.
  return definition != nullptr ? definition->GetOperationInfoByMode("Restart") : nullptr;
}

void RS485DeviceStateRestart::CheckCondition(RS485DeviceController* controller) {
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  // Just a normal reply counts as an accepted restart. A missing or any other reply returns to
  // Logging, as a communication error does, so the request is not repeated from this state.
  if (condition && condition->IsNormal()) {
    controller->SetState(RS485DeviceStateRestarting::GetInstance());
  } else {
    controller->SetState(RS485DeviceStateLogging::GetInstance());
  }
}
void RS485DeviceStateRestart::SetupNextOperation(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateRestart::Restart(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateRestart::CommunicationError(RS485DeviceController* controller,
                                                 int /*errorCode*/) {
  controller->SetState(RS485DeviceStateLogging::GetInstance());
}
void RS485DeviceStateRestart::AnalyzeResponse(RS485DeviceController* /*controller*/) {}
bool RS485DeviceStateRestart::IsAccessDevice(RS485DeviceController* /*controller*/) { return true; }

// ---- Restarting ----

std::shared_ptr<OperationInfo> RS485DeviceStateRestarting::GetNextOperationInfo(
    RS485DeviceController* controller) {
  // Polls the operation with id 1 to find out whether the device is back.
  return OperationOf(controller, 1);
}

void RS485DeviceStateRestarting::CheckCondition(RS485DeviceController* controller) {
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  // Any other reply keeps the state, so polling continues until the device answers normally.
  // Communication errors are ignored here too, as a restarting device may be silent for a while.
  // There is no limit on the number of attempts.
  if (!condition || !condition->IsNormal()) return;
  controller->SetState(RS485DeviceStateLogging::GetInstance());
  if (RS485DeviceError* errors = controller->GetDeviceError()) errors->SilentClear(*controller);
}
void RS485DeviceStateRestarting::SetupNextOperation(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateRestarting::Restart(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateRestarting::CommunicationError(RS485DeviceController* /*controller*/,
                                                    int /*errorCode*/) {}
void RS485DeviceStateRestarting::AnalyzeResponse(RS485DeviceController* /*controller*/) {}
bool RS485DeviceStateRestarting::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

// ---- IG-O-control ----

std::shared_ptr<OperationInfo> RS485DeviceStateIGOControl::GetNextOperationInfo(
    RS485DeviceController* controller) {
  CurrentOperation* current =
      controller->GetCurrentOperation(RS485DeviceController::kSequenceIgOControl);
  if (current == nullptr) return nullptr;
  return OperationOf(controller, current->GetOperationId());
}

void RS485DeviceStateIGOControl::CheckCondition(RS485DeviceController* controller) {
  // Passing false leaves out the action map and the unknown error; the marks and the error
  // variables are handled as in Logging.
  CheckReplyErrors(controller, RS485DeviceController::kSequenceIgOControl, false);
}

void RS485DeviceStateIGOControl::SetupNextOperation(RS485DeviceController* controller) {
  // Unlike in Initialize, an error reply also moves on to the next operation; just a missing one
  // keeps the current operation. The retry count is cleared because any judged reply ends the run
  // of failed attempts.
  if (!controller->GetResponseCondition()) return;
  ApplyNextOperationRule(controller, RS485DeviceController::kSequenceIgOControl);
  if (OperationController* cursor =
          controller->GetOperationController(RS485DeviceController::kSequenceIgOControl)) {
    cursor->ClearRetry();
  }
}

void RS485DeviceStateIGOControl::Restart(RS485DeviceController* controller) {
  controller->SetState(RS485DeviceStateRestart::GetInstance());
}

void RS485DeviceStateIGOControl::CommunicationError(RS485DeviceController* controller,
                                                    int errorCode) {
  // Passing false lets the sequence run on from lap to lap instead of going to the return state.
  // The attempt is counted before the error is detected, so the cursor has already moved if the
  // state changes below.
  UpdatePracticeCountAndCheckNextOperation(controller, RS485DeviceController::kSequenceIgOControl,
                                           false);
  RS485DeviceError* errors = controller->GetDeviceError();
  if (errors != nullptr && errors->DetectComError(*controller, errorCode)) {
    StoreComErrorTime(controller);
    controller->SetState(RS485DeviceStateConnectionErrorCheck::GetInstance());
  }
}

void RS485DeviceStateIGOControl::AnalyzeResponse(RS485DeviceController* controller) {
  RS485DeviceError* errors = controller->GetDeviceError();
  // The start of the error is reset just when a recovery is reported, whereas Logging resets it on
  // each reply.
  if (errors != nullptr && errors->RecoverComError(*controller)) errors->ResetComErrorStart();
  controller->IsSummary();
}

bool RS485DeviceStateIGOControl::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

// ---- Sequence states ----

std::shared_ptr<OperationInfo> RS485DeviceSequenceState::GetNextOperationInfo(
    RS485DeviceController* controller) {
  // The sequence number comes from the constructor of the derived state, so one implementation
  // serves all of them. If the controller has no current operation for that sequence, the one of
  // the default sequence is used.
  CurrentOperation* current = controller->GetCurrentOperation(static_cast<Sequence>(sequence_));
  if (current == nullptr) {
    current = controller->GetCurrentOperation(RS485DeviceController::kSequenceDefault);
  }
  if (current == nullptr) return nullptr;
  return OperationOf(controller, current->GetOperationId());
}

void RS485DeviceSequenceState::CheckCondition(RS485DeviceController* /*controller*/) {}
void RS485DeviceSequenceState::AnalyzeResponse(RS485DeviceController* /*controller*/) {}

// A missing reply and an error reply both count as a failed attempt: the operation is repeated
// until its retries are used up, then the sequence moves on or, after a full lap, ends.
void RS485DeviceSequenceState::SetupNextOperation(RS485DeviceController* controller) {
  const Sequence sequence = static_cast<Sequence>(sequence_);
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  if (!condition) {
    UpdatePracticeCountAndCheckNextOperation(controller, sequence, true);
    return;
  }
  if (condition->IsError()) {
    LoggerLog::I(tag_,
                 controller->GetName() + " " + "SetupNextOperation" + " OCtl can not be set.");
    UpdatePracticeCountAndCheckNextOperation(controller, sequence, true);
    return;
  }
  OperationController* cursor = controller->GetOperationController(sequence);
  // A good reply within the first lap selects the next operation and gives it a fresh retry count.
  // With the lap complete, or without a cursor, the device goes back to the return state.
  if (cursor != nullptr && cursor->GetLapCount() < 1) {
    ApplyNextOperationRule(controller, sequence);
    cursor->ClearRetry();
  } else {
    controller->SetState(controller->GetReturnState());
  }
}

void RS485DeviceSequenceState::Restart(RS485DeviceController* controller) {
  controller->SetState(RS485DeviceStateRestart::GetInstance());
}

void RS485DeviceSequenceState::CommunicationError(RS485DeviceController* controller,
                                                  int errorCode) {
  // May already end the sequence when its lap is complete. A detected communication error stores
  // its time but does not change the state here, so the remaining operations are still attempted.
  UpdatePracticeCountAndCheckNextOperation(controller, static_cast<Sequence>(sequence_), true);
  RS485DeviceError* errors = controller->GetDeviceError();
  if (errors != nullptr && errors->DetectComError(*controller, errorCode)) {
    StoreComErrorTime(controller);
  }
}

bool RS485DeviceSequenceState::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

RS485DeviceStateOControl::RS485DeviceStateOControl()
    : RS485DeviceSequenceState(RS485DeviceController::kSequenceOControl, "485DevStOCtl") {}

bool RS485DeviceStateOControl::IsAccessDevice(RS485DeviceController* controller) {
  // Checks on each access whether output control needs another change, which the other sequence
  // states do not do.
  if (controller->IsNeedToChangeOControlState(0)) controller->ChangeOControlState();
  return true;
}

RS485DeviceStateBStart::RS485DeviceStateBStart()
    : RS485DeviceSequenceState(RS485DeviceController::kSequenceBStart, "485DevStBStart") {}

RS485DeviceStateBStop::RS485DeviceStateBStop()
    : RS485DeviceSequenceState(RS485DeviceController::kSequenceBStop, "485DevStBStop") {}

RS485DeviceStateComFaultStop::RS485DeviceStateComFaultStop()
    : RS485DeviceSequenceState(RS485DeviceController::kSequenceComFaultStop,
                               "485DevStComFaultStop") {}

RS485DeviceStatePowerOutage::RS485DeviceStatePowerOutage()
    : RS485DeviceSequenceState(RS485DeviceController::kSequencePowerOutage, "485DevStPowerOutage") {
}

RS485DeviceStatePowerRestoration::RS485DeviceStatePowerRestoration()
    : RS485DeviceSequenceState(RS485DeviceController::kSequencePowerRestoration,
                               "485DevStPowerRestoration") {}

std::shared_ptr<OperationInfo> RS485DeviceStatePowerRestoration::GetNextOperationInfo(
    RS485DeviceController* controller) {
  CurrentOperation* current =
      controller->GetCurrentOperation(RS485DeviceController::kSequencePowerRestoration);
  // The same fallback as in the base method, repeated here just for the log line. The base method
  // makes its own choice, so this lookup does not affect the operation returned.
  if (current == nullptr) {
    current = controller->GetCurrentOperation(RS485DeviceController::kSequenceDefault);
  }
  if (current != nullptr) {
    VELK_LOG_V("485DevStPowerRestoration", std::string("50") + " " + controller->GetName() +
                                               " id:" + std::to_string(current->GetOperationId()));
  }
  return RS485DeviceSequenceState::GetNextOperationInfo(controller);
}

}  // namespace velk
