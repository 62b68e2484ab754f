/*
 * Keeps the current reverse-power-flow state as one atomic number and turns a detection into
 * actions. DetectBackwardFlow stores the state, hands it with its flag to the self-consumption
 * control and then calls the logging manager; ClearBackwardFlow resets the control side first and
 * the state last. Construction also installs the callback that answers whether output is
 * permitted. Readers take no lock, while changes after construction go through
 * SetBackwardFlowState and its mutex.
 */
#include "polling/VelkoLoggerStateManager.h"

#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/LoggingManager.h"
#include "server/ORHistorySendManager.h"
#include "storage/ORHistoryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(VelkoLoggerStateManager)

namespace {
const char kTag[] = "VelkLStMgr";
}  // namespace

VelkoLoggerStateManager::VelkoLoggerStateManager()
    : state_record_(std::make_unique<BackwardFlowState>()) {
  state_record_->state_.store(BackwardFlowState::kStateNone);
  LoggerLog::I(kTag,
               "Restore Backward flow st [" + std::to_string(state_record_->state_.load()) + "]");
  if (DaemonServices::Get().IsFirstStart()) ClearStateAtStart();
  // The digital self-consumption step decides nothing while output control is not permitted.
  SelfConsumptionControl::SetOutputPermission([](int32_t* state) {
    // The state is read once and the flag looked up from that same copy, so the reported state and
    // the answer agree even if another thread changes the state in between. With the default
    // table, state 3 gives false and states 0 to 2 give true.
    const VelkoLoggerStateManager* manager = VelkoLoggerStateManager::GetInstance();
    *state = manager->GetBackwardFlowState();
    return manager->IsStateFlagSet(*state);
  });
}

VelkoLoggerStateManager::~VelkoLoggerStateManager() = default;

void VelkoLoggerStateManager::ClearStateAtStart() {
  // If the database update throws, the send is skipped, but the error is only logged and the state
  // reset after the handlers still runs. This is called from the constructor, so an exception that
  // got out would abort the creation of the manager.
  try {
    VELK_LOG_D(kTag, "In Ct Clear DB insert");
    ORHistoryDatabase::GetInstance()->UpdateRecoverDateAndSentFlag(TimeStamp(), false);
    VELK_LOG_D(kTag, "In Ct Clear Cloud snd");
    ORHistorySendManager::GetInstance()->SendHistory(true);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Clear at start err. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Clear at start err. [") + e.what() + "]");
  }
  state_record_->state_.store(BackwardFlowState::kStateNone);
  VELK_LOG_D(kTag,
             "Clear Backward flow state [" + std::to_string(state_record_->state_.load()) + "]");
}

int32_t VelkoLoggerStateManager::GetBackwardFlowState() const {
  return state_record_->state_.load();
}

void VelkoLoggerStateManager::SetBackwardFlowState(int32_t value) {
  if (!BackwardFlowState::IsValidState(value)) {
    LoggerLog::E(kTag, "Backward Flow St invalid [" + std::to_string(value) + "]");
    return;
  }
  // The lock makes compare, log and store one step, so two writers cannot both log a change from
  // the same old value.
  Poco::Mutex::ScopedLock lock(mutex_);
  const int32_t old = state_record_->state_.load();
  if (old == value) return;
  LoggerLog::I(kTag, "Backward Flow St chg [" + std::to_string(old) + "] -> [" +
                         std::to_string(value) + "]");
  state_record_->state_.store(value);
}

void VelkoLoggerStateManager::DetectBackwardFlow(int32_t value) {
  VELK_LOG_D(kTag, "DetectBackwardFlow Start");
  if (value == BackwardFlowState::kStateNone) {
    VELK_LOG_D(kTag, "DetectBackwardFlow return NONE");
    return;
  }
  // A state with no entry in the tables would make every later reader index past them.
  if (!BackwardFlowState::IsValidState(value)) {
    LoggerLog::E(kTag, "DetectBackwardFlow invalid state [" + std::to_string(value) + "]");
    return;
  }
  LoggerLog::I(kTag, "DetectBackwardFlow [" + std::to_string(value) + "] was detected.");
  // The state is stored before the calls below, so code they reach already reads the new one. A
  // repeated detection changes nothing here, yet both calls still run. For value 3 the control
  // normally receives state 3 with flag false.
  SetBackwardFlowState(value);
  const int32_t state = GetBackwardFlowState();
  SelfConsumptionControl::GetInstance()->SetAutoReboot(state, IsStateFlagSet(state));
  LoggingManager::GetInstance()->BackwardFlowOperation();
  VELK_LOG_D(kTag, "DetectBackwardFlow return End");
}

void VelkoLoggerStateManager::ClearBackwardFlow() {
  // The control side is reset even when the state is already 0. The analog control may be absent,
  // and then only its counter reset is left out.
  SelfConsumptionControl* control = SelfConsumptionControl::GetInstance();
  if (const auto analog = control->GetAnalogControl()) {
    analog->ResetUprCounter();
  }
  control->SetOutputZeroRate();
  if (GetBackwardFlowState() != BackwardFlowState::kStateNone) {
    SetBackwardFlowState(BackwardFlowState::kStateNone);
  }
}

bool VelkoLoggerStateManager::IsStateFlagSet(int32_t state) const {
  if (!BackwardFlowState::IsValidState(state)) return false;
  return state_record_->state_flag_[state];
}

bool VelkoLoggerStateManager::IsStopOutput(int32_t state) const {
  // With the default table, 0 and 3 give true, 1 and 2 false. This is not the opposite of
  // IsStateFlagSet: for state 0 both are true.
  if (!BackwardFlowState::IsValidState(state)) return false;
  return state_record_->stop_output_[state];
}

}  // namespace velk
