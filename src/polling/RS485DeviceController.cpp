// The device controller's polling and reply: construction from the device definition, its
// sequences, the request frame of each cycle, and the reading of the daemon's reply (communication
// errors, the definition's judgement, status codes, state switches, the initial and summary
// reading). The device's identity and network target live here too.

#include "polling/RS485DeviceController.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/ByteDataHolder.h"
#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/DeviceConnectionUtility.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/OperationController.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/Response.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/Structures.h"
#include "devicedef/Variables.h"
#include "logs/RawDataLog.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/CommunicationErrorRate.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485DeviceError.h"
#include "polling/RS485DeviceSetPortParamsUtility.h"
#include "polling/RS485DeviceState.h"
#include "server/StatusCodeManager.h"
#include "server/SummaryDevice.h"
#include "server/SummaryManager.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataDeviceList.h"

namespace velk {

namespace {

const char kTag[] = "485DevCtl";
// Function-mode bits whose controls take the replies of their devices.
// Status codes are forwarded only from a plausible clock on.
const char kClockValidFrom[] = "20200101000000";

// Indexed by Sequence, so the order must follow that enum. The constructor looks up only the
// sequences that have no create call of their own in its switch.
const char* const kSequenceModes[RS485DeviceController::kSequenceCount] = {
    "",       "O-control",      "Initialize",  "IG-O-control",    "B-start",
    "B-stop", "Com-fault-stop", "PowerOutage", "PowerRestoration"};

}  // namespace

// Builds the device from its logging info and definition. If either is missing the sequences stay
// null, the rest is still set up, and IsValid() tells the caller that the device cannot be polled.
RS485DeviceController::RS485DeviceController(int channelNumber,
                                             std::shared_ptr<LoggingInfoDevice> loggingInfo)
    : logging_info_(std::move(loggingInfo)), channel_number_(channelNumber) {
  // The device keeps logging as its state when the channel's job names no initial one.
  saved_state_ = RS485DeviceStateLogging::GetInstance();
  state_ = RS485DeviceStateLogging::GetInstance();
  char name[32];
  // Channel 1 and address 5 give "<C1:05>"; the name leads this device's log lines.
  std::snprintf(name, sizeof name, "<C%d:%02d>", channelNumber,
                logging_info_ ? logging_info_->GetAddress() : 0);
  name_ = name;

  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  output_control_interval_count_ = settings->GetOutputControlIntervalCount();
  com_fault_stop_migration_ = settings->GetOutputControlComFaultStopSequenceMigrationSec();
  VELK_LOG_V(kTag, name_ + " OutputControlComFaultStopSequenceMigrationSec:" +
                       std::to_string(com_fault_stop_migration_));

  DeviceOperation* definition = GetDeviceOperation();
  if (definition != nullptr) {
    if (auto cursor = definition->CreateDefaultOperationController()) {
      operation_controllers_[kSequenceDefault] = cursor;
      current_operations_[kSequenceDefault] = std::make_shared<CurrentOperation>();
      // The cursor is moved on once here, so the sequence has a current operation before the first
      // cycle.
      current_operations_[kSequenceDefault]->Set(cursor->Next(), false);
    }
    action_map_ = definition->BuildOperationGraph();
    for (const auto& entry : action_map_) {
      VELK_LOG_V(kTag, [&] {
        std::string text = name_ + " Action {" + std::to_string(entry.first) + ", {";
        // Action 3 with the follow-ups 4 and 5 is logged as "Action {3, {4,5,}}".
        for (int32_t followUp : entry.second) text += std::to_string(followUp) + ",";
        return text + "}}";
      }());
    }
    for (int sequence = kSequenceOControl; sequence < kSequenceCount; ++sequence) {
      std::shared_ptr<OperationController> cursor;
      switch (sequence) {
        case kSequenceOControl:
          cursor = definition->CreateOControlController();
          break;
        case kSequenceInitialize:
          cursor = definition->CreateInitializeController();
          break;
        case kSequenceIgOControl:
          cursor = definition->CreateIgOControlController();
          break;
        default:
          cursor = definition->CreateOperationController(kSequenceModes[sequence]);
          break;
      }
      // A sequence the definition lacks keeps null in both arrays, and that null is how later code
      // tells that the device does not support it.
      if (!cursor) continue;
      operation_controllers_[sequence] = cursor;
      current_operations_[sequence] = std::make_shared<CurrentOperation>();
      // O-control gets its holder, but its cursor is not advanced here and no operation is set
      // yet.
      if (sequence != kSequenceOControl) current_operations_[sequence]->Set(cursor->Next(), false);
    }
  }
  if (!IsValid()) {
    LoggerLog::E(kLogTag, name_ + " no default operation: sequence 1 and operation 1 are missing.");
  }

  summary_device_ = std::make_shared<SummaryDevice>(GetDeviceKey());
  device_error_ = std::make_unique<RS485DeviceError>();
  if (definition != nullptr)
    measurement_device_ = definition->CreateMeasurementDevice(GetDeviceKey());
  error_rate_ = std::make_unique<CommunicationErrorRate>();
  error_rate_->Reset();
  string_sensor_modules_ =
      SystemSettingXmlManager::GetInstance()->GetStringSensorModules(GetDeviceKey());

  if (logging_info_) {
    const int vt1 = logging_info_->GetVt1();
    // The defaults for 0 are the same as in ComputePowerRatio(); they are applied here too so that
    // the log shows the values really used.
    const int vt2 = logging_info_->GetVt2() == 0 ? 110 : logging_info_->GetVt2();
    const int ct1 = logging_info_->GetCt1();
    const int ct2 = logging_info_->GetCt2() == 0 ? 5 : logging_info_->GetCt2();
    power_ratio_ = ComputePowerRatio(vt1, vt2, ct1, ct2);
    char text[160];
    std::snprintf(text, sizeof text, "vt1:%d, vt2:%d, ct1:%d, ct2:%d, vtct:%f", vt1, vt2, ct1, ct2,
                  power_ratio_);
    VELK_LOG_D(kLogTag, name_ + " " + text);
  }
  restart_interval_ = settings->GetRestartInterval();
  app_variables_["RestartInterval"] = restart_interval_;
  VELK_LOG_D(kLogTag, name_ + " restartInterval:" + std::to_string(restart_interval_));
  // Comes after the fields above are filled, because the call receives this device while it is
  // still being constructed.
  if (definition != nullptr) device_error_->RestoreUnrecoveredErrors(*this, definition);
  has_kind2_device_ = DetectConnectedDevices("2");
}

RS485DeviceController::~RS485DeviceController() = default;

// Multiplies the two transformer ratios: 6600/110 and 100/5 give 60 * 20 = 1200. A divisor of 0
// falls back to 110 or 5, so there is no division by zero, while a vt1 or ct1 of 0 makes the whole
// ratio 0.
double RS485DeviceController::ComputePowerRatio(int vt1, int vt2, int ct1, int ct2) {
  const double v2 = vt2 == 0 ? 110.0 : static_cast<double>(vt2);
  const double c2 = ct2 == 0 ? 5.0 : static_cast<double>(ct2);
  return (static_cast<double>(vt1) / v2) * (static_cast<double>(ct1) / c2);
}

bool RS485DeviceController::IsValid() const {
  return operation_controllers_[kSequenceDefault] != nullptr;
}

// Null stands for an index out of range as well as for a sequence the definition lacks, so callers
// have to check the result.
CurrentOperation* RS485DeviceController::GetCurrentOperation(Sequence sequence) const {
  return sequence >= 0 && sequence < kSequenceCount ? current_operations_[sequence].get() : nullptr;
}

OperationController* RS485DeviceController::GetOperationController(Sequence sequence) const {
  return sequence >= 0 && sequence < kSequenceCount ? operation_controllers_[sequence].get()
                                                    : nullptr;
}

// Puts a sequence back to its start: the lap count is cleared and the operation returned by
// Reset() becomes the current one. Does nothing for a sequence the device does not have.
void RS485DeviceController::RewindSequence(Sequence sequence) {
  OperationController* cursor = GetOperationController(sequence);
  CurrentOperation* current = GetCurrentOperation(sequence);
  if (cursor == nullptr || current == nullptr) return;
  cursor->ClearLapCount();
  current->Set(cursor->Reset(), false);
}

// ---- Polling cycle ----

void RS485DeviceController::BeginCycle() { error_rate_->CountRequest(); }

// Clears the mark that makes PutOStream() skip the device and AnalyzeResponseData() drop its
// reply, so that a new pass can ask it again. The request count is left alone.
void RS485DeviceController::BeginPass() { error_rate_->ClearAnswered(); }

bool RS485DeviceController::IsAnsweredThisCycle() const { return error_rate_->IsAnswered(); }

bool RS485DeviceController::IsAccessDevice() {
  return state_ != nullptr && state_->IsAccessDevice(this);
}

// Holds back only devices that are PCS and have an O-control sequence, and only while
// self-consumption control is enabled and the present time is outside the valid measurement time.
// The other devices stay accessible throughout.
bool RS485DeviceController::IsAccessAllowed() {
  if (!SelfConsumptionControl::GetInstance()->IsEnabled()) return true;
  if (VaildTimeManager::GetInstance()->IsMeasurementValidTime(TimeStamp())) return true;
  return !(IsPCSDevice() && GetOperationController(kSequenceOControl) != nullptr);
}

// Fills one entry with the address byte followed by the request frame. True with entry[0] at 0
// means that nothing is to be sent to this device now, because it has answered, is held back or
// has a frame that does not fit. False means that no request came about, and the entry then holds
// no new frame to rely on.
bool RS485DeviceController::PutOStream(uint8_t* entry) {
  if (entry == nullptr) return false;
  if (IsAnsweredThisCycle()) {
    entry[0] = 0;
    return true;
  }
  try {
    if (!IsAccessAllowed()) {
      entry[0] = 0;
      // Makes AnalyzeResponseData() drop a record that turns up for this device although it was
      // not asked; only the initialize state is exempt.
      request_sent_ = false;
      return true;
    }
    request_sent_ = true;
    // exchange() takes the request exactly once. The switch comes before the next operation is
    // fetched, so the restart goes out in this cycle and not in the one after.
    if (restart_requested_.exchange(false)) {
      VELK_LOG_V(kTag, name_ + " SetDeviceState Restart");
      state_ = RS485DeviceStateRestart::GetInstance();
    }
    if (state_ == nullptr) return false;
    const std::shared_ptr<OperationInfo> operation = state_->GetNextOperationInfo(this);
    if (!operation) return false;
    // The target is set before the frame is built, because BuildRequest() receives this device and
    // GetUnitId() reads the same logging info.
    ApplyOperationNetworkTarget(*operation);
    const std::shared_ptr<ByteDataHolder> request = operation->BuildRequest(*this);
    if (!request || request->size_ == 0) {
      LoggerLog::W(kLogTag, name_ + " Could not create query dat.");
      std::lock_guard<std::mutex> lock(last_operation_mutex_);
      // Without a last operation the reply path returns at once, so a late record is not judged
      // against an earlier request.
      last_operation_.reset();
      return false;
    }
    if (request->size_ > static_cast<uint32_t>(DeviceComProcessAccessData::kMaxRequestBytes)) {
      // The entry's old frame must never go out in place of this one.
      entry[0] = 0;
      LoggerLog::W(kLogTag, name_ + " request too long for the entry. len:" +
                                std::to_string(request->size_));
    } else {
      entry[0] = static_cast<uint8_t>(GetAddress());
      std::memcpy(entry + 1, request->data_, request->size_);
    }
    RawDataLog::Out(GetDeviceKey(), request->data_, static_cast<int>(request->size_));
    {
      // GetLastOperationId() and the reply path read this pointer under the same mutex. They copy
      // it and work on the copy, so the lock is held only briefly.
      std::lock_guard<std::mutex> lock(last_operation_mutex_);
      last_operation_ = operation;
    }
    // This frame belongs to the polling cycle, so in the OFS and BMC modes its reply may drive the
    // state again.
    out_of_cycle_request_ = false;
    // b_stopped_ remembers which of the two sequences last built a request; requests from other
    // states leave it unchanged.
    if (state_ == RS485DeviceStateBStop::GetInstance()) b_stopped_ = true;
    if (state_ == RS485DeviceStateBStart::GetInstance()) b_stopped_ = false;
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::F(kLogTag, name_ + " PutOStream Exception." + e.displayText());
  }
  return false;
}

// Returns true when the record holds no usable answer, judged first by the status and then by the
// length. A timeout differs from the rest: the definition may have a condition for silence, and
// that condition then moves the state on just as a reply would.
bool RS485DeviceController::CheckCommunicationError(int status, int length) {
  const uint32_t code = static_cast<uint32_t>(status);
  if (DeviceConnectionUtility::IsTimeOut(code)) {
    VELK_LOG_D(kTag, name_ + " M/W timeout err.");
    std::shared_ptr<OperationInfo> operation;
    {
      std::lock_guard<std::mutex> lock(last_operation_mutex_);
      operation = last_operation_;
    }
    std::shared_ptr<ResponseCondition> condition =
        operation ? operation->JudgeTimeout(*this) : nullptr;
    // Silence has no data to read, so AnalyzeResponse() is left out and only the condition check
    // and the choice of the next operation run. The result is still true, and the caller counts
    // the timeout as an error.
    if (condition) {
      response_condition_ = condition;
      if (state_ != nullptr) {
        state_->CheckCondition(this);
        state_->SetupNextOperation(this);
      }
    }
    return true;
  }
  if (DeviceConnectionUtility::IsParityError(code)) {
    VELK_LOG_D(kTag, name_ + " M/W parity err.");
    return true;
  }
  if (DeviceConnectionUtility::IsFramingError(code)) {
    VELK_LOG_D(kTag, name_ + " M/W framing err.");
    return true;
  }
  if (length > kMaxReplyLength) {
    VELK_LOG_D(kTag, name_ + " M/W dat len err.");
    return true;
  }
  return false;
}

// Takes the daemon's record for the last request through the link checks, the restart counter, the
// definition's judgement and the state's hooks, and ends with the status codes and requested state
// switches. A link error returns early, so requested switches then wait for a later reply.
void RS485DeviceController::AnalyzeResponseData(const uint8_t* record,
                                                const std::shared_ptr<TimeStamp>& receiveTime) {
  std::shared_ptr<OperationInfo> operation;
  {
    std::lock_guard<std::mutex> lock(last_operation_mutex_);
    operation = last_operation_;
  }
  // Once the device counts as answered in this pass, further records for it are ignored.
  if (!operation || record == nullptr || IsAnsweredThisCycle()) return;
  if (state_ != RS485DeviceStateInitialize::GetInstance() && !request_sent_) return;

  // The header is the length, low byte first, and then the status: 0x09 0x00 0x00 means 9 bytes
  // with status 0. The frame follows the header.
  const int length = record[0] | (record[1] << 8);
  const int status = record[2];
  const uint8_t* frame = record + DeviceComProcessReply::kRecordHeaderSize;
  // Set before the judging, because IsMeasurementTime() and ForwardStatusCodes() go by this time
  // and not by the present one.
  last_receive_time_ = receiveTime;
  // A length beyond the record is never read; it is a length error below.
  const int usable = length > kMaxReplyLength ? 0 : length;
  RawDataLog::In(GetDeviceKey(), frame, usable);

  if (CheckCommunicationError(status, length)) {
    VELK_LOG_D(kTag, name_ + " RcvDat status[" + std::to_string(status) + "] len[" +
                         std::to_string(length) + "]");
    VELK_LOG_D(kTag, name_ + " ResCnd Rcv status err.");
    if (state_ != nullptr) state_->CommunicationError(this, status);
    error_rate_->CountError();
    return;
  }

  // A reply to the Restart operation starts the counter, and a further one starts it again from 0.
  if (IsRestartOperation(operation->GetOperationId())) {
    app_variables_["RestartCounterStat"] = 1;
    VELK_LOG_V(kTag, name_ + " AnalyzeResponseData RestartCounterStat set 1");
    // Whole seconds of the monotonic clock, so setting the wall clock does not disturb the count.
    restart_start_ = Clock::NowMonotonicMicros() / 1000000;
    VELK_LOG_V(kTag,
               name_ + " AnalyzeResponseData set start cnt:" + std::to_string(restart_start_));
  }
  // Refreshed at every reply once the counter runs, and before the judging, which receives this
  // device. With a start at 5000 and the clock at 5042, RestartCounter is 42.
  if (app_variables_["RestartCounterStat"] == 1) {
    const int counter = static_cast<int>(Clock::NowMonotonicMicros() / 1000000 - restart_start_);
    const int upr = SelfConsumptionControl::GetInstance()->GetUprState();
    app_variables_["RestartCounter"] = counter;
    app_variables_["UPRstat"] = upr;
    VELK_LOG_V(kTag, name_ + " AnalyzeResponseData proc restart cnt:" + std::to_string(counter) +
                         " UPRstat:" + std::to_string(upr));
  }

  // The engine reads the frame through a holder of its own bytes, kept as long as the judged
  // condition that points into it.
  std::shared_ptr<ByteDataHolder> response = TakeReplyHolder();
  if (usable > 0) std::memcpy(response->data_, frame, usable);
  // Set even when nothing was copied, because a reused holder still carries the size of an earlier
  // reply.
  response->size_ = static_cast<uint32_t>(usable);
  // The status codes below read the reply as its judging parsed it.
  JudgedReply judged;
  const std::shared_ptr<ResponseCondition> condition =
      operation->JudgeResponse(*this, *response, &judged);
  if (condition) {
    VELK_LOG_D(kTag, [&] {
      // The condition's frame length may be negative or beyond the received bytes, and the hex
      // dump must stay within them. With 40 usable bytes, a frame length of 25 shows 25, while -1
      // or 60 shows 40.
      const int shown = condition->GetFrameLength() < 0 || condition->GetFrameLength() > usable
                            ? usable
                            : condition->GetFrameLength();
      return name_ + " RcvDat status[" + std::to_string(status) + "] len[" + std::to_string(shown) +
             "] [" + HexUtil::BytesToHex(frame, static_cast<size_t>(shown), true) + "]";
    }());
    VELK_LOG_D(kTag, name_ + " ResCnd " + condition->ToString());
    // A reply that arrived but could not be parsed counts as a communication error. The condition
    // and data of the last good reply stay in place.
    if (condition->GetResultCode() == ResponseCondition::kResultParseError) {
      if (state_ != nullptr) state_->CommunicationError(this, kJudgedFailedStatus);
      error_rate_->CountError();
    } else {
      error_rate_->CountSuccess();
      reply_received_ = true;
      response_condition_ = condition;
      // The condition before pointed into the holder before: it is free for the next reply.
      spare_response_ = std::move(response_data_);
      response_data_ = response;
      const int mode = DaemonServices::Get().GetFuncMode();
      if (state_ != nullptr) {
        // In these modes the reply to an out-of-cycle request is still forwarded to the control,
        // but it must not move the polling state. state_ is read afresh for each hook, so if one
        // hook switches the state, the next runs on the new one.
        if ((mode & (FunctionMode::kOfs | FunctionMode::kBmc)) != 0) {
          if (!out_of_cycle_request_) state_->AnalyzeResponse(this);
          if (!out_of_cycle_request_ && state_ != nullptr) state_->CheckCondition(this);
          ForwardOfsBmcReply(*operation, *response, judged);
        } else {
          state_->AnalyzeResponse(this);
          state_->CheckCondition(this);
        }
        if (!out_of_cycle_request_ && state_ != nullptr) state_->SetupNextOperation(this);
      }
    }
  } else {
    // Judging gave no condition: the reply is logged, counted neither as success nor as error, and
    // the state's hooks do not run.
    VELK_LOG_D(kTag, name_ + " RcvDat status[" + std::to_string(status) + "] len[" +
                         std::to_string(usable) + "] [" +
                         HexUtil::BytesToHex(frame, static_cast<size_t>(usable), true) + "]");
    VELK_LOG_D(kTag, name_ + " AnalyzeRes return null. OpeId [" +
                         std::to_string(operation->GetOperationId()) + "]");
  }

  // Reached also when the judging failed or gave no condition; of the replies that get as far as
  // the link checks, only those with a link error miss this step.
  if (IsClockValid()) ForwardStatusCodes(*operation, *response, judged);
  // An exact comparison, not a bit test: the stop errors are watched only when this is the sole
  // function mode.
  if (DaemonServices::Get().GetFuncMode() == FunctionMode::kOc) WatchStopErrors();
  // Runs after the hooks, so a requested switch overrides the state they have chosen.
  ApplyPendingSwitches();
  // A reply that was not kept as response_data_ gives its holder back for the next one.
  if (response != response_data_) spare_response_ = std::move(response);
}

// Reuses the spare holder only when nobody else still refers to it, since its bytes are about to
// be overwritten. Otherwise a new one of kMaxReplyLength bytes is made, which has room for the
// largest length the caller copies.
std::shared_ptr<ByteDataHolder> RS485DeviceController::TakeReplyHolder() {
  std::shared_ptr<ByteDataHolder> holder = std::move(spare_response_);
  if (!holder || holder.use_count() != 1) {
    holder = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(kMaxReplyLength));
  }
  return holder;
}

const std::string& RS485DeviceController::DeviceKeyText() const {
  // Allocated once and never destroyed, so the returned reference stays valid even while the
  // program shuts down.
  static const std::string* const none = new std::string;
  return logging_info_ ? logging_info_->GetDeviceKey() : *none;
}

// Reports the codes found in a reply under the device key and with the time the reply arrived,
// which is why nothing is sent before a receive time exists.
void RS485DeviceController::ForwardStatusCodes(OperationInfo& operation,
                                               const ByteDataHolder& response,
                                               const JudgedReply& judged) {
  if (!last_receive_time_) return;
  operation.VisitStatusCodes(
      *this, response,
      [this](const std::string& code, const std::string& number) {
        StatusCodeManager* codes = StatusCodeManager::GetInstance();
        // An unchanged code (the reply of every poll) needs its device name only for the log.
        if (!LoggerLog::IsEnabled(kLogLevelV) &&
            codes->HoldsStatusCode(DeviceKeyText(), number, code)) {
          return;
        }
        std::string deviceName = GetConnectedDeviceName(number);
        // The connected device's name takes precedence; the sub-device's name is only the
        // fallback.
        if (deviceName.empty()) deviceName = GetSubDeviceName(number);
        VELK_LOG_V(kTag, name_ + " set2 StatusCode[" + code + "] DeviceName[" + deviceName +
                             "] DeviceNumber[" + number + "]");
        codes->SetStatusCode(DeviceKeyText(), code, *last_receive_time_, deviceName, number);
      },
      &judged);
}

// Keeps the names of the stop errors now present and starts the Com-fault-stop sequence when the
// list has not been empty for the configured time. The names are kept from reply to reply, because
// a variable missing from this condition says nothing about its error.
void RS485DeviceController::WatchStopErrors() {
  std::map<std::string, int> marks;
  if (response_condition_) {
    if (auto matched = response_condition_->GetMatchedVariables()) {
      for (const auto& variable : *matched) {
        if (variable && !variable->GetStopErr().empty()) marks[variable->GetName()] = 1;
      }
    }
    if (auto unmatched = response_condition_->GetUnmatchedVariables()) {
      for (const auto& variable : *unmatched) {
        // Written after the matched variables, so a name found in both lists counts as cleared.
        if (variable && !variable->GetStopErr().empty()) marks[variable->GetName()] = 0;
      }
    }
  }
  for (const auto& [name, value] : marks) {
    VELK_LOG_V(kTag, name_ + " StopErr name:" + name + " val" + std::to_string(value));
    auto found = std::find(stop_error_names_.begin(), stop_error_names_.end(), name);
    // A name is entered only once, so a single erase is enough to remove it.
    if (value == 1 && found == stop_error_names_.end()) stop_error_names_.push_back(name);
    if (value == 0 && found != stop_error_names_.end()) stop_error_names_.erase(found);
  }
  if (!stop_error_names_.empty()) {
    VELK_LOG_V(kTag, name_ + " StopErr detect:" + std::to_string(stop_error_names_.size()));
    // The wait starts with the first error and goes on while any name is left, even if the errors
    // change in the meantime.
    if (!stop_error_since_) stop_error_since_ = std::make_unique<TimeStamp>();
    // The setting is in seconds: 30 becomes 30000 here. com_fault_stop_done_ keeps the sequence
    // from being started again at every reply while the same errors last.
    if (!com_fault_stop_done_ && stop_error_since_->IsElapsed(com_fault_stop_migration_ * 1000)) {
      VELK_LOG_V(kTag, name_ + " SetDeviceState RS485DeviceStateComFaultStop");
      if (GetOperationController(kSequenceComFaultStop) != nullptr) {
        state_ = RS485DeviceStateComFaultStop::GetInstance();
        RewindSequence(kSequenceComFaultStop);
        com_fault_stop_done_ = true;
      }
    }
  } else {
    // Only an empty list resets the wait and the done mark, so the next error has to last the full
    // time again.
    stop_error_since_.reset();
    com_fault_stop_done_ = false;
    VELK_LOG_V(kTag, name_ + " StopErr not detect.");
  }
}

// Passes a reply to the control of the active mode; with both mode bits set, OFS takes it and BMC
// gets nothing. For OFS the two meter types only signal that a reply came, and a battery hands
// over its codes one by one. BMC gets all codes in one call, even when there are none.
void RS485DeviceController::ForwardOfsBmcReply(OperationInfo& operation,
                                               const ByteDataHolder& response,
                                               const JudgedReply& judged) {
  const int mode = DaemonServices::Get().GetFuncMode();
  if ((mode & FunctionMode::kOfs) != 0) {
    const std::string type = GetOutputFluctuationSuppressionType();
    OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
    if (type == "Irr-Meter") {
      ofs->OnIrrMeterReceived();
    } else if (type == "CO-Meter") {
      ofs->OnCoMeterReceived();
    } else if (type == "Battery") {
      operation.VisitStatusCodes(
          *this, response,
          [&](const std::string& code, const std::string&) {
            VELK_LOG_V(kTag, name_ + " set2 StatusCode[" + code + "]");
            ofs->SetBatteryStatus(DeviceKeyText(), code);
          },
          &judged);
    }
  } else if ((mode & FunctionMode::kBmc) != 0) {
    std::vector<std::string> codes;
    operation.VisitStatusCodes(
        *this, response,
        [&codes](const std::string& code, const std::string&) { codes.push_back(code); }, &judged);
    BatteryModeControl::GetInstance()->SetDeviceData(GetOutputFluctuationSuppressionType(),
                                                     GetDeviceKey(), codes);
  }
}

// Changes and logs the state without touching its sequence. The outage and restoration switches
// below need a fresh start and call RewindSequence() as well.
void RS485DeviceController::SwitchState(RS485DeviceState* state, const char* name) {
  VELK_LOG_V(kTag, name_ + " SetDeviceState " + name);
  state_ = state;
}

// Applies the switches requested since the last reply. The order is the priority, because a later
// assignment replaces an earlier one: restart comes first and is the weakest, power outage or
// restoration comes last and wins.
void RS485DeviceController::ApplyPendingSwitches() {
  // The flag is only read here. PutOStream() clears it and sets the restart state once more, so a
  // restart is not lost when a switch further down replaces it.
  if (restart_requested_.load()) {
    VELK_LOG_V(kTag, name_ + " SetDeviceState Restart");
    state_ = RS485DeviceStateRestart::GetInstance();
  }
  if (backward_flow_requested_.exchange(false)) SetupBackwardFlowState();
  OutputControlManager* outputControl = OutputControlManager::GetInstance();
  // Without a plant ID the IG-O-control state is neither entered nor left here. With one, the
  // state is left for logging as soon as the condition ends.
  if (outputControl->IsPlantIdSet()) {
    if (outputControl->IsIGOControlCondition() &&
        GetOperationController(kSequenceIgOControl) != nullptr) {
      // Checked so that a device already in this state is not switched and logged again at every
      // reply.
      if (state_ != RS485DeviceStateIGOControl::GetInstance()) {
        SwitchState(RS485DeviceStateIGOControl::GetInstance(), "IG-O-Control");
      }
    } else if (state_ == RS485DeviceStateIGOControl::GetInstance()) {
      VELK_LOG_V(kTag, name_ + " Recover IG-O-Control->Logging");
      state_ = RS485DeviceStateLogging::GetInstance();
    }
  }
  if (reboot_requested_.exchange(false)) {
    SwitchState(RS485DeviceStateSendRecoveryCommand::GetInstance(), "SendRecoveryCommand");
  }
  // If both requests are pending, only the outage is handled and the restoration keeps its flag
  // for the next call. A request is used up even when the device has no such sequence, and the
  // state then stays as it is.
  if (power_outage_requested_.exchange(false)) {
    if (GetOperationController(kSequencePowerOutage) != nullptr) {
      VELK_LOG_V(kTag, name_ + " SetDeviceState PowerOutage");
      state_ = RS485DeviceStatePowerOutage::GetInstance();
      RewindSequence(kSequencePowerOutage);
    }
  } else if (power_restoration_requested_.exchange(false)) {
    if (GetOperationController(kSequencePowerRestoration) != nullptr) {
      VELK_LOG_V(kTag, name_ + " SetDeviceState PowerRestoration");
      state_ = RS485DeviceStatePowerRestoration::GetInstance();
      RewindSequence(kSequencePowerRestoration);
    }
  }
}

// Tells whether an operation is the definition's "Restart" one. Asked for each reply that passes
// the link checks, so the lookup is kept until the device gets another definition.
bool RS485DeviceController::IsRestartOperation(int operationId) {
  if (!logging_info_ || !logging_info_->GetDeviceOperation()) return false;
  const std::shared_ptr<DeviceOperation>& definition = logging_info_->GetDeviceOperation();
  // Read once per definition: its operations are complete before a device gets it. The held
  // definition keeps the comparison with a newer one at the same address honest.
  if (definition != restart_definition_) {
    const std::shared_ptr<OperationInfo> restart = definition->GetOperationInfoByMode("Restart");
    // Kept apart from the ID, so that a definition without a restart operation does not match an
    // operation with ID 0.
    has_restart_operation_ = restart != nullptr;
    restart_operation_id_ = restart ? restart->GetOperationId() : 0;
    restart_definition_ = definition;
  }
  if (!has_restart_operation_ || restart_operation_id_ != operationId) return false;
  VELK_LOG_D(kTag, name_ + " exec restart operation id:" + std::to_string(operationId));
  return true;
}

// Reads the last judged reply into the definition's variables and structures. Unlike IsSummary()
// it asks neither whether the summary runs nor for the measurement time, and it passes true as the
// last argument of Measure().
void RS485DeviceController::AnalyzeInitialResponse() {
  const std::shared_ptr<ResponseCondition> condition = response_condition_;
  if (!condition || condition->GetResponseData() == nullptr) return;
  DeviceOperation* definition = GetDeviceOperation();
  std::shared_ptr<OperationInfo> operation;
  {
    std::lock_guard<std::mutex> lock(last_operation_mutex_);
    operation = last_operation_;
  }
  if (definition == nullptr) return;
  const int32_t base = condition->GetStartAddress();
  if (Variables* variables = definition->GetVariables()) {
    variables->Measure(*this, condition->GetResponseData(), condition->GetResponseLength(), base,
                       true);
  }
  if (Structures* structures = definition->GetStructures()) {
    structures->Decode(*this, condition->GetResponseData(), condition->GetResponseLength(), base);
  }
}

// Returns no answer, whatever the name suggests: it reads the last judged reply into the variables
// and structures. It does so only while the summary manager runs, within the measurement time and
// when the condition has data.
void RS485DeviceController::IsSummary() {
  if (!SummaryManager::GetInstance()->IsRunning()) {
    VELK_LOG_D(kTag, name_ + " [" + GetDeviceKey() + "] IsSummary stop");
    return;
  }
  if (!IsMeasurementTime()) return;
  const std::shared_ptr<ResponseCondition> condition = response_condition_;
  if (!condition || condition->GetResponseData() == nullptr) return;
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) return;
  const int32_t base = condition->GetStartAddress();
  if (Variables* variables = definition->GetVariables()) {
    variables->Measure(*this, condition->GetResponseData(), condition->GetResponseLength(), base,
                       false);
  }
  if (Structures* structures = definition->GetStructures()) {
    structures->Decode(*this, condition->GetResponseData(), condition->GetResponseLength(), base);
  }
}

// Without logging info or with the restriction turned off, every time counts. Otherwise the time
// the reply arrived decides, not the present time, and before the first reply the answer is false.
bool RS485DeviceController::IsMeasurementTime() {
  if (!logging_info_ || !logging_info_->IsMeasurementTimeEnabled()) return true;
  return last_receive_time_ &&
         VaildTimeManager::GetInstance()->IsMeasurementValidTime(*last_receive_time_);
}

bool RS485DeviceController::IsClockValid() {
  // Asked at every reply: the clock is read as a number, a TimeStamp is made only to log.
  static const int64_t kValidFromUs =
      TimeStamp::CreateFromCompactString(kClockValidFrom)->GetTimestamp()->epochMicroseconds();
  const int64_t nowUs = Clock::NowWallMicros();
  const bool valid = nowUs >= kValidFromUs;
  // Logged only on the change to an invalid clock; while it stays invalid, later replies add no
  // further lines.
  if (!valid && clock_valid_ != 0) {
    const TimeStamp now{Poco::Timestamp(nowUs)};
    LoggerLog::E(kLogTag, name_ + " 2020 > now time:" + now.Format(TimeStamp::kDateTimePattern));
  }
  clock_valid_ = valid ? 1 : 0;
  return valid;
}

// Gives 0 when no request has been built yet or the last attempt produced no frame.
int RS485DeviceController::GetLastOperationId() const {
  std::lock_guard<std::mutex> lock(last_operation_mutex_);
  return last_operation_ ? last_operation_->GetOperationId() : 0;
}

int RS485DeviceController::GetAddress() const {
  return logging_info_ ? logging_info_->GetAddress() : 0;
}

void RS485DeviceController::GetPortParams(uint8_t* record) {
  if (logging_info_) RS485DeviceSetPortParamsUtility::SetPortParams(record, *logging_info_);
}

// Writes the address and network target into the daemon's device record at fixed offsets. Bytes
// between the fields are not touched, so the caller has to prepare them.
void RS485DeviceController::GetDeviceRecord(uint8_t* record) {
  if (record == nullptr || !logging_info_) return;
  record[0] = static_cast<uint8_t>(GetAddress());
  const std::string& ip = logging_info_->GetIpAddress();
  // The copy includes the terminating zero. A text over the limit is not copied, and the field
  // keeps what it held.
  if (ip.size() <= DeviceComProcessAccessData::kMaxIpTextLength) {
    std::memcpy(record + DeviceComProcessAccessData::kDeviceRecordIpOffset, ip.c_str(),
                ip.size() + 1);
  }
  const int32_t port = logging_info_->GetTcpPort();
  const int32_t unit = logging_info_->GetUnitId();
  const int16_t timeout = logging_info_->GetTimeout();
  // Written byte by byte, low byte first, so the layout does not depend on the host: port 502
  // (0x01F6) becomes F6 01 00 00.
  for (int i = 0; i < 4; ++i) {
    record[DeviceComProcessAccessData::kDeviceRecordPortOffset + i] =
        static_cast<uint8_t>(static_cast<uint32_t>(port) >> (8 * i));
    record[DeviceComProcessAccessData::kDeviceRecordUnitOffset + i] =
        static_cast<uint8_t>(static_cast<uint32_t>(unit) >> (8 * i));
  }
  // Two bytes in the same order: a timeout of 1000 (0x03E8) becomes E8 03.
  record[DeviceComProcessAccessData::kDeviceRecordTimeoutOffset] =
      static_cast<uint8_t>(static_cast<uint16_t>(timeout));
  record[DeviceComProcessAccessData::kDeviceRecordTimeoutOffset + 1] =
      static_cast<uint8_t>(static_cast<uint16_t>(timeout) >> 8);
}

// ---- Network target ----

void RS485DeviceController::ApplyOperationNetworkTarget(const OperationInfo& operation) {
  const Query* query = operation.GetQuery();
  // An operation without a query counts as device number 0. That brings back the device's own
  // target after an operation meant for a connected device.
  UpdateNetworkLoggingInfo(query != nullptr ? query->GetDeviceNo() : 0);
}

// Chooses the host number and unit ID for the next request. The device's own values are the
// starting point and stay in force for numbers below 1 or when the list has no match.
void RS485DeviceController::UpdateNetworkLoggingInfo(int subDeviceNumber) {
  if (!logging_info_) return;
  int host = logging_info_->GetIpHostNumber();
  int unit = logging_info_->GetDefaultUnitId();
  if (subDeviceNumber >= 1) {
    const std::shared_ptr<const XmlDataDeviceList> list =
        SystemSettingXmlManager::GetInstance()->GetDeviceList();
    const std::string deviceId = std::to_string(GetDeviceId());
    if (list && list->subdevice_list_) {
      for (const auto& entry : list->subdevice_list_->entries_) {
        // The list holds the device ID as text, hence the comparison with the converted number.
        // The ID and the connected device's number must both fit, and the first such entry is
        // taken.
        if (!entry || entry->device_id_ != deviceId || !entry->connected_device_) continue;
        const auto& connected = *entry->connected_device_;
        if (connected.device_number_ != static_cast<uint32_t>(subDeviceNumber)) continue;
        host = connected.ip_address_;
        unit = connected.unit_id_;
        char text[128];
        std::snprintf(text, sizeof text,
                      "deviceNo:%d, ip4:%d, u_id:%d detect DeviceList/SubDevice/ConnectedDevice",
                      subDeviceNumber, host, unit);
        VELK_LOG_V(kTag, name_ + " " + text);
        break;
      }
    }
  }
  SetNetworkLoggingInfo(host, unit);
}

void RS485DeviceController::SetNetworkLoggingInfo(int hostNumber, int unitId) {
  if (!logging_info_) return;
  // Serial devices have no network target.
  if (logging_info_->GetTcpPort() == 0) return;
  // The host number is appended directly, so the subnet text has to bring its own trailing dot.
  const std::string ip = logging_info_->GetSubnetAddress() + std::to_string(hostNumber);
  // The target is checked for each request; an unchanged one is neither written nor logged again.
  if (ip == logging_info_->GetIpAddress() && unitId == logging_info_->GetUnitId()) return;
  logging_info_->SetIpAddress(ip);
  logging_info_->SetUnitId(unitId);
  VELK_LOG_V(kTag,
             name_ + " SetNetworkLoggingInfo ip:" + ip + ", unit_id:" + std::to_string(unitId));
}

// ---- DeviceOperationInterface ----

DeviceOperation* RS485DeviceController::GetDeviceOperation() {
  // The pointer is borrowed: the logging info owns the definition, so fetch it anew for each use
  // instead of storing it.
  return logging_info_ ? logging_info_->GetDeviceOperation().get() : nullptr;
}

// This is the unit ID of the current target, so it changes when an operation addresses a connected
// device.
int32_t RS485DeviceController::GetUnitId() {
  return logging_info_ ? logging_info_->GetUnitId() : 0;
}

int32_t RS485DeviceController::GetChannelNumber() { return channel_number_; }

std::string RS485DeviceController::GetName() { return name_; }

// Returns a copy; DeviceKeyText() gives the same text by reference for the code that runs at every
// reply.
std::string RS485DeviceController::GetDeviceKey() {
  return logging_info_ ? logging_info_->GetDeviceKey() : std::string();
}

}  // namespace velk
