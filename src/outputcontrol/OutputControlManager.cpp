#include "outputcontrol/OutputControlManager.h"

#include <Poco/Format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/ByteDataHolder.h"
#include "core/Channel.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlAccessRequest.h"
#include "outputcontrol/OutputControlSendCommandRequest.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(OutputControlManager)

namespace {

const char kTag[] = "OCMgr";
const char* const kRequiredKeys[] = {"outputControlPlantId", "outputControlStandAlone",
                                     "outputScheduleInformationServerUrl", "electricitySalesType",
                                     "outputControlElectricityMeter"};

std::string Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

OutputControlManager::OutputControlManager() : request_channel_(std::make_unique<Channel>(1)) {
  request_channel_->Start();
}
OutputControlManager::~OutputControlManager() = default;

bool OutputControlManager::IsOutputControlEnabled() {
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

bool OutputControlManager::IsIGOControlCondition() {
  static const std::shared_ptr<TimeStamp> kValidFrom =
      TimeStamp::CreateFromCompactString("20200101000000");
  const TimeStamp now;
  if (!kValidFrom || !(now < *kValidFrom)) return false;
  if (GetPlantId().empty()) return false;
  const int mode = DaemonServices::Get().GetFuncMode();
  return mode == FunctionMode::kNone || mode == FunctionMode::kOc;
}

bool OutputControlManager::IsStepControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return step_control_;
}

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

bool OutputControlManager::TakeTargetUpdateRequest() {
  return target_update_requested_.exchange(false);
}

std::shared_ptr<ByteDataHolder> OutputControlManager::SendCommand(const uint8_t* data, int length) {
  if (data == nullptr || length < OutputControlRecords::kHeaderSize) return nullptr;
  auto callback = std::make_shared<OutputControlSendCommandRequest>(data[4]);
  auto future = callback->GetFuture();
  OutputControlAccessRequest* request = callback->CreateAccessRequest();
  request->SetRequestData(data, length);
  // The exchange holds the callback; the channel releases the exchange after it ran.
  callback.reset();
  request_channel_->Enqueue(request);
  return future.get();
}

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

void OutputControlManager::Disable() {
  VELK_LOG_V(kTag, "UpdateOutputControlSetting set disable.");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = false;
    step_control_ = false;
  }
  DaemonServices::Get().DisableFuncMode(FunctionMode::kOc);
}

void OutputControlManager::UpdateOutputControlSetting() {
  VELK_LOG_V(kTag, "UpdateOutputControlSetting");
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  {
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
  equipment_capacity_ = 0.0;
  rated_output_total_ = 0.0;
  panel_total_ = 0.0;
  for (const auto& pcs : deviceList->pcs_list_->entries_) {
    if (!pcs || !pcs->pcs_general_) continue;
    const auto& general_block = *pcs->pcs_general_;
    if (general_block.rated_output_.empty() || general_block.solar_battery_power_.empty()) continue;
    const double rated = std::atof(general_block.rated_output_.c_str());
    const double solar = std::atof(general_block.solar_battery_power_.c_str());
    rated_output_total_ += rated;
    panel_total_ += solar;
    equipment_capacity_ += std::min(rated, solar);
    VELK_LOG_V(kTag,
               Poco::format("OCtl rated_output:%f solar_battery_power:%f equipment_capacity:%f",
                            rated, solar, equipment_capacity_));
  }
  VELK_LOG_V(kTag, Poco::format("pcs:%f, panel:%f", rated_output_total_, panel_total_));
  VELK_LOG_V(kTag, Poco::format("equipment_capacity_[%f]", equipment_capacity_));
  // Step control sends the plant rate scaled by how much of the rated output is certified.
  capacity_conversion_ =
      rated_output_total_ > 0.0
          ? std::round(facility_certified_capacity_ / rated_output_total_ * 10.0) / 10.0
          : 0.0;
  VELK_LOG_V(kTag, Poco::format("cap_conv:%f = cap:%f / ratedOutput:%f", capacity_conversion_,
                                facility_certified_capacity_, rated_output_total_));
  if (electricity_sales_type_ != "0") step_control_ = false;
  VELK_LOG_V(kTag, "is_step_control[" + Bool(step_control_) + "]");
  enabled_ = !plant_id_.empty();
  if (!enabled_) {
    lock.unlock();
    Disable();
    return;
  }
  LoggerLog::I(kTag, "OutputControl START");
}

}  // namespace velk
