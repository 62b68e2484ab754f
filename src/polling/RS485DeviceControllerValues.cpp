// The device controller as the definition engine and the controls see it: the values to the
// controls' sinks and the summary, the rates and modes that go into limit requests, application
// variables and actions, and the output-control side of a PCS (O-control, B-start/B-stop,
// reverse power flow).

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/InternedText.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/ControlValueSink.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationController.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlRs485DeviceManager.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceState.h"
#include "polling/VelkoLoggerStateManager.h"
#include "server/SummaryDevice.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataGeneral.h"
#include "storage/OutputControlScheduleDatabase.h"

namespace velk {

namespace {

const char kTag[] = "485DevCtl";
// The schedule counts as alive while it has an entry in the last half hour.
constexpr int kScheduleWindowMinutes = 30;
// An unchanged self-consumption rate is sent again after this many checks.
constexpr int kSelfConsumptionRepeat = 4;

// The "%f" format writes six decimals, and snprintf cuts the text at 63 characters, so a very
// large double is shortened instead of running past the buffer.
std::string FloatText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// The branch a device's "00" counts as, interned as the engine's branch numbers are.
const std::string& FirstBranch() {
  // The lookup runs once, on the first call. Later calls return the same reference, so
  // SetMeasurementValue can bind to it without a copy.
  static const std::string& first = InternedText::Of("01");
  return first;
}

// Replaces the contents of rows with the schedule entries of the window and answers whether there
// are some. On false the list is empty, so callers must not touch its front. At 12:10 the window
// runs from 11:40 to 12:10.
bool RecentScheduleRows(OutputControlScheduleDatabase::List* rows) {
  const TimeStamp now;
  const std::shared_ptr<TimeStamp> from = now.PlusMinutes(-kScheduleWindowMinutes);
  *rows = OutputControlScheduleDatabase::GetInstance()->GetOCtlSDBFromDate(*from, now);
  return !rows->empty();
}

}  // namespace

// ---- Values to the controls and the summary ----

void RS485DeviceController::SetMeasurementValue(const std::string& branchNumber,
                                                const std::string& measurementId,
                                                int32_t scaleFactor, double value,
                                                const std::string& unit, const std::string& name,
                                                const std::string& memory) {
  // A value the engine could not decode into a number reaches neither the controls nor the
  // summary.
  if (!std::isfinite(value)) {
    VELK_LOG_D(kTag, name_ + " not a number [" + branchNumber + "][" + measurementId + "]");
    return;
  }
  // Saving comes before the state and branch checks below, so a value marked "1" is kept even
  // during initialization or when its branch is not listed.
  if (StringUtil::IsText(memory, "1")) SetMemorySaveValue(name, value);

  const int mode = DaemonServices::Get().GetFuncMode();
  const std::string& key = DeviceKeyText();
  const int deviceId = GetDeviceId();
  // The first delivery carries the branch number as received and comes before the filters. These
  // sinks therefore also get values read during initialization, values without a measurement id
  // and values of unlisted branches.
  ControlValueSinks::Deliver(ControlValueSinks::Stage::kMeasured,
                             {last_receive_time_, key, branchNumber, value, measurementId,
                              scaleFactor, deviceId, unit, name, mode});

  if (state_ == RS485DeviceStateInitialize::GetInstance()) {
    VELK_LOG_V(kTag, name_ + " Init state not summary");
    return;
  }
  if (measurementId.empty()) return;
  // An empty list means no filter. Otherwise the branch must be in it, and the comparison uses the
  // number as received, before "00" is turned into "01" below.
  if (!string_sensor_modules_.empty()) {
    bool listed = false;
    for (const std::string& module : string_sensor_modules_) {
      if (module == branchNumber) {
        listed = true;
        break;
      }
    }
    if (!listed) return;
  }
  // From here on "00" is reported as "01". Both arms are references to existing strings, so
  // nothing is copied; the text behind branch must outlive the two calls below.
  const std::string& branch = StringUtil::IsText(branchNumber, "00") ? FirstBranch() : branchNumber;
  VELK_LOG_V(kTag, name_ + " [" + branch + "][" + measurementId + "][" + FloatText(value) + "][" +
                       std::to_string(scaleFactor) + "][" + unit + "]");
  summary_device_->AddValue(last_receive_time_, branch, measurementId, value, scaleFactor, unit,
                            measurement_device_, deviceId);

  // The second delivery follows AddValue, so these sinks run after the summary was handed the
  // value, and they see the mapped branch instead of the received one.
  ControlValueSinks::Deliver(ControlValueSinks::Stage::kSummarised,
                             {last_receive_time_, key, branch, value, measurementId, scaleFactor,
                              deviceId, unit, name, mode});
}

// Values of addresses without a ratio come back untouched and unrounded; the others become whole
// numbers. With a ratio of 0.5, 5 gives 2.5 and returns 3, while -5 gives -2.5 and returns -3.
double RS485DeviceController::ApplyPowerRatio(int32_t address, double value) {
  if (!logging_info_ || !logging_info_->IsPowerRatioApplied(address)) return value;
  // std::round rounds halves away from zero.
  const double result = std::round(power_ratio_ * value);
  VELK_LOG_V(kTag, name_ + "  ApplyPowerRatio address:" + std::to_string(address) +
                       " value:" + FloatText(value) + " -> " + FloatText(result));
  return result;
}

bool RS485DeviceController::IsIgnoreMeasurement(int32_t address) {
  return logging_info_ && logging_info_->IsIgnoredMeasurement(address);
}

// The information log is written only for a new name or a changed value, so a value that repeats
// at each poll does not fill it. The value itself is stored in every case.
void RS485DeviceController::SetMemorySaveValue(const std::string& name, double value) {
  const auto found = memory_save_values_.find(name);
  if (found == memory_save_values_.end()) {
    LoggerLog::I(kTag,
                 name_ + " Memory save data name:" + name + " value:none -> " + FloatText(value));
  } else if (found->second != value) {
    LoggerLog::I(kTag, name_ + " Memory save data name:" + name +
                           " value:" + FloatText(found->second) + " -> " + FloatText(value));
  }
  memory_save_values_[name] = value;
  VELK_LOG_V(kTag, name_ + " Memory save data name:" + name + " value:" + FloatText(value));
}

// An unknown name yields 0 with a warning, so a caller cannot tell it from a stored zero by the
// result alone. The lookup uses find and adds no entry.
double RS485DeviceController::GetMemorySaveValue(const std::string& name) {
  const auto found = memory_save_values_.find(name);
  if (found == memory_save_values_.end()) {
    LoggerLog::W(kTag, name_ + " Get Memory save data name:" + name + " value:none(0)");
    return 0.0;
  }
  VELK_LOG_V(kTag,
             name_ + " Get Memory save data name:" + name + " value:" + FloatText(found->second));
  return found->second;
}

// ---- Rates ----

int32_t RS485DeviceController::GetServerRate() {
  // -1 marks a rate that has not been set and counts as full output. The atomic is read once, so
  // the test and the returned value agree even if another thread stores a new rate in between.
  const int rate = output_control_rate_.load();
  return rate == -1 ? 100 : rate;
}

float RS485DeviceController::GetBatteryRate() {
  // Same rule as for the server rate: -1 stands for not set and reads as 100. The exact float
  // comparison works because -1 is stored as a marker and is not the result of a calculation.
  const float rate = self_consumption_rate_.load();
  return rate == -1.0F ? 100.0F : rate;
}

// Chooses the rate by the mode passed in, not by the active one. A mode other than kOfs and kBmc
// gets the battery rate, which is 100 until a self-consumption rate has been set.
float RS485DeviceController::GetControlOutputRate(int32_t outputMode) {
  float rate = GetBatteryRate();
  if (outputMode == FunctionMode::kOfs) {
    rate = GetSetRate();
  } else if (outputMode == FunctionMode::kBmc) {
    rate = static_cast<float>(GetServerRate());
  }
  VELK_LOG_D(kTag, [&] {
    char text[128];
    std::snprintf(text, sizeof text, "%s mode:%s, rate:%f", "GetControlOutputRate",
                  FunctionMode::ToString(static_cast<unsigned int>(outputMode)).c_str(),
                  static_cast<double>(rate));
    return std::string(text);
  }());
  return rate;
}

// Outside kOc there is no order to follow and the answer is 100. In kOc an empty window gives 0,
// so a schedule that has run out means no output, not full output.
int32_t RS485DeviceController::GetPowerCompanyOrderValue() {
  if (LoggingManager::GetInstance()->GetActiveFuncMode() != FunctionMode::kOc) return 100;
  OutputControlScheduleDatabase::List rows;
  if (!RecentScheduleRows(&rows)) return 0;
  const int rate = rows.front()->control_rate_;
  VELK_LOG_V(kTag, "GetPowerCompanyOrderValue:" + std::to_string(rate));
  return rate;
}

int32_t RS485DeviceController::GetActiveFuncMode() {
  return LoggingManager::GetInstance()->GetActiveFuncMode();
}

bool RS485DeviceController::IsStepControl() {
  return OutputControlManager::GetInstance()->IsStepControl();
}

float RS485DeviceController::GetStepControlForPcs(int32_t serverRate) {
  return OutputControlManager::GetInstance()->GetStepControlForPcs(serverRate);
}

bool RS485DeviceController::HasSchedulePlantId() {
  return OutputControlUpdateScheduleInfoDatabase::GetInstance()->HasPlantId();
}

void RS485DeviceController::ChangeOutputRateToDevice(int32_t value, float rate) {
  VELK_LOG_V(kTag, name_ + " ChangeOutputRateToDevice rate:" +
                       FloatText(static_cast<double>(rate)) + " set_rate" + std::to_string(value));
}

// Works from the active mode and returns the stored rates as they are: unlike GetServerRate and
// GetBatteryRate it lets the -1 of an unset rate through. kOfs and kBmc must match the whole mode
// value, while kScd and kSca are tested as bits, so the order of the checks matters.
double RS485DeviceController::GetCurrentControlRate() {
  const int mode = LoggingManager::GetInstance()->GetActiveFuncMode();
  if (mode == FunctionMode::kOfs) return GetSetRate();
  if (mode == FunctionMode::kBmc) return output_control_rate_.load();
  if ((mode & (FunctionMode::kScd | FunctionMode::kSca)) != 0) {
    return self_consumption_rate_.load();
  }
  return output_control_rate_.load();
}

bool RS485DeviceController::SetOutputRates(float rate) {
  // NaN has to be turned away first: it would pass both comparisons of the clamp unchanged, and
  // converting it to int is undefined.
  if (std::isnan(rate)) {
    LoggerLog::W(kLogTag, name_ + " SetOutputRates rate is not a number.");
    return false;
  }
  // The rate is limited to 0 to 100 and then cut to a whole number, so 57.9 is stored as 57, 120
  // as 100 and -3 as 0. Both fields receive the same number, and it can never be the -1 that means
  // not set.
  const float clamped = rate < 0.0F ? 0.0F : (rate > 100.0F ? 100.0F : rate);
  const int truncated = static_cast<int>(clamped);
  output_control_rate_ = truncated;
  set_rate_ = static_cast<float>(truncated);
  return true;
}

// Stores the rate without the limits of SetOutputRates and leaves set_rate_ alone. Passing -1
// makes the rate count as not set again.
void RS485DeviceController::SetOutputControlRate(int rate) { output_control_rate_ = rate; }

// Reading the address has a side effect: a pending broadcast is used up by the call, and the next
// call returns the configured address. Call it once for each frame, and not for logging.
int32_t RS485DeviceController::GetSlaveAddress() {
  // A broadcast frame carries address 0 once.
  if (broadcast_address_.exchange(false)) return 0;
  return logging_info_ ? logging_info_->GetModbusAddress() : 0;
}

// ---- Application variables and actions ----

int32_t RS485DeviceController::GetInAppNameValue(const std::string& name) {
  // A missing name also gives 0; ContainInAppNameValue tells it apart from a variable whose value
  // is 0.
  const auto found = app_variables_.find(name);
  if (found == app_variables_.end()) return 0;
  VELK_LOG_V(kTag, name_ + " GetInAppNameValue in_app_name:" + name +
                       " value:" + std::to_string(found->second));
  return found->second;
}

bool RS485DeviceController::ContainInAppNameValue(const std::string& name) {
  if (app_variables_.count(name) == 0) return false;
  VELK_LOG_V(kTag, name_ + " ContainInAppNameValue in_app_name:" + name + " value:1");
  return true;
}

// Handles a name in two steps: an application variable that already exists is updated, and only
// other names are tried as built-in actions. Unknown names are logged and do not create a
// variable.
void RS485DeviceController::ExecuteAction(const std::string& name, int32_t value) {
  VELK_LOG_V(kTag, name_ + " ExecuteAction name:" + name + " value" + std::to_string(value));
  if (app_variables_.count(name) != 0) {
    app_variables_[name] = value;
    if (name == "RestartCounterStat" && value == 1) {
      // The start is kept in seconds of the monotonic clock, so setting the wall clock does not
      // disturb the count. Values other than 1 are stored in the variable but leave the start
      // alone.
      restart_start_ = Clock::NowMonotonicMicros() / 1000000;
      VELK_LOG_V(kTag, name_ + " ExecuteAction set start cnt:0");
    } else if (name == "RestartCounter") {
      // The start is moved ahead by value seconds: at second 1000 a value of 30 sets it to 1030,
      // which makes the count begin at -30.
      restart_start_ = Clock::NowMonotonicMicros() / 1000000 + value;
      VELK_LOG_V(kTag, name_ + " ExecuteAction set start cnt:" + std::to_string(value));
    }
    return;
  }
  if (name == "SequenceId") {
    DeviceOperation* definition = GetDeviceOperation();
    // The sequence can be changed only to the initialize sequence of the definition, and only
    // while self-consumption control is enabled. Other ids are ignored without a message.
    if (definition != nullptr && value == definition->GetInitializeSequenceId() &&
        SelfConsumptionControl::GetInstance()->IsEnabled()) {
      SwitchState(RS485DeviceStateInitialize::GetInstance(), "Initialize");
      OperationController* cursor = GetOperationController(kSequenceInitialize);
      CurrentOperation* current = GetCurrentOperation(kSequenceInitialize);
      if (cursor != nullptr && current != nullptr) {
        // The current operation is set to what the cursor returns on its reset, so the two stay in
        // step; the lap count starts over with them. Without a cursor the state has still been
        // switched.
        current->Set(cursor->Reset(), false);
        cursor->ClearLapCount();
      }
      VELK_LOG_V(kTag, name_ + " ExecuteAction set Initialize Sequence");
    }
    return;
  }
  VELK_LOG_V(kTag, name_ + " ExecuteAction undefined.");
}

int RS485DeviceController::GetDeviceOperationCode() {
  DeviceOperation* definition = GetDeviceOperation();
  return definition != nullptr && definition->GetVariablesFlag() ? 1 : 0;
}

// ---- Output control ----

bool RS485DeviceController::IsNowValidTime() {
  return VaildTimeManager::GetInstance()->IsMeasurementValidTime(TimeStamp());
}

// Answers whether a new output command is due. It is not a pure question: it advances the repeat
// counters and starts the processing of the device manager, so an extra call shifts when a rate is
// repeated. The force value matters only under self-consumption control: 1 skips the backward flow
// test and the same-rate test, other non-zero values skip only the latter.
bool RS485DeviceController::IsNeedToChangeOControlState(int force) {
  LoggingManager* logging = LoggingManager::GetInstance();
  // A device that is not a PCS gets past this check only in kOc mode and with a kind2 device
  // present.
  if (!IsPCSDevice() && !(logging->GetActiveFuncMode() == FunctionMode::kOc && has_kind2_device_)) {
    VELK_LOG_V(kTag, name_ + " Dev not PCS IsNeedToChangeOControlState");
    return false;
  }
  if (GetOperationController(kSequenceOControl) == nullptr || one_device_mode_.load() ||
      state_ == RS485DeviceStateInitialize::GetInstance()) {
    return false;
  }
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  if (selfConsumption->IsEnabled()) {
    // No rate has been applied yet, so one is due at once. This comes before the backward flow and
    // valid time tests, which therefore cannot hold back the first rate.
    if (self_consumption_rate_.load() == -1.0F) return true;
    VelkoLoggerStateManager* flowState = VelkoLoggerStateManager::GetInstance();
    if (force != 1 && !flowState->IsStateFlagSet(flowState->GetBackwardFlowState())) return false;
    // The valid time is tested after the force value, so outside those hours even a forced call
    // gets false.
    if (!IsNowValidTime()) {
      VELK_LOG_D(kTag, name_ + " IsNeedToChangeOControlState Off hours");
      return false;
    }
    const float rate = GetBatteryRate();
    if (rate != selfConsumption->GetCurrentOutputRate() || force != 0) {
      self_consumption_repeat_count_ = 0;
      VELK_LOG_V(kTag, name_ + " Notif OCtl: [" + FloatText(rate) + "]");
      return true;
    }
    // The device is already in O-control for this same rate. Clearing the counter makes the repeat
    // interval start only after that state has been left.
    if (state_ == RS485DeviceStateOControl::GetInstance()) {
      self_consumption_repeat_count_ = 0;
      return false;
    }
    // The counter is raised before the comparison: with a limit of 4 the first four unchanged
    // checks return false and the fifth returns true and starts over.
    if (++self_consumption_repeat_count_ > kSelfConsumptionRepeat) {
      self_consumption_repeat_count_ = 0;
      VELK_LOG_D(kTag, name_ + " Notif OCtl: [" + FloatText(rate) + "]");
      return true;
    }
    return false;
  }

  OutputControlManager* outputControl = OutputControlManager::GetInstance();
  // Asked for every device of every poll: without a plant id the shared manager is not taken.
  if (!outputControl->IsPlantIdSet()) return false;
  const std::shared_ptr<OutputControlRs485DeviceManager> manager =
      logging->GetOutputControlDeviceManager();
  if (!manager) return false;
  // The manager does its processing before the controllability and the rate are asked for below;
  // keep this order.
  manager->ProcOutputControl();
  if (!outputControl->IsOutputControllable()) return false;
  // Under the IGO condition the check goes on only when the clock is not valid and a B-stop
  // sequence exists, the case in which a stop may have to be sent.
  if (outputControl->IsIGOControlCondition() && (IsClockValid() || !HasBStopSequence())) {
    return false;
  }
  const int rate = outputControl->GetCurrentControlRate(GetDeviceKey(), true);
  if (rate != output_control_rate_.load()) {
    output_control_repeat_count_ = 0;
    return true;
  }
  if (state_ == RS485DeviceStateOControl::GetInstance()) {
    output_control_repeat_count_ = 0;
    return false;
  }
  // This comparison includes the limit, unlike the self-consumption one: with an interval count of
  // 3 the third unchanged check returns true. A count of 1 or less repeats the rate at every
  // check.
  if (++output_control_repeat_count_ >= output_control_interval_count_) {
    VELK_LOG_D(kTag, name_ + " Notif OCtl: [" + std::to_string(rate) + "] com count[" +
                         std::to_string(output_control_repeat_count_) + "]");
    output_control_repeat_count_ = 0;
    return true;
  }
  return false;
}

// Stores the rate to be sent first and then switches the state, so the sequence that starts finds
// the new value. True means that a switch to O-control, B-stop or B-start was made.
bool RS485DeviceController::ChangeOControlState() {
  if (!IsPCSDevice()) {
    VELK_LOG_V(kTag, name_ + " Dev not PCS not ChangeOControlState");
    return false;
  }
  const std::shared_ptr<const XmlDataGeneral> general =
      SystemSettingXmlManager::GetInstance()->GetGeneral();
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  if (!general) return false;
  OutputControlManager* outputControl = OutputControlManager::GetInstance();
  const bool hasPlantId = outputControl->IsPlantIdSet();
  if (!hasPlantId && !selfConsumption->IsEnabled()) return false;
  // The previous state is saved only when coming from outside O-control; a repeated call would
  // otherwise save O-control itself. Access stop is not saved as such but replaced by the
  // connection error check.
  if (state_ != RS485DeviceStateOControl::GetInstance()) {
    saved_state_ = state_ == RS485DeviceStateAccessStop::GetInstance()
                       ? RS485DeviceStateConnectionErrorCheck::GetInstance()
                       : state_;
  }
  if (selfConsumption->IsEnabled()) {
    const int index = backward_flow_index_.load();
    // An index of 0 means that no backward flow state was given. If the flag of the given index is
    // set, the output is forced to 0 whatever rate self-consumption control asks for.
    const float rate = index != 0 && VelkoLoggerStateManager::GetInstance()->IsStateFlagSet(index)
                           ? 0.0F
                           : selfConsumption->GetCurrentOutputRate();
    // The exchange stores the new rate and returns the old one in a single step, so a change is
    // logged once and a rate that is merely repeated is not logged.
    const float old = self_consumption_rate_.exchange(rate);
    if (old == -1.0F) {
      LoggerLog::I(kTag, name_ + " Chg output rate [] -> " + FloatText(rate));
    } else if (old != rate) {
      LoggerLog::I(kTag, name_ + " Chg output rate:" + FloatText(rate));
    }
  } else {
    if (!hasPlantId) {
      VELK_LOG_D(kTag, name_ + " ChangeOControlState return not support OCtl");
      return false;
    }
    const int rate = outputControl->GetCurrentControlRate(GetDeviceKey(), true);
    // The two queries differ in their last argument: the result for true is stored for this
    // device, the result for false is passed back to the shared control.
    outputControl->UpdateOutputRate(outputControl->GetCurrentControlRate(GetDeviceKey(), false));
    const int old = output_control_rate_.exchange(rate);
    if (old == -1) {
      LoggerLog::I(kTag, name_ + " Chg output rate [] -> " + std::to_string(rate));
    } else if (old != rate) {
      LoggerLog::I(kTag, name_ + " Chg output rate:" + std::to_string(rate));
    }
    // This has to come before the switch below: on true the B-stop or B-start state and its
    // sequence are already set, and going on would replace them with O-control.
    if (SetBStartStopSeuence()) return true;
  }
  SwitchState(RS485DeviceStateOControl::GetInstance(), "OControl");
  RewindSequence(kSequenceOControl);
  return true;
}

// Returns true only when it has switched to B-stop or B-start. An abnormal schedule asks for
// B-stop at every call, while B-start needs the change from abnormal to normal.
bool RS485DeviceController::SetBStartStopSeuence() {
  if (DaemonServices::Get().GetFuncMode() != FunctionMode::kOc || !has_kind2_device_) return false;
  // The last result moves to previous before the new one is taken, so the return to normal is
  // visible in exactly one call. An additional call would use up that change and B-start would be
  // missed.
  b_control_previous_ = b_control_current_;
  b_control_current_ = IsOutputScheduleAbnormal();
  VELK_LOG_V(kTag, name_ + " SetBStartStopSeuence abnormal:" + std::to_string(b_control_previous_) +
                       " " + std::to_string(b_control_current_));
  if (b_control_current_) {
    if (!HasBStopSequence()) return false;
    SwitchState(RS485DeviceStateBStop::GetInstance(), "B-stop");
    RewindSequence(kSequenceBStop);
    return true;
  }
  if (!b_control_previous_) return false;
  // The device was not stopped, so it needs no start. The state goes back to logging, and false
  // lets ChangeOControlState carry on with O-control.
  if (!b_stopped_) {
    VELK_LOG_V(kTag, name_ + " SetDeviceState loggin");
    state_ = RS485DeviceStateLogging::GetInstance();
    return false;
  }
  if (GetOperationController(kSequenceBStart) == nullptr) return false;
  SwitchState(RS485DeviceStateBStart::GetInstance(), "B-start");
  RewindSequence(kSequenceBStart);
  return true;
}

// The clock is tested first because the schedule window is counted from the current time and means
// nothing without a valid one.
bool RS485DeviceController::IsOutputScheduleAbnormal() {
  if (!IsClockValid()) {
    VELK_LOG_D(kTag, name_ + " Clock disappears.");
    return true;
  }
  OutputControlScheduleDatabase::List rows;
  if (!RecentScheduleRows(&rows)) {
    VELK_LOG_D(kTag, name_ + " Schedule exhaustion.");
    return true;
  }
  return false;
}

// Index 0 switches the handling off: SetupBackwardFlowState returns at once and
// ChangeOControlState ignores the flag. The index is written before the request is raised; keep
// that order.
void RS485DeviceController::SetBackwardFlowValue(int value) {
  backward_flow_index_ = value;
  backward_flow_requested_ = true;
}

// A set flag leads to a stop or recovery command, but only if the definition has a "Restart"
// operation. A cleared flag, or a definition without that operation, leads to waiting for
// recovery.
void RS485DeviceController::SetupBackwardFlowState() {
  if (!IsPCSDevice()) {
    VELK_LOG_V(kTag, name_ + " Dev not PCS not SetupBackwardFlowState");
    return;
  }
  const int index = backward_flow_index_.load();
  DeviceOperation* definition = GetDeviceOperation();
  if (index == 0 || definition == nullptr) return;
  if (VelkoLoggerStateManager::GetInstance()->IsStateFlagSet(index) &&
      definition->GetOperationInfoByMode("Restart") != nullptr) {
    if (GetEmergencyStopMode() == 1) {
      SwitchState(RS485DeviceStateSendStopCommand::GetInstance(), "SendStopCommand");
      // Returning here keeps the stop command in place; the check at the end could otherwise
      // replace it with O-control at once.
      return;
    }
    SwitchState(RS485DeviceStateSendRecoveryCommand::GetInstance(), "SendRecoveryCommand");
  } else {
    SwitchState(RS485DeviceStateWaitingForRecovery::GetInstance(), "WaitingForRecovery");
  }
  // Forced with 1 so that, under self-consumption control, the rate goes out even if it is
  // unchanged or the flow flag is clear. ChangeOControlState then saves the state entered above as
  // the previous one.
  if (IsNeedToChangeOControlState(1)) ChangeOControlState();
}

}  // namespace velk
