// The maintenance device states (scan, serial read, connection check) and the states that take
// a PCS through a reverse power flow.

#include <memory>
#include <string>

#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/VariableFloat.h"
#include "devicedef/Variables.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceError.h"
#include "polling/RS485DeviceResults.h"
#include "polling/RS485DeviceState.h"
#include "polling/VelkoLoggerStateManager.h"

namespace velk {

namespace {

const char kGetSerialTag[] = "485DevStGetSrl";
const char kSendStopTag[] = "485DevStSndStopCmd";
const char kSendRecoveryTag[] = "485DevStSndRevCmd";
// Receive status bit of a time-out.
constexpr int kTimeoutBit = 0x04;

// Without a device definition the result is an empty pointer, the same value a state returns when
// it has nothing to send, so the callers can pass it on unchecked.
std::shared_ptr<OperationInfo> OperationByMode(RS485DeviceController* controller,
                                               const char* mode) {
  DeviceOperation* definition = controller->GetDeviceOperation();
  return definition != nullptr ? definition->GetOperationInfoByMode(mode) : nullptr;
}

// Gives operation 1 for the two states that only need some ordinary exchange with the device. As
// in OperationByMode, a missing definition gives an empty pointer.
std::shared_ptr<OperationInfo> FirstOperation(RS485DeviceController* controller) {
  DeviceOperation* definition = controller->GetDeviceOperation();
  return definition != nullptr ? definition->GetOperationInfo(1) : nullptr;
}

// A missing condition counts as not normal, so the reverse power flow states stay where they are
// until a reply has really been judged. Unlike the scan, this does not ask IsImplicitNormal.
bool IsNormalReply(RS485DeviceController* controller) {
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  return condition && condition->IsNormal();
}

// Logs and stores in one call, and returns void so that AnalyzeResponse can leave with "return
// StoreSerial(...)" at each failed step. The status is 0 for a decoded reply and 4 when the reply
// or the definition cannot be used; CommunicationError stores 7 or 8 itself.
void StoreSerial(RS485DeviceController* controller, const std::string& text,
                 const std::string& serial, int status) {
  VELK_LOG_D(kGetSerialTag, controller->GetName() + " " + text);
  controller->SetSerialResult(std::make_shared<RS485DeviceSerialResult>(serial, status));
}

// The channel and address go into the result along with the flag, which is 1 from CheckCondition
// and 0 from CommunicationError.
void StoreConnection(RS485DeviceController* controller, int connected) {
  controller->SetConnectionResult(std::make_shared<RS485DeviceConnectionResult>(
      controller->GetChannelNumber(), controller->GetAddress(), connected));
}

}  // namespace

// The local static is initialised once, on the first call, even when several threads make it. The
// object is never deleted, so the pointer stays valid for the rest of the process. The
// constructors are protected, which is why the instance has to be created inside a member
// function.
#define VELK_DEVICE_STATE_DEFINE(Name)        \
  Name* Name::GetInstance() {                 \
    static Name* const instance = new Name(); \
    return instance;                          \
  }

VELK_DEVICE_STATE_DEFINE(RS485DeviceStateScan)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateGetSerial)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateConnectionCheck)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateSendStopCommand)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateSendRecoveryCommand)
VELK_DEVICE_STATE_DEFINE(RS485DeviceStateWaitingForRecovery)

#undef VELK_DEVICE_STATE_DEFINE

// ---- Scan ----

std::shared_ptr<OperationInfo> RS485DeviceStateScan::GetNextOperationInfo(
    RS485DeviceController* controller) {
  return OperationByMode(controller, "scan");
}

// Turns the judged reply into a scan result: code 0 with the device info of the definition, or
// code 1 without info when the device answered but was not identified. CommunicationError adds
// code 4 for an exchange that failed.
void RS485DeviceStateScan::CheckCondition(RS485DeviceController* controller) {
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  // With no judged reply the scan result is left as it was, and SetupNextOperation relies on that
  // to see whether a result exists yet.
  if (!condition) return;
  DeviceOperation* definition = controller->GetDeviceOperation();
  // Normal only because no condition matched is no identification.
  if (!condition->IsError() && !condition->IsImplicitNormal() && definition != nullptr) {
    controller->SetScanResult(
        std::make_shared<RS485DeviceScanInfo>(definition->GetDeviceInfo(), 0));
  } else {
    controller->SetScanResult(std::make_shared<RS485DeviceScanInfo>(nullptr, 1));
  }
}

// Has to run after CheckCondition, which stores the result tested here. The test is on the
// presence of a result, not on its code. Without a "serial" operation the device stays in this
// state.
void RS485DeviceStateScan::SetupNextOperation(RS485DeviceController* controller) {
  if (controller->GetScanResult() && controller->HasSerialOperation()) {
    controller->SetState(RS485DeviceStateGetSerial::GetInstance());
  }
}

void RS485DeviceStateScan::Restart(RS485DeviceController* /*controller*/) {}

// The kind of error is not kept: a time-out and a damaged reply both end as code 4 with no device
// info.
void RS485DeviceStateScan::CommunicationError(RS485DeviceController* controller,
                                              int /*errorCode*/) {
  controller->SetScanResult(std::make_shared<RS485DeviceScanInfo>(nullptr, 4));
}

void RS485DeviceStateScan::AnalyzeResponse(RS485DeviceController* /*controller*/) {}

// The answer does not depend on the definition. If that is missing, the device still takes part
// and GetNextOperationInfo returns an empty pointer.
bool RS485DeviceStateScan::IsAccessDevice(RS485DeviceController* /*controller*/) { return true; }

// ---- GetSerial ----

std::shared_ptr<OperationInfo> RS485DeviceStateGetSerial::GetNextOperationInfo(
    RS485DeviceController* controller) {
  return OperationByMode(controller, "serial");
}

// The reply is handled in AnalyzeResponse instead. No method of this state sets another one, so
// leaving it is up to the code that drives the controller.
void RS485DeviceStateGetSerial::CheckCondition(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateGetSerial::SetupNextOperation(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateGetSerial::Restart(RS485DeviceController* /*controller*/) {}

// The time-out bit is tested by mask because other bits may be set with it: 0x04 and 0x06 both
// give status 7, while 0x02 gives 8. The serial is empty in both cases, so only the status tells
// them apart.
void RS485DeviceStateGetSerial::CommunicationError(RS485DeviceController* controller,
                                                   int errorCode) {
  controller->SetSerialResult(std::make_shared<RS485DeviceSerialResult>(
      std::string(), (errorCode & kTimeoutBit) != 0 ? 7 : 8));
}

// Walks from the reply to the definition, its variables and the "SerialNumber" entry. Each step
// uses the pointer the one before it has checked, so the order cannot be changed. The first
// missing link stores an empty serial with status 4 and ends the read.
void RS485DeviceStateGetSerial::AnalyzeResponse(RS485DeviceController* controller) {
  const std::shared_ptr<ResponseCondition> condition = controller->GetResponseCondition();
  if (!condition) return StoreSerial(controller, "ResCond is null.", "", 4);
  DeviceOperation* definition = controller->GetDeviceOperation();
  if (definition == nullptr) return StoreSerial(controller, "DevOpe is null.", "", 4);
  Variables* variables = definition->GetVariables();
  if (variables == nullptr) return StoreSerial(controller, "Var is null.", "", 4);
  // A definition that cannot say where the serial number is gives no serial: that is a
  // failure of the read, not a device without a serial number.
  const auto variable = variables->FindVariable("SerialNumber");
  if (!variable) return StoreSerial(controller, "VarInf SrlNo is not exist.", "", 4);
  // The pointer form of dynamic_cast gives null for a variable of another type instead of
  // throwing. The result points into the object held by "variable", which must stay in scope while
  // the text is read.
  const auto* text = dynamic_cast<const VariableString*>(variable.get());
  if (text == nullptr) return StoreSerial(controller, "VarInf is not String.", "", 4);
  const std::string serial = text->GetText(
      condition->GetResponseData(), condition->GetResponseLength(), condition->GetStartAddress());
  // Status 0 is stored even if the text came out empty, so callers must tell a failed read by the
  // status and not by an empty serial.
  StoreSerial(controller, "Srl is [" + serial + "]", serial, 0);
}

bool RS485DeviceStateGetSerial::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

// ---- ConnectionCheck ----

std::shared_ptr<OperationInfo> RS485DeviceStateConnectionCheck::GetNextOperationInfo(
    RS485DeviceController* controller) {
  return FirstOperation(controller);
}

// The content of the reply is not looked at: an error reply also proves that the device is
// connected, so being called at all is enough for a 1.
void RS485DeviceStateConnectionCheck::CheckCondition(RS485DeviceController* controller) {
  StoreConnection(controller, 1);
}

void RS485DeviceStateConnectionCheck::SetupNextOperation(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateConnectionCheck::Restart(RS485DeviceController* /*controller*/) {}

void RS485DeviceStateConnectionCheck::CommunicationError(RS485DeviceController* controller,
                                                         int /*errorCode*/) {
  StoreConnection(controller, 0);
}

void RS485DeviceStateConnectionCheck::AnalyzeResponse(RS485DeviceController* /*controller*/) {}

bool RS485DeviceStateConnectionCheck::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

// ---- SendStopCommand ----

std::shared_ptr<OperationInfo> RS485DeviceStateSendStopCommand::GetNextOperationInfo(
    RS485DeviceController* controller) {
  return OperationByMode(controller, "Stop");
}

// Leaves this state only on a normal reply. The next state is SendRecoveryCommand if the device
// may and can be restarted, otherwise WaitingForRecovery, which just polls.
void RS485DeviceStateSendStopCommand::CheckCondition(RS485DeviceController* controller) {
  // Without an acknowledged stop the stop goes out again next cycle.
  if (!IsNormalReply(controller)) return;
  const bool restartable =
      VelkoLoggerStateManager::GetInstance()->IsStateFlagSet(controller->GetBackwardFlowValue());
  // The definition is asked for a "Restart" operation before the switch, because
  // SendRecoveryCommand would otherwise have nothing to send and could not get the normal reply it
  // needs to move on.
  if (restartable && OperationByMode(controller, "Restart") != nullptr) {
    controller->SetState(RS485DeviceStateSendRecoveryCommand::GetInstance());
  } else {
    controller->SetState(RS485DeviceStateWaitingForRecovery::GetInstance());
  }
  // Reached in both cases, after the follow-up state has been set. The early return above keeps
  // output control from being changed before the stop is acknowledged.
  if (controller->IsNeedToChangeOControlState(0)) controller->ChangeOControlState();
}

void RS485DeviceStateSendStopCommand::SetupNextOperation(RS485DeviceController* /*controller*/) {}
void RS485DeviceStateSendStopCommand::Restart(RS485DeviceController* /*controller*/) {}

// The state is kept, so GetNextOperationInfo offers "Stop" again.
void RS485DeviceStateSendStopCommand::CommunicationError(RS485DeviceController* controller,
                                                         int /*errorCode*/) {
  LoggerLog::I(kSendStopTag, controller->GetName() + " ComErr Could not Stop");
}

void RS485DeviceStateSendStopCommand::AnalyzeResponse(RS485DeviceController* /*controller*/) {}

bool RS485DeviceStateSendStopCommand::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

// ---- SendRecoveryCommand ----

std::shared_ptr<OperationInfo> RS485DeviceStateSendRecoveryCommand::GetNextOperationInfo(
    RS485DeviceController* controller) {
  return OperationByMode(controller, "Restart");
}

// A reply that is missing or not normal is only logged. The state stays, and "Restart" is offered
// again without a limit on the number of attempts here.
void RS485DeviceStateSendRecoveryCommand::CheckCondition(RS485DeviceController* controller) {
  if (IsNormalReply(controller)) {
    controller->SetState(RS485DeviceStateWaitingForRecovery::GetInstance());
  } else {
    LoggerLog::I(kSendRecoveryTag, controller->GetName() + " ChkCond Could not Rstart");
  }
}

void RS485DeviceStateSendRecoveryCommand::SetupNextOperation(
    RS485DeviceController* /*controller*/) {}
void RS485DeviceStateSendRecoveryCommand::Restart(RS485DeviceController* /*controller*/) {}

// Handled like a refused restart: a log entry, and the same command next time.
void RS485DeviceStateSendRecoveryCommand::CommunicationError(RS485DeviceController* controller,
                                                             int /*errorCode*/) {
  LoggerLog::I(kSendRecoveryTag, controller->GetName() + " ComErr Could not Rstart");
}

void RS485DeviceStateSendRecoveryCommand::AnalyzeResponse(RS485DeviceController* /*controller*/) {}

bool RS485DeviceStateSendRecoveryCommand::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

// ---- WaitingForRecovery ----

std::shared_ptr<OperationInfo> RS485DeviceStateWaitingForRecovery::GetNextOperationInfo(
    RS485DeviceController* controller) {
  return FirstOperation(controller);
}

// The first normal reply ends the flow: the device returns to Logging, its errors are cleared and
// both records of the flow are reset. Until then nothing is touched, so the device keeps polling
// operation 1.
void RS485DeviceStateWaitingForRecovery::CheckCondition(RS485DeviceController* controller) {
  if (!IsNormalReply(controller)) return;
  controller->SetState(RS485DeviceStateLogging::GetInstance());
  if (RS485DeviceError* errors = controller->GetDeviceError()) errors->SilentClear(*controller);
  // The flow is recorded in two places, the state manager singleton and the controller's own
  // value. SendStopCommand combines them when it decides on a restart, so they are cleared
  // together.
  VelkoLoggerStateManager::GetInstance()->ClearBackwardFlow();
  controller->ClearBackwardFlowValue();
}

void RS485DeviceStateWaitingForRecovery::SetupNextOperation(RS485DeviceController* /*controller*/) {
}
void RS485DeviceStateWaitingForRecovery::Restart(RS485DeviceController* /*controller*/) {}
// An error while waiting changes nothing; the device is polled again.
void RS485DeviceStateWaitingForRecovery::CommunicationError(RS485DeviceController* /*controller*/,
                                                            int /*errorCode*/) {}
void RS485DeviceStateWaitingForRecovery::AnalyzeResponse(RS485DeviceController* /*controller*/) {}

bool RS485DeviceStateWaitingForRecovery::IsAccessDevice(RS485DeviceController* /*controller*/) {
  return true;
}

}  // namespace velk
