/*
 * Decides at what percentage a solar plant may run. Targets fetched over a request channel are
 * stored as a daemon copy and a working copy; an EMS file may lower the working one. The rate
 * methods turn target, meter reading and configured steps into a percentage, and changes of that
 * rate go to a history database. Settings must be loaded through UpdateOutputControlSetting before
 * capacities and rates mean anything. mutex_ guards the shared state and is not recursive: methods
 * ending in Locked expect it held, while the public ones take it themselves.
 */
#include "outputcontrol/OutputControlManager.h"

#include <Poco/Format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/ByteDataHolder.h"
#include "core/Channel.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "core/UnitUtility.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/ControlValueSink.h"
#include "logs/OutputScheduleLog.h"
#include "outputcontrol/OutputControlAccessRequest.h"
#include "outputcontrol/OutputControlSendCommandRequest.h"
#include "server/OCHistorySendManager.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(OutputControlManager)

namespace {

const char kTag[] = "OCMgr";
// Tags that must be present in the system settings. UpdateOutputControlSetting checks presence and
// not content, so an empty tag passes here; an empty plant id is caught later, at the end of that
// method.
const char* const kRequiredKeys[] = {"outputControlPlantId", "outputControlStandAlone",
                                     "outputScheduleInformationServerUrl", "electricitySalesType",
                                     "outputControlElectricityMeter"};

std::string Bool(bool value) { return value ? "true" : "false"; }

// Serves two purposes: it is the earliest time the clock may show before it counts as unset, and
// it stands in for a target time that arrived empty. UpdateExtCurrentTarget compares against it to
// recognise a slot without a real start time.
const char kPlaceholderTime[] = "20200101000000";
// The EMS writes its times in Japan time.
constexpr int kJstOffsetHours = 9;
// An EMS file is one short line; anything longer is not a schedule.
constexpr std::size_t kEmsFileMaxBytes = 4096;

std::shared_ptr<TimeStamp> ParseCompact(const std::string& text) {
  return TimeStamp::CreateFromCompactString(text);
}

// A strict "%Y%m%d%H%M%S": 14 digits forming a real time.
std::shared_ptr<TimeStamp> ParseStrictCompact(const std::string& text) {
  if (text.size() != 14 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return nullptr;
  }
  auto time = ParseCompact(text);
  // Writing the time back and comparing it refuses dates that a lenient parser would roll over.
  // For 31 February, a result in early March no longer matches the input text, so the caller gets
  // null.
  if (!time || !time->IsValid() || time->ToCompactString() != text) return nullptr;
  return time;
}

}  // namespace

// The steps, the error limit and the cloud and EMS switches are read once, here.
// UpdateOutputControlSetting does not read them again, so a later change to these logger settings
// does not reach an instance that already exists.
OutputControlManager::OutputControlManager()
    : request_channel_(std::make_unique<Channel>(1, "oc-requests")) {
  LoggerSettingXmlManager* logger = LoggerSettingXmlManager::GetInstance();
  raise_step_ = logger->GetOutputControlRaiseRate();
  lowering_step_ = logger->GetOutputControlLoweringRate();
  communication_error_max_ = logger->GetOutputControlCommunicationErrorCount();
  cloud_send_ = logger->GetOutputControlScheduleCloudSend();
  ems_enabled_ = logger->GetOutputControlwithEMS() != 0;
  request_channel_->Start();
  VELK_LOG_V(kTag, Poco::format("OutputControlRaiseRate[%d]", raise_step_));
  VELK_LOG_V(kTag, Poco::format("OutputControlLoweringRate[%d]", lowering_step_));
  VELK_LOG_V(kTag, Poco::format("OutputControlScheduleRetensionCycle[%d]",
                                logger->GetOutputControlScheduleRetensionCycle()));
  VELK_LOG_V(kTag, Poco::format("OutputControlHistoryRetensionCycleMonth[%d]",
                                logger->GetOutputControlHistoryRetensionCycleMonth()));
  VELK_LOG_V(kTag, "OutputControlScheduleCloudSend[" + Bool(cloud_send_) + "]");
  VELK_LOG_V(kTag, "OutputControlTestMode[" + Bool(logger->GetOutputControlTestMode()) + "]");
  VELK_LOG_V(kTag, "LoggerSocketPath[" + logger->GetLoggerSocketPath() + "]");
  VELK_LOG_V(kTag, "OutputControlSocketPath[" + logger->GetOutputControlSocketPath() + "]");
  VELK_LOG_V(kTag,
             "OutputScheduleLogMaxFileSize[" + logger->GetOutputScheduleLogMaxFileSize() + "]");
  VELK_LOG_V(kTag, Poco::format("OutputScheduleLogMaxRollIndex[%d]",
                                logger->GetOutputScheduleLogMaxRollIndex()));
  VELK_LOG_V(kTag, "OutputScheduleEnableLogBufferedIO[" +
                       Bool(logger->GetOutputScheduleEnableLogBufferedIO()) + "]");
  VELK_LOG_V(kTag, Poco::format("OutputScheduleLogMaxBufferedSize[%d]",
                                logger->GetOutputScheduleLogMaxBufferedSize()));
  VELK_LOG_V(kTag,
             Poco::format("OutputControlCommunicationErrorCount[%d]", communication_error_max_));
  VELK_LOG_V(kTag, Poco::format("OutputControlwithEMS[%d]", logger->GetOutputControlwithEMS()));
  VELK_LOG_V(kTag, "EMSSchedulePath[" + logger->GetEMSSchedulePath() + "]");
  VELK_LOG_V(kTag, "ExecSchedulePath[" + logger->GetExecSchedulePath() + "]");
  VELK_LOG_V(kTag, Poco::format("StepControlSendTarget[%d]", logger->GetStepControlSendTarget()));
}
OutputControlManager::~OutputControlManager() = default;

bool OutputControlManager::IsOutputControlEnable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

std::string OutputControlManager::GetPlantId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plant_id_;
}

double OutputControlManager::GetEquipmentCapacity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return equipment_capacity_;
}

bool OutputControlManager::IsStepControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return step_control_;
}

// Scales a percentage by the factor from CalcCapacityConversion: with a factor of 0.9, a rate of
// 80 becomes 72. The factor is copied under the lock, so the calculation and the log line use the
// same value even if the settings are reloaded meanwhile.
float OutputControlManager::GetStepControlForPcs(int rate) {
  double conversion = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    conversion = capacity_conversion_;
  }
  const float outputRate = static_cast<float>(rate * conversion);
  VELK_LOG_V(kTag, Poco::format("%s output_rate:%f = rate:%d * conv:%f",
                                std::string("GetStepControlForPcs"),
                                static_cast<double>(outputRate), rate, conversion));
  return outputRate;
}

void OutputControlManager::SetCapacityConversion(double factor) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_conversion_ = factor;
}

void OutputControlManager::SetStepControlForTest(bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_control_ = value;
}

void OutputControlManager::RequestTargetUpdate() { target_update_requested_ = true; }

// Reads and clears the flag in one atomic step, so a request made at the same moment is either
// returned now or kept for the next call. Several requests before one take count as a single one.
bool OutputControlManager::TakeTargetUpdateRequest() {
  return target_update_requested_.exchange(false);
}

// The flag must be set before the queue is emptied. SendCommand checks it under the same mutex, so
// nothing can be queued after DropPending; a request that slipped in later would leave its sender
// waiting on a future that nobody answers.
void OutputControlManager::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopped_ = true;
  }
  request_channel_->Stop();
  request_channel_->DropPending();
}

// Sends one message and blocks until the channel has answered it. Null is returned for unusable
// input, after Stop, or when the exchange itself yields null, so callers cannot tell these cases
// apart.
std::shared_ptr<ByteDataHolder> OutputControlManager::SendCommand(const uint8_t* data, int length) {
  // The length test has to come first because byte 4 of the header is read on the next line.
  if (data == nullptr || length < OutputControlRecords::kHeaderSize) return nullptr;
  auto callback = std::make_shared<OutputControlSendCommandRequest>(data[4]);
  auto future = callback->GetFuture();
  OutputControlAccessRequest* request = callback->CreateAccessRequest();
  request->SetRequestData(data, length);
  // The exchange holds the callback; the channel releases the exchange after it ran.
  callback.reset();
  {
    // Covers only the check and the enqueue. The wait on the future happens after the lock is
    // released; otherwise Stop could not take the mutex to end a pending exchange.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    if (stopped_) {
      // Released unrun: it answers the future with a failure.
      request->release();
      return nullptr;
    }
    request_channel_->Enqueue(request);
  }
  return future.get();
}

// Common path of the Send methods: it sends the built bytes and lets the record type decode the
// reply. Null means there was no reply. The template body lives in this source file, so Send
// methods that use it belong here too.
template <class Record>
std::shared_ptr<Record> OutputControlManager::Exchange(
    const OutputControlRecords::RequestBuilder& request) {
  const auto& bytes = request.Bytes();
  const std::shared_ptr<ByteDataHolder> reply =
      SendCommand(bytes.data(), static_cast<int>(bytes.size()));
  if (!reply) return nullptr;
  auto record = std::make_shared<Record>();
  record->Read(reply->data_, reply->size_);
  return record;
}

namespace {
using OutputControlRecords::RequestBuilder;
namespace R = OutputControlRecords;
}  // namespace

std::shared_ptr<ResponseUpdateOutputControlSchedule_>
OutputControlManager::SendUpdateOutputControlSchedule() {
  return Exchange<ResponseUpdateOutputControlSchedule_>(
      RequestBuilder(R::kTypeUpdateOutputControlSchedule, R::kRequestHeaderOnlySize));
}

// An empty id or URL returns null without sending anything, which looks the same to the caller as
// an exchange that got no reply.
std::shared_ptr<ResponseCheckPlantId_> OutputControlManager::SendCheckPlantId(
    const std::string& plantId, const std::string& url) {
  if (plantId.empty() || url.empty()) return nullptr;
  RequestBuilder request(R::kTypeCheckPlantId, R::kRequestCheckPlantIdSize);
  request.PutText(R::kPlantIdOffset, R::kPlantIdField, plantId);
  request.PutText(R::kUrlOffset, R::kUrlField, url);
  return Exchange<ResponseCheckPlantId_>(request);
}

std::shared_ptr<ResponseUpdateFixedSchedule_> OutputControlManager::SendUpdateFixedSchedule(
    const std::string& path, bool overwrite) {
  if (path.empty()) return nullptr;
  RequestBuilder request(R::kTypeUpdateFixedSchedule, R::kRequestUpdateFixedScheduleSize);
  request.PutText(R::kValueFilePathOffset, R::kValueFilePathField, path);
  request.PutByte(R::kOverwriteOffset, overwrite ? 1 : 0);
  return Exchange<ResponseUpdateFixedSchedule_>(request);
}

std::shared_ptr<ResponseChangeSettingNotify_> OutputControlManager::SendChangeSettingNotify() {
  return Exchange<ResponseChangeSettingNotify_>(
      RequestBuilder(R::kTypeChangeSettingNotify, R::kRequestHeaderOnlySize));
}

// The capacity travels with the request, in kilowatts, so the caller supplies it on each call;
// this method does not read equipment_capacity_ itself.
std::shared_ptr<ResponseCurrentTargetPower_> OutputControlManager::SendCurrentTargetPower(
    double capacityKw) {
  RequestBuilder request(R::kTypeCurrentTargetPower, R::kRequestTargetPowerSize);
  request.PutDouble(R::kCapacityOffset, capacityKw);
  return Exchange<ResponseCurrentTargetPower_>(request);
}

std::shared_ptr<ResponseNextTargetPower_> OutputControlManager::SendNextTargetPower(
    double capacityKw) {
  RequestBuilder request(R::kTypeNextTargetPower, R::kRequestTargetPowerSize);
  request.PutDouble(R::kCapacityOffset, capacityKw);
  return Exchange<ResponseNextTargetPower_>(request);
}

std::shared_ptr<ResponseFlushLog_> OutputControlManager::SendFlushLog() {
  return Exchange<ResponseFlushLog_>(RequestBuilder(R::kTypeFlushLog, R::kRequestHeaderOnlySize));
}

// Takes mutex_ itself, so a caller holding it must unlock first or the thread deadlocks. The
// function mode is switched off after the lock is released.
void OutputControlManager::Disable() {
  VELK_LOG_V(kTag, "UpdateOutputControlSetting set disable.");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = false;
    step_control_ = false;
  }
  DaemonServices::Get().DisableFuncMode(FunctionMode::kOc);
}

// Reloads the plant settings and decides whether output control runs. Each failed check ends in
// Disable, and control is switched on only at the very end. Fields read before a failed check keep
// their new values, so plant_id_ can be filled while control is disabled.
void OutputControlManager::UpdateOutputControlSetting() {
  VELK_LOG_V(kTag, "UpdateOutputControlSetting");
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  {
    // Control is off during the reload, so SetMeterValue and UpdateOutputRate ignore calls that
    // arrive before the new meter id and capacities are complete.
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = false;
  }
  LoggerLog::I(kTag, "OutputControl end");
  const auto general = settings->GetGeneral();
  if (!general) {
    Disable();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  plant_id_ = general->output_control_plant_id_;
  stand_alone_ = general->output_control_stand_alone_;
  step_control_ = general->step_control_for_oc_;
  server_url_ = general->output_schedule_information_server_url_;
  facility_certified_capacity_ = std::atof(general->facility_certified_capacity_.c_str());
  electricity_sales_type_ = settings->GetElectricitySalesType();
  electricity_meter_id_ = std::atoi(general->output_control_electricity_meter_.c_str());
  VELK_LOG_V(kTag, "plant_id[" + plant_id_ + "]");
  VELK_LOG_V(kTag, "is_stand_alone[" + Bool(stand_alone_) + "]");
  VELK_LOG_V(kTag, "server_url[" + server_url_ + "]");
  VELK_LOG_V(kTag, Poco::format("facility_certified_capacity[%f]", facility_certified_capacity_));
  VELK_LOG_V(kTag, "electricity_sales_type[" + electricity_sales_type_ + "]");
  VELK_LOG_V(kTag, "electricity_meter_id[" + std::to_string(electricity_meter_id_) + "]");

  LoggerLog::I(kTag, "outputcontrol systemsetting.xml read start");
  for (const char* key : kRequiredKeys) {
    if (std::find(general->present_keys_.begin(), general->present_keys_.end(), key) ==
        general->present_keys_.end()) {
      LoggerLog::I(kTag, std::string("outputcontrol systemsetting.xml read tag not find:") + key);
      // Disable locks mutex_ again, which is why the lock is given up first here and on the other
      // early exits below.
      lock.unlock();
      Disable();
      return;
    }
  }
  LoggerLog::I(kTag, "outputcontrol systemsetting.xml read success");

  const auto deviceList = settings->GetDeviceList();
  if (!deviceList) {
    LoggerLog::E(kTag, "XmlDatDevList is null!");
    lock.unlock();
    Disable();
    return;
  }
  if (!deviceList->pcs_list_) {
    LoggerLog::E(kTag, "pcs_list is null!");
    lock.unlock();
    Disable();
    return;
  }
  // The sums are reset because this method may run again after a settings change; without that,
  // each reload would add the same devices once more.
  equipment_capacity_ = 0.0;
  rated_output_total_ = 0.0;
  panel_total_ = 0.0;
  for (const auto& pcs : deviceList->pcs_list_->entries_) {
    if (!pcs || !pcs->pcs_general_) continue;
    const auto& general_block = *pcs->pcs_general_;
    // A device that lacks either figure is left out of all three sums, so the rated total and the
    // equipment capacity describe the same set of devices.
    if (general_block.rated_output_.empty() || general_block.solar_battery_power_.empty()) continue;
    const double rated = std::atof(general_block.rated_output_.c_str());
    const double solar = std::atof(general_block.solar_battery_power_.c_str());
    rated_output_total_ += rated;
    panel_total_ += solar;
    // Each device counts with the smaller of its rated output and its panel power, since neither
    // can be exceeded. Devices of 5.5 rated with 6.0 panel and 5.5 rated with 4.0 panel give 5.5 +
    // 4.0 = 9.5, while the rated total is 11.0. Taking the minimum of the totals would give 10.0
    // instead.
    equipment_capacity_ += std::min(rated, solar);
    VELK_LOG_V(kTag,
               Poco::format("OCtl rated_output:%f solar_battery_power:%f equipment_capacity:%f",
                            rated, solar, equipment_capacity_));
  }
  VELK_LOG_V(kTag, Poco::format("pcs:%f, panel:%f", rated_output_total_, panel_total_));
  VELK_LOG_V(kTag, Poco::format("equipment_capacity_[%f]", equipment_capacity_));
  // Step control is kept only for sales type "0". Types "1" and "2" already move in raise and
  // lowering steps driven by the meter, so the two ways of stepping do not run on top of each
  // other.
  if (electricity_sales_type_ != "0") step_control_ = false;
  VELK_LOG_V(kTag, "is_step_control[" + Bool(step_control_) + "]");
  // Has to follow the device loop, because the conversion factor divides by the rated output total
  // summed there.
  if (step_control_) {
    LoggerSettingXmlManager* logger = LoggerSettingXmlManager::GetInstance();
    ComputeStepFieldsLocked(logger->GetStepControlFullScaleChangeSeconds(),
                            logger->GetStepControlSendInterval());
  }
  // EMS schedules only apply beside fluctuation suppression; once off it stays off.
  if (ems_enabled_ && DaemonServices::Get().GetFuncMode() != FunctionMode::kOcOfs) {
    ems_enabled_ = false;
  }
  // A plant id is the final condition. Without one, the method goes through Disable, so step
  // control and the function mode are switched off as well.
  enabled_ = !plant_id_.empty();
  if (!enabled_) {
    lock.unlock();
    Disable();
    return;
  }
  LoggerLog::I(kTag, "OutputControl START");
}

}  // namespace velk

namespace velk {

// ---- Judgements ----

bool OutputControlManager::IsClockValidLocked() {
  // A clock still showing a time before 2020 is treated as not set. Schedule slots cannot be
  // matched against such a clock, so ControlRateLocked falls back to a fixed rate and
  // ChooseActiveMode leaves output control in the combined mode.
  const auto now = TimeStamp::Now();
  if (*now < *ParseCompact(kPlaceholderTime)) {
    LoggerLog::E(kTag, "2020 > now time:" + now->Format(TimeStamp::kDateTimePattern));
    return false;
  }
  return true;
}

// A code of 4 or 5 in either slot is enough. One good slot does not hide the error in the other.
bool OutputControlManager::IsScheduleErrorLocked() const {
  const int c = working_current_.code_;
  const int n = working_next_.code_;
  return c == 4 || c == 5 || n == 4 || n == 5;
}

// True when the codes show that an answer came back, even if it reports a problem: both slots 0,
// or 10, 11, 4 or 5 in either slot. A pair such as 0 and 1 matches none of these and counts as
// failed communication.
bool OutputControlManager::IsCommunicationLocked() const {
  const int c = working_current_.code_;
  const int n = working_next_.code_;
  return (c == 0 && n == 0) || c == 11 || n == 11 || c == 10 || n == 10 || IsScheduleErrorLocked();
}

// Narrower than IsCommunicationLocked: only 0 in both slots, or 10 in either, calls for a
// scheduled target. A pair such as 0 and 11 counts as communication but not as a need for output,
// which leads to the "without control" rate.
bool OutputControlManager::IsNeedOutputLocked() const {
  const int c = working_current_.code_;
  const int n = working_next_.code_;
  return (c == 0 && n == 0) || c == 10 || n == 10;
}

bool OutputControlManager::IsClockValid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsClockValidLocked();
}

bool OutputControlManager::IsVelkocdScheduleError() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool result = IsScheduleErrorLocked();
  VELK_LOG_V(kTag, "IsVelkocdScheduleError " + Bool(result));
  return result;
}

bool OutputControlManager::IsVelkocdCommunication() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool result = IsCommunicationLocked();
  VELK_LOG_V(kTag, "IsVelkocdCommunication " + Bool(result));
  return result;
}

bool OutputControlManager::IsNeedOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool result = IsNeedOutputLocked();
  VELK_LOG_V(kTag, "IsNeedOutput " + Bool(result));
  return result;
}

// ---- Conversions ----

double OutputControlManager::CalcPowerLocked(int rate) const {
  // The percentage refers to equipment_capacity_, not to the rated total: a rate of 50 with a
  // capacity of 9.5 gives 4.75. A capacity of 0, as before the settings are loaded, gives 0 power
  // for any rate.
  const double power = equipment_capacity_ != 0.0 ? rate * equipment_capacity_ / 100.0 : 0.0;
  VELK_LOG_V(kTag, Poco::format("%s pow:%f, rate:%d, cap:%f", std::string("CalcOutputControlPower"),
                                power, rate, equipment_capacity_));
  return power;
}

// Turns a power into a whole percentage, using both the equipment capacity and the square of the
// rated total. Capacity 40, rated total 50 and power 20 give 40 * 20 * 100 / 2500 = 32. The result
// is not limited to 0 to 100; callers that command a rate clamp it themselves.
int OutputControlManager::CalcRateLocked(double power) const {
  double exact = 0.0;
  // A rated output total of 0 has no rate for any power.
  if (equipment_capacity_ != 0.0 && rated_output_total_ != 0.0 && std::isfinite(power)) {
    exact = equipment_capacity_ * power * 100.0 / (rated_output_total_ * rated_output_total_);
  }
  // The bounds keep a huge quotient within the range of int before the conversion; they are not a
  // limit on the rate itself.
  const int rate = static_cast<int>(std::lround(std::max(-1e6, std::min(1e6, exact))));
  VELK_LOG_V(kTag, Poco::format("%s rate:%d, pow:%f, cap:%f, rate_out:%f",
                                std::string("CalcOutputControlRate"), rate, power,
                                equipment_capacity_, rated_output_total_));
  return rate;
}

// Moves the rate one step per call, as used for sales type "1". With a raise step of 5 and a
// target rate of 60, 40 becomes 45 and 58 becomes 60, as the climb stops at the target. At or
// above the target, the meter decides whether to climb further or come back down.
int OutputControlManager::FitRateLocked(int previousRate, double target, double meterPower) const {
  const int p = CalcRateLocked(target);
  const int v = CalcRateLocked(meterPower);
  int rate = 0;
  if (previousRate < p) {
    rate = std::min(previousRate + raise_step_, p);
  } else if (v > 0) {
    // This branch may pass the target: at 60 with a target rate of 60, a step of 5 gives 65. Only
    // the clamp to 100 below stops it. The meter power must round to a rate of at least 1, so a
    // tiny positive reading does not trigger it.
    rate = previousRate + raise_step_;
  } else {
    rate = std::max(previousRate - lowering_step_, p);
  }
  rate = std::max(0, std::min(100, rate));
  VELK_LOG_V(kTag, Poco::format("%s fit_rate:%d, pow:%f, p_rate:%d, val:%f, v_rate:%d, c_rate:%d",
                                std::string("CalcOutputControlFitRate"), rate, target, p,
                                meterPower, v, previousRate));
  return rate;
}

// Used for sales type "2": the target is a limit on outflow, which the comparison expects as a
// negative meter reading. With a target of 3, a reading of -2 leaves room and raises the rate,
// while -4 lowers it. A reading of exactly -3 also lowers it. There is no resting point, so the
// rate moves by a step unless it is already at 0 or 100.
int OutputControlManager::ReverseFlowRateLocked(int previousRate, double target,
                                                double meterPower) const {
  const int rate = meterPower > -target ? std::min(100, previousRate + raise_step_)
                                        : std::max(0, previousRate - lowering_step_);
  VELK_LOG_V(kTag, Poco::format("%s rate:%d->%d target:%f, m_val:%f, r_val:%f",
                                std::string("CalcOutputControlReverseCurrentFlowRate"),
                                previousRate, rate, target, meterPower, -target));
  return rate;
}

double OutputControlManager::CalcOutputControlPower(int rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CalcPowerLocked(rate);
}

int OutputControlManager::CalcOutputControlRate(double power) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CalcRateLocked(power);
}

int OutputControlManager::CalcOutputControlFitRate(int previousRate, double target,
                                                   double meterPower) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FitRateLocked(previousRate, target, meterPower);
}

int OutputControlManager::CalcOutputControlReverseCurrentFlowRate(int previousRate, double target,
                                                                  double meterPower) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReverseFlowRateLocked(previousRate, target, meterPower);
}

// ---- Targets and the control rate ----

double OutputControlManager::TargetPowerLocked(bool applyEms) {
  // Picks the power to aim for. The slot codes decide first whether the schedule times may be
  // used; only then are the two slots matched against the clock.
  const int c = working_current_.code_;
  const int n = working_next_.code_;
  const char name[] = "GetCurrentTargetPower";
  // Code 10 reports a clock error, so the slot times are not compared with the clock and the last
  // power stored for the current slot is used directly.
  if (c == 10 || n == 10) {
    VELK_LOG_D(kTag, Poco::format("%s clock err current target:%f", std::string(name),
                                  daemon_current_.power_));
    return daemon_current_.power_;
  }
  // One slot with code 0 is enough to go on to the time comparison. Only when neither has it is
  // the stored current power used as it stands.
  if (c != 0 && n != 0) {
    VELK_LOG_V(kTag, Poco::format("%s no dat current target:%f", std::string(name),
                                  daemon_current_.power_));
    return daemon_current_.power_;
  }
  double power = 0.0;
  if (ScheduledPowerLocked(name, applyEms, &power)) return power;
  // Reached when the clock is still before the start of the current slot, so neither slot applies
  // yet.
  VELK_LOG_V(kTag, Poco::format("%s emergency:%d", std::string(name), kDaemonErrorRate));
  return CalcPowerLocked(kDaemonErrorRate);
}

// The current slot includes its start and excludes its end. With slots at 12:00 and 12:30, 12:00
// and 12:29:59 use the current power, while 12:30 already uses the next. The next slot has no end
// of its own and stays in use until new targets arrive. Before 12:00 the result is false and the
// output value is left untouched.
bool OutputControlManager::ScheduledPowerLocked(const char* name, bool applyEms, double* power) {
  const auto now = TimeStamp::Now();
  const auto cur = ParseCompact(daemon_current_.time_);
  const auto next = ParseCompact(daemon_next_.time_);
  // The EMS choice changes only which power is read. The slot boundaries come from the daemon
  // copies in either case, so a next time shortened by UpdateExtCurrentTarget does not move them.
  const bool useWorking = applyEms && IsExtScheduleValidLocked();
  if (*cur <= *now && *now < *next) {
    *power = useWorking ? working_current_.power_ : daemon_current_.power_;
    VELK_LOG_V(kTag, Poco::format("%s current target:%f", std::string(name), *power));
    return true;
  }
  if (*next <= *now) {
    *power = useWorking ? working_next_.power_ : daemon_next_.power_;
    VELK_LOG_V(kTag, Poco::format("%s next target :%f", std::string(name), *power));
    return true;
  }
  return false;
}

double OutputControlManager::GetCurrentTargetPower(bool applyEms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TargetPowerLocked(applyEms);
}

// Reports the scheduled power or -1.0 for "no value", where GetCurrentTargetPower would substitute
// a stored or emergency power. Code 10 gets no special treatment here: beside a slot with code 0,
// the times are still compared.
double OutputControlManager::GetScheduleValue(bool applyEms) {
  std::lock_guard<std::mutex> lock(mutex_);
  const char name[] = "GetScheduleValue";
  if (working_current_.code_ != 0 && working_next_.code_ != 0) {
    VELK_LOG_V(kTag, Poco::format("%s no dat current target:%f", std::string(name),
                                  daemon_current_.power_));
    return -1.0;
  }
  double power = 0.0;
  if (ScheduledPowerLocked(name, applyEms, &power)) return power;
  return -1.0;
}

// Calculates the rate and also changes state: it overwrites current_rate_ and may use up the
// pending meter reading. Calling it merely to look at the rate therefore affects the next
// decision; GetCurrentRate reads it without side effects.
int OutputControlManager::ControlRateLocked(const std::string& caller, bool applyEms) {
  const char name[] = "GetCurrentControlRate";
  VELK_LOG_V(kTag, Poco::format("%s ", std::string(name)));
  const int before = current_rate_;
  double target = 0.0;
  int rate = 0;
  std::string text;
  bool fallback = true;
  // The order sets the priority. The clock comes first because the other results depend on time,
  // and schedule errors come before the need for output: codes 4 and 10 together satisfy both
  // tests, and the schedule error rate wins.
  if (!IsClockValidLocked()) {
    rate = kClockErrorRate;
    text = "Use velkocd time error rate :";
  } else if (!IsCommunicationLocked()) {
    rate = kDaemonErrorRate;
    text = "Use velkocd error rate :";
  } else if (IsScheduleErrorLocked()) {
    rate = kScheduleErrorRate;
    text = "Use velkocd schedule error rate :";
  } else if (!IsNeedOutputLocked()) {
    rate = kWithoutControlRate;
    text = "Without OutputControl :";
  } else {
    fallback = false;
  }
  if (fallback) {
    // A fallback rate does not come from a target power, so the EMS limit is applied to the
    // percentage directly. In the normal branch it is already contained in the working power that
    // TargetPowerLocked reads.
    if (applyEms) rate = ApplyExtRateLocked(rate);
  } else {
    text = "OutputControl Enable :";
    target = TargetPowerLocked(applyEms);
    if (electricity_sales_type_ == "1" || electricity_sales_type_ == "2") {
      // Each meter reading allows one step. Without the flag, frequent calls would keep stepping
      // on the same old reading and run far past the target before the meter could show any
      // effect. Until a new reading arrives, the rate is held.
      if (new_meter_value_) {
        rate = electricity_sales_type_ == "1"
                   ? FitRateLocked(current_rate_, target, meter_power_)
                   : ReverseFlowRateLocked(current_rate_, target, meter_power_);
        new_meter_value_ = false;
      } else {
        rate = current_rate_;
      }
    } else {
      // A target above the capacity (or a negative one) still commands a rate the PCS accept.
      rate = std::max(0, std::min(100, CalcRateLocked(target)));
    }
  }
  // The stored rate is the starting point for the next step in FitRateLocked and
  // ReverseFlowRateLocked, so it is updated for the fallback rates as well.
  current_rate_ = rate;
  OutputScheduleLog::I(
      kTag, "[" + caller + "]: " + text +
                Poco::format("measure[%9.2f] :target[%6.2f] :before[%3d] :after[%3d]", meter_power_,
                             target, before, rate));
  VELK_LOG_V(kTag, Poco::format("%s rate:%d", std::string(name), rate));
  return rate;
}

int OutputControlManager::GetCurrentControlRate(const std::string& caller, bool applyEms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ControlRateLocked(caller, applyEms);
}

// Replaces the working copy of the current slot, and the daemon copy only when asked. The EMS path
// passes false, so its reduced power does not overwrite the received schedule from which later
// limits are worked out.
void OutputControlManager::UpdateCurrentTargetPower(const std::string& time, int code,
                                                    bool storeDaemonCopy, double power) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_current_ = Target{time.empty() ? kPlaceholderTime : time, power, code};
  if (storeDaemonCopy) {
    daemon_current_ = working_current_;
    VELK_LOG_V(kTag, Poco::format("%s save server.", std::string("UpdateCurrentTargetPower")));
  }
  const std::string line = Poco::format("now time:%s, power_value:%f, rt:%d", time, power, code);
  OutputScheduleLog::D(kTag, line);
  VELK_LOG_V(kTag, line);
}

// Counterpart of UpdateCurrentTargetPower for the following slot. The two are stored under
// separate locks, so a reader may briefly see a new current slot beside the old next one.
void OutputControlManager::UpdateNextTargetPower(const std::string& time, int code,
                                                 bool storeDaemonCopy, double power) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_next_ = Target{time.empty() ? kPlaceholderTime : time, power, code};
  if (storeDaemonCopy) {
    daemon_next_ = working_next_;
    VELK_LOG_V(kTag, Poco::format("%s save server.", std::string("UpdateNextTargetPower")));
  }
  const std::string line = Poco::format("next time:%s, power_value:%f, rt:%d", time, power, code);
  OutputScheduleLog::D(kTag, line);
  VELK_LOG_V(kTag, line);
}

void OutputControlManager::SetMeterValue(const std::string& physicalId, const std::string& branchNo,
                                         const std::string& valueId, double value, int scaleFactor,
                                         int deviceId) {
  VELK_LOG_V(kTag,
             Poco::format("%s PhId:%s, branchNo:%s, valueId:%s, value:%f, scaleFactor:%d, devId:%d",
                          std::string("SetMeterValue"), physicalId, branchNo, valueId, value,
                          scaleFactor, deviceId));
  std::lock_guard<std::mutex> lock(mutex_);
  // Accepts one measurement from one device: the configured meter, this value id and branch "01".
  // Other readings are dropped without a trace in the state, so a wrong meter id shows up as a
  // rate that stays put for sales types "1" and "2".
  if (!enabled_ || deviceId != electricity_meter_id_ || valueId != "601202" || branchNo != "01") {
    return;
  }
  const double power = UnitUtility::ScaleDown(scaleFactor, value);
  // A reading that is not a number would poison every later rate decision.
  if (!std::isfinite(power)) return;
  meter_power_ = power;
  // Releases the next step in ControlRateLocked. A second reading before that step simply replaces
  // the first, so two quick readings still allow one step.
  new_meter_value_ = true;
  OutputScheduleLog::D(kTag, Poco::format("meter power_value:%f", meter_power_));
  VELK_LOG_V(kTag, Poco::format("met power_value:%f", meter_power_));
}

// Records the rate that was put into effect. The lock is held only for the state change, so
// database and cloud work do not block the other methods. While control is disabled, neither the
// state nor the history is touched.
void OutputControlManager::UpdateOutputRate(int rate) {
  const char name[] = "UpdateOutputRate";
  VELK_LOG_V(kTag, Poco::format("%s rate:%d", std::string(name), rate));
  bool cloudSend = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_) return;
    current_rate_ = rate;
    cloudSend = cloud_send_;
  }
  OCHistoryDatabase* history = OCHistoryDatabase::GetInstance();
  OCHistoryDatabase::RowList latest;
  history->GetLatestOutputControlHistory(latest);
  // The history holds changes, not samples: 80, 80, 60 gives two rows. The comparison uses the
  // newest stored row, not current_rate_, which has just been overwritten and would match each
  // time.
  if (!latest.empty() && latest.front() && latest.front()->rate_ == rate) {
    VELK_LOG_V(kTag, std::string(name) + " return lastOch_list size:" +
                         std::to_string(latest.size()) + " or same rate:" + std::to_string(rate));
    return;
  }
  auto row = std::make_shared<OutputControlHistoryData>();
  row->date_ = TimeStamp::Now()->Format(TimeStamp::kDateTimePattern);
  row->rate_ = rate;
  row->sent_ = false;
  VELK_LOG_V(kTag, Poco::format("timestamp:%s, rate:%d", row->date_, rate));
  history->InsertOutputControlHistory({row});
  VELK_LOG_V(kTag, Poco::format("%s output_control_history.db insert timestamp:%s, rate:%d",
                                std::string(name), row->date_, rate));
  if (cloudSend) {
    VELK_LOG_V(kTag,
               Poco::format("%s cloud snd time:%s, rate:%d", std::string(name), row->date_, rate));
    OCHistorySendManager::GetInstance()->SendOutputControlHistoryToCloud(1);
  } else {
    VELK_LOG_V(kTag, Poco::format("%s Not cloud snd time:%s, rate:%d", std::string(name),
                                  row->date_, rate));
  }
}

// Sets the starting point for the next step without writing history and without checking whether
// control is enabled, unlike UpdateOutputRate.
void OutputControlManager::SetLastOutputRate(int rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_rate_ = rate;
}

int OutputControlManager::GetCurrentRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_rate_;
}

int OutputControlManager::UpdateActiveMode() {
  const bool combined = DaemonServices::Get().GetFuncMode() == FunctionMode::kOcOfs;
  const int mode = ChooseActiveMode(combined);
  // Outside the lock: the switch asks the channels for their rate, which may come back here.
  // Only the combined mode switches; in any other mode the active function is the function mode
  // itself, and switching it to output control would stop a fluctuation suppression that
  // merely has a plant id beside it.
  if (combined) ChannelDoor::Get().ChangeOutputControlMode(mode);
  return mode;
}

// Chooses the mode without applying it, so that UpdateActiveMode can switch after the lock is
// released. Outside the combined mode the answer is kOc whatever the state.
int OutputControlManager::ChooseActiveMode(bool combined) {
  std::lock_guard<std::mutex> lock(mutex_);
  int mode = FunctionMode::kOc;
  // The EMS limit is included, so an EMS rate of 50 can select output control even when the
  // received schedule alone would allow 100.
  const int rate = CalcRateLocked(TargetPowerLocked(true));
  std::string reason = "not oc ofs mode.";
  if (combined) {
    if (!IsClockValidLocked()) {
      mode = FunctionMode::kOfs;
      reason = "time disappears.";
    } else if (!IsCommunicationLocked()) {
      mode = FunctionMode::kOfs;
      reason = "unable to communicate with velkocd.";
    } else if (IsScheduleErrorLocked()) {
      mode = FunctionMode::kOfs;
      reason = "no schedule value.";
    } else if (rate == 100) {
      // At 100 percent there is nothing to restrict, so the combined mode leaves the plant to
      // fluctuation suppression, as it does for the error cases above.
      mode = FunctionMode::kOfs;
      reason = "output rate 100.";
    } else {
      reason = "output rate 0-99. rate:" + std::to_string(rate);
    }
  }
  VELK_LOG_V(kTag, Poco::format("%s mode:%s conditions:%s", std::string("UpdateActiveMode"),
                                FunctionMode::ToString(static_cast<unsigned int>(mode)), reason));
  return mode;
}

// The count stops at the configured maximum instead of growing on, and IsOutputControllable relies
// on that: a count at the limit means that the failure is lasting.
void OutputControlManager::SetVelkocdErrorCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (velkocd_error_count_ < communication_error_max_) {
    ++velkocd_error_count_;
    VELK_LOG_V(kTag, Poco::format("%s inc err_count:%d", std::string("SetVelkocdErrorCount"),
                                  velkocd_error_count_));
  } else {
    VELK_LOG_V(kTag, Poco::format("%s inc err_count max:%d", std::string("SetVelkocdErrorCount"),
                                  velkocd_error_count_));
  }
}

void OutputControlManager::ClearVelkocdErrorCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  velkocd_error_count_ = 0;
  VELK_LOG_V(
      kTag, Poco::format("%s cnt:%d", std::string("ClearVelkocdErrorCount"), velkocd_error_count_));
}

// False only while failures are still being counted. With a maximum of 3, counts 1 and 2 return
// false, while 0 and 3 return true: after the limit, control goes on in spite of the failures.
// With a maximum of 1 or less, the result is always true.
bool OutputControlManager::IsOutputControllable() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (velkocd_error_count_ > 0 && velkocd_error_count_ < communication_error_max_) {
    VELK_LOG_V(kTag, Poco::format("%s false ", std::string("IsOutputControllable")));
    return false;
  }
  return true;
}

// Here the clock test is reversed: the condition holds only while the clock is not set. It also
// needs a plant id and a function mode of none or output control alone, so the combined mode is
// excluded.
bool OutputControlManager::IsIGOControlCondition() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsClockValidLocked() || plant_id_.empty()) return false;
  const int mode = DaemonServices::Get().GetFuncMode();
  if (mode == FunctionMode::kNone || mode == FunctionMode::kOc) {
    VELK_LOG_V(kTag, Poco::format("%s true ", std::string("IsIGOControlCondition")));
    return true;
  }
  VELK_LOG_V(kTag, Poco::format("%s mode false.", std::string("IsIGOControlCondition")));
  return false;
}

bool OutputControlManager::IsReverseFlowMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !plant_id_.empty() && electricity_sales_type_ == "2";
}

// Asks the settings directly, so the answer can differ from plant_id_, which changes only when
// UpdateOutputControlSetting runs.
bool OutputControlManager::IsPlantIdSet() {
  return SystemSettingXmlManager::GetInstance()->HasOutputControlPlantId();
}

int OutputControlManager::GetElectricityMeterId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return electricity_meter_id_;
}

bool OutputControlManager::SetCapacityToSystemSetting(const std::string& capacity) {
  return SystemSettingXmlManager::GetInstance()->AppendFacilityCertifiedCapacity(capacity);
}

OutputControlManager::Target OutputControlManager::GetWorkingCurrentTarget() {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_current_;
}

OutputControlManager::Target OutputControlManager::GetWorkingNextTarget() {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_next_;
}

// ---- Step control ----

int OutputControlManager::CalcPercentPerStep(int fullScaleSeconds, int sendInterval) {
  int step = 1;
  if (fullScaleSeconds > 0) {
    // Percentage to move per send interval so that 0 to 100 takes the configured time, rounded to
    // the nearest whole number. 400 seconds with an interval of 10 gives 2.5 + 0.5 = 3. Slow ramps
    // can come out as 0, for example 1000 seconds with an interval of 1, and are raised to 1
    // below, as a step of 0 would never reach the target.
    step = static_cast<int>(100.0 / fullScaleSeconds * sendInterval + 0.5);
  }
  return std::max(1, std::min(100, step));
}

double OutputControlManager::CalcCapacityConversion(double certifiedCapacity,
                                                    double ratedOutputTotal) {
  if (!(ratedOutputTotal > 0.0) || !std::isfinite(certifiedCapacity)) {
    LoggerLog::E(kTag, Poco::format("cap_conv: no conversion, ratedOutput:%f", ratedOutputTotal));
    return 1.0;
  }
  const double ratio = certifiedCapacity / ratedOutputTotal;
  return std::round(ratio * 10.0) / 10.0;
}

void OutputControlManager::ComputeStepFieldsLocked(int fullScaleSeconds, int sendInterval) {
  percent_per_step_ = CalcPercentPerStep(fullScaleSeconds, sendInterval);
  VELK_LOG_V(kTag, Poco::format("per_step:%d = (100.0 / full:%d * interval:%d) + 0.5",
                                percent_per_step_, fullScaleSeconds, sendInterval));
  capacity_conversion_ = CalcCapacityConversion(facility_certified_capacity_, rated_output_total_);
  VELK_LOG_V(kTag, Poco::format("cap_conv:%f = cap:%f / ratedOutput:%f", capacity_conversion_,
                                facility_certified_capacity_, rated_output_total_));
}

// Limits how far the rate moves in one call. From 100 to a target of 0 with a step of 10 the
// answer is 90, then 80, provided the caller passes the last result back in. ControlRateLocked
// stores the full target in current_rate_, so the intermediate value exists only in previousRate.
int OutputControlManager::GetStepControlRate(int previousRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int target = ControlRateLocked("", true);
  if (!step_control_) return target;
  const char name[] = "GetStepControlRate";
  if (target == previousRate) {
    VELK_LOG_V(kTag,
               Poco::format("%s old_rate:%d = target:%d", std::string(name), previousRate, target));
    return previousRate;
  }
  // The lower bound of 1 keeps the rate moving even if the step fields have not been computed yet.
  const int step = std::max(1, percent_per_step_);
  const int rate = target < previousRate ? std::max(previousRate - step, target)
                                         : std::min(previousRate + step, target);
  VELK_LOG_V(kTag, Poco::format("%s old_rate:%d -> rate:%d, target:%d", std::string(name),
                                previousRate, rate, target));
  return rate;
}

int OutputControlManager::GetPercentPerStep() {
  std::lock_guard<std::mutex> lock(mutex_);
  return percent_per_step_;
}

double OutputControlManager::GetCapacityConversion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_conversion_;
}

// ---- EMS schedule ----

bool OutputControlManager::IsExtScheduleValidLocked() {
  // A rate of -1 means that no EMS schedule has been accepted so far. The end time is inclusive,
  // and an expired schedule is not erased: it merely stops passing this test.
  if (!ems_enabled_ || ext_rate_ == -1) return false;
  return *TimeStamp::Now() <= *ParseCompact(ext_time_);
}

bool OutputControlManager::IsExtScheduleValid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsExtScheduleValidLocked();
}

// The EMS can only tighten a rate. With an EMS rate of 50, 100 becomes 50 while 30 stays 30.
int OutputControlManager::ApplyExtRateLocked(int rate) {
  if (!IsExtScheduleValidLocked()) return rate;
  VELK_LOG_V(kTag, Poco::format("check rate in:%d, ext:%d", rate, ext_rate_));
  return std::min(rate, ext_rate_);
}

int OutputControlManager::ApplyExtRate(int rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ApplyExtRateLocked(rate);
}

// Takes in a waiting EMS file. Without a file, or with one that cannot be used, the previous rate
// and end time stay in force until that time passes, so a bad file does not cancel a limit.
void OutputControlManager::UpdateExtScheduleLocked() {
  if (!ems_enabled_) return;
  const std::string name = "UpdateExtSchedule";
  VELK_LOG_V(kTag, name + " call");
  const std::string path = FileUtil::GetInstance()->GetEmsSchedulePath();
  if (!FileUtil::Exists(path)) {
    VELK_LOG_V(kTag,
               Poco::format("%s file none. ext rate:%d, time:%s", name, ext_rate_, ext_time_));
    return;
  }
  bool tooLarge = false;
  const std::string data = StringUtil::ReadFile(path, kEmsFileMaxBytes, &tooLarge);
  VELK_LOG_D(kTag, Poco::format("%s rd dat:%s", name, data));
  // Deleted before its content is judged, so each file is processed once and a malformed one does
  // not produce the same error on each call.
  FileUtil::DeleteFile(path, false);
  VELK_LOG_D(kTag, Poco::format("%s file del:%s", name, path));
  const ExtSchedule parsed = ParseExtSchedule(data, *TimeStamp::Now());
  switch (parsed.status_) {
    case ExtSchedule::kShortage:
      LoggerLog::E(kTag, Poco::format("%s data shortage:%d. ext rate:%d, time:%s", name,
                                      parsed.field_count_, ext_rate_, ext_time_));
      return;
    case ExtSchedule::kBadRate:
      LoggerLog::E(kTag, Poco::format("%s abnormal schedule data:%s. ext rate:%d, time:%s", name,
                                      parsed.rate_text_, ext_rate_, ext_time_));
      return;
    case ExtSchedule::kBadTime:
      LoggerLog::E(kTag, Poco::format("%s abnormal timestamp data:%s. ext rate:%d, time:%s", name,
                                      parsed.time_text_, ext_rate_, ext_time_));
      return;
    case ExtSchedule::kOk:
      break;
  }
  ext_rate_ = parsed.rate_;
  ext_time_ = parsed.until_;
  VELK_LOG_V(kTag, Poco::format("%s update ext rate:%d, time:%s", name, ext_rate_, ext_time_));
}

// Expects "rate,time" with the time in Japan time. "50,20240315120000" gives rate 50 and the end
// time 20240315030000, nine hours earlier, in the same time base as now. Further fields are
// ignored, and spaces around the two values are trimmed. The current time is a parameter, so the
// result depends only on the input.
OutputControlManager::ExtSchedule OutputControlManager::ParseExtSchedule(const std::string& data,
                                                                         const TimeStamp& now) {
  ExtSchedule result;
  const std::vector<std::string> fields = StringUtil::Split(StringUtil::Trim(data), ',');
  result.field_count_ = static_cast<int>(fields.size());
  if (fields.size() < 2) {
    result.status_ = ExtSchedule::kShortage;
    return result;
  }
  result.rate_text_ = StringUtil::Trim(fields[0]);
  const std::string& rateText = result.rate_text_;
  // At most three digits: 0 to 100, nothing a number parser might read loosely.
  const bool digits =
      !rateText.empty() && rateText.size() <= 3 &&
      std::all_of(rateText.begin(), rateText.end(), [](char c) { return c >= '0' && c <= '9'; });
  int32_t error = 0;
  // The digit test runs first, so signs, decimals and blanks become -1 and are refused. Three
  // digits still allow 101 to 999, which the range check below rejects.
  const int32_t rate = digits ? StringUtil::ToInt(rateText, &error) : -1;
  if (!digits || error != 0 || rate < 0 || rate > 100) {
    result.status_ = ExtSchedule::kBadRate;
    return result;
  }
  result.time_text_ = StringUtil::Trim(fields[1]);
  const auto jst = ParseStrictCompact(result.time_text_);
  // A copy is shifted to Japan time so that "today" is judged by the calendar the file uses. At
  // 16:00 in the base time it is already 01:00 of the next day there.
  TimeStamp nowJst(now);
  nowJst.Add(Poco::Timestamp::resolution(), kJstOffsetHours * 3600);
  bool valid = jst != nullptr;
  if (valid) {
    // Comparing the calendar day refuses a schedule that runs past midnight: at 23:50, an end time
    // of 00:10 is a bad time. An end equal to the present second is still accepted.
    const Poco::DateTime a = jst->GetDateTime();
    const Poco::DateTime b = nowJst.GetDateTime();
    // Only a time still ahead today (Japan time) is a schedule.
    valid =
        a.year() == b.year() && a.month() == b.month() && a.day() == b.day() && !(nowJst > *jst);
  }
  if (!valid) {
    result.status_ = ExtSchedule::kBadTime;
    return result;
  }
  TimeStamp until(*jst);
  until.Add(Poco::Timestamp::resolution(), -kJstOffsetHours * 3600);
  result.status_ = ExtSchedule::kOk;
  result.rate_ = rate;
  result.until_ = until.ToCompactString();
  return result;
}

void OutputControlManager::UpdateExtSchedule() {
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateExtScheduleLocked();
}

// Rebuilds both working slots from the daemon copies and the EMS limit, then writes the result
// out. Starting from the daemon copies each time matters: lowering the working values again and
// again would keep an old limit after it has ended.
void OutputControlManager::UpdateExtCurrentTarget() {
  std::string nextLocal;
  double currentPower = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ems_enabled_) return;
    const std::string name = "UpdateExtCurrentTarget";
    VELK_LOG_V(kTag, name + " call");
    UpdateExtScheduleLocked();
    const bool scheduleError = IsScheduleErrorLocked();
    VELK_LOG_V(kTag, Poco::format("%s check schedule:%d, ext rate:%d", name, scheduleError ? 1 : 0,
                                  ext_rate_));
    // Without an accepted EMS rate the limit becomes 100 percent of the equipment capacity.
    const double extPower = CalcPowerLocked(ext_rate_ == -1 ? 100 : ext_rate_);
    double current = daemon_current_.power_;
    double next = daemon_next_.power_;
    std::string currentTime = daemon_current_.time_;
    std::string nextTime = daemon_next_.time_;
    const auto now = TimeStamp::Now();
    const auto ext = ParseCompact(ext_time_);
    const auto nextStart = ParseCompact(daemon_next_.time_);
    if (!scheduleError) {
      // The limit ends within the current slot, so only the current power can be lowered. With a
      // current power of 40, a limit of 25 until 11:30 and a next slot at 12:00, the current power
      // becomes 25 and the next time 11:30. A limit that is not below the current power changes
      // neither.
      if (*now <= *ext && *ext < *nextStart && working_current_.time_ != kPlaceholderTime) {
        VELK_LOG_D(kTag, Poco::format("%s current in_pow:%f, ext_pow:%f, ext_time:%s, time:%s,%s",
                                      name, current, extPower, ext_time_, working_current_.time_,
                                      working_next_.time_));
        if (extPower < current) {
          current = extPower;
          nextTime = ext_time_;
        }
      } else if (*nextStart <= *ext && working_next_.time_ != kPlaceholderTime) {
        VELK_LOG_D(kTag, Poco::format("%s next in_pow:%f, %f, ext_pow:%f, ext_time:%s, time:%s,%s",
                                      name, current, next, extPower, ext_time_,
                                      working_current_.time_, working_next_.time_));
        // The limit reaches into the next slot, so both powers are capped and the slot times stay
        // as received.
        current = std::min(current, extPower);
        next = std::min(next, extPower);
      } else {
        VELK_LOG_D(kTag, Poco::format("%s external none, in_pow:%f, %f", name, current, next));
      }
    } else {
      // The received schedule is unusable, so the EMS limit, or full capacity without one, fills
      // both slots. Both start now, as the received times cannot be relied on either.
      current = extPower;
      next = extPower;
      currentTime = now->ToCompactString();
      nextTime = currentTime;
      VELK_LOG_D(kTag, Poco::format("%s velkocd non, in_pow:100, ext_pow:%f, ext_time:%s", name,
                                    extPower, ext_time_));
    }
    // Converted to local time for the output file; the working slots keep the time base used for
    // comparisons.
    nextLocal = ParseCompact(nextTime)->ToLocalCompactString();
    currentPower = current;
    working_current_ = Target{currentTime, current, daemon_current_.code_};
    working_next_ = Target{nextTime, next, daemon_next_.code_};
  }
  // Called after the block has released mutex_, since this method and the four calls below each
  // lock it again.
  WriteExtSchedule(nextLocal, currentPower);
  const Target cur = GetWorkingCurrentTarget();
  const Target nxt = GetWorkingNextTarget();
  // The slots already hold these values; passing them through the update methods also writes them
  // to the schedule log. The false keeps the daemon copies as received.
  UpdateCurrentTargetPower(cur.time_, cur.code_, false, cur.power_);
  UpdateNextTargetPower(nxt.time_, nxt.code_, false, nxt.power_);
}

// Writes one line of the form "rate,time", such as "32,20240315113000". The power is turned into a
// percentage under the lock, and the file is written after its release, so slow storage does not
// hold up the control methods.
void OutputControlManager::WriteExtSchedule(const std::string& time, double power) {
  int rate = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ems_enabled_) return;
    rate = CalcRateLocked(power);
  }
  const std::string text = std::to_string(rate) + "," + time;
  VELK_LOG_V(kTag, Poco::format("%s dat:%s", std::string("WriteExtSchedule"), text));
  FileUtil* files = FileUtil::GetInstance();
  files->WriteFile(files->GetExecEmsSchedulePath(), text);
}

int OutputControlManager::GetExtRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ext_rate_;
}

std::string OutputControlManager::GetExtTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ext_time_;
}

// ---- Test hooks ----

void OutputControlManager::SetCapacitiesForTest(double equipmentCapacity, double ratedOutputTotal) {
  // The test hooks set single fields without the work done by UpdateOutputControlSetting. Changing
  // the capacities here, for instance, leaves percent_per_step_ and capacity_conversion_ as they
  // were.
  std::lock_guard<std::mutex> lock(mutex_);
  equipment_capacity_ = equipmentCapacity;
  rated_output_total_ = ratedOutputTotal;
}

void OutputControlManager::SetSalesTypeForTest(const std::string& salesType) {
  std::lock_guard<std::mutex> lock(mutex_);
  electricity_sales_type_ = salesType;
}

void OutputControlManager::SetEnabledForTest(bool enabled, int meterId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets the two fields that SetMeterValue checks, so a test can feed in readings without loading
  // settings.
  enabled_ = enabled;
  electricity_meter_id_ = meterId;
}

void OutputControlManager::SetStepsForTest(int raise, int lowering) {
  std::lock_guard<std::mutex> lock(mutex_);
  raise_step_ = raise;
  lowering_step_ = lowering;
}

void OutputControlManager::SetEmsEnabledForTest(bool enabled) {
  // A later UpdateOutputControlSetting can switch this off again if the function mode is not the
  // combined one.
  std::lock_guard<std::mutex> lock(mutex_);
  ems_enabled_ = enabled;
}

void OutputControlManager::SetNewMeterValueForTest(bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // True lets the next rate calculation for sales types "1" and "2" take a step on the stored
  // meter power, without a new reading.
  new_meter_value_ = value;
}

void OutputControlManager::SetCloudSendForTest(bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  cloud_send_ = value;
}

void OutputControlManager::SetCurrentRateForTest(int rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_rate_ = rate;
}

// ---- Value sink ----

ControlValueSink& OutputControlManager::ValueSink() {
  // One adapter is created on first use and shared by later callers. It forwards measured values
  // into SetMeterValue and looks the manager up for each value instead of keeping a pointer.
  static FunctionValueSink sink([](const ControlValue& value) {
    OutputControlManager* manager = GetInstance();
    // False tells the caller that the value was not taken because no plant id is configured. True
    // means only that it was passed on; SetMeterValue may still drop it, for example when it comes
    // from another device.
    if (!manager->IsPlantIdSet()) return false;
    manager->SetMeterValue(value.device_key, value.branch, value.measurement_id, value.value,
                           value.scale, value.device_id);
    return true;
  });
  return sink;
}

}  // namespace velk
