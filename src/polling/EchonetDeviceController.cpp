/*
 * Turns one poll of an ECHONET Lite device into summary values, log rows and error states. The
 * constructor loads the device definition first, because it decides which EPCs are read, which
 * value ids they get, which are logged and which error bits count. CountRequest opens a cycle and
 * Exec does the read; after an answer, further Exec calls return at once until CountRequest is
 * called again. A reply passes through SetSummDat, SelectLogItems, WriteDeviceLog and ChkErr,
 * which work with the timestamp taken just before the read. The universal meter has no definition
 * and is read through one fixed EPC instead.
 */
#include "polling/EchonetDeviceController.h"

#include <algorithm>
#include <cstdio>

#include "core/ByteDataHolder.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "echonet/EchonetVariableUtility.h"
#include "polling/CommunicationErrorRate.h"
#include "server/SummaryDevice.h"
#include "settings/VaildTimeManager.h"
#include "storage/EchonetDeviceLogData.h"
#include "storage/EchonetDeviceLogDatabase.h"

namespace velk {

namespace {

const char kBranchNo[] = "01";
const char kUniversalMeterModel[] = "AIPCS";
const char kUniversalMeterType[] = "UniversalMeter";

std::string Format(const char* format, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string FormatDouble(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%f", value);
  return text;
}

bool Contains(const std::vector<uint16_t>& epcs, uint16_t epc) {
  return std::find(epcs.begin(), epcs.end(), epc) != epcs.end();
}

}  // namespace

// The order in the body matters: the timing lists are built from the loaded definition, and
// GetDeviceKey needs logging_info_, which the initializer list has set by then. error_rate_ must
// exist before Exec, CountRequest or HasReplied runs, since they use it without a null check.
EchonetDeviceController::EchonetDeviceController(
    std::shared_ptr<EchonetLoggingInfoDevice> loggingInfo,
    std::shared_ptr<EchonetLite::EchonetDeviceInfo> deviceInfo, std::shared_ptr<EchonetLite> access)
    : logging_info_(std::move(loggingInfo)),
      device_info_(std::move(deviceInfo)),
      access_(access ? std::move(access) : std::make_shared<EchonetLite>()),
      device_error_(std::make_unique<EchonetDeviceError>()) {
  LoadDeviceDefinition();
  BuildTimingLists();
  summary_device_ = std::make_shared<SummaryDevice>(GetDeviceKey());
  error_rate_ = std::make_unique<CommunicationErrorRate>();
  error_rate_->Reset();
}

// Defaulted here, where CommunicationErrorRate is complete: the header only forward-declares it,
// and unique_ptr needs the full type to delete it.
EchonetDeviceController::~EchonetDeviceController() = default;

// The universal meter gets a single fixed value and leaves device_ null. Otherwise the definition
// fills device_ and yields one measurement value per property. A name that is not plain leaves
// device_ null too, with a measurement device that has no values.
void EchonetDeviceController::LoadDeviceDefinition() {
  if (!logging_info_) return;
  if (logging_info_->model_ == kUniversalMeterModel) {
    measurement_device_ = CreateUniversalMeterMeasurementDevice();
    return;
  }
  // The name comes from the settings: only a plain name inside the directory is read.
  const std::string name = logging_info_->device_setting_file_ + ".xml";
  if (DeviceOperationFactory::IsPlainFileName(name)) {
    const auto root = EchonetDeviceOperationFactory::LoadDeviceXml(
        FileUtil::GetInstance()->GetDeviceXmlDir() + "/" + name);
    device_ = EchonetDeviceOperationFactory::CreateENDev(root, device_info_);
  }
  measurement_device_ = CreateMeasurementDevice();
}

void EchonetDeviceController::BuildTimingLists() {
  if (!device_ || !device_->properties_) return;
  for (const auto& property : *device_->properties_) {
    if (!property) continue;
    if (property->timing_ == "1") log_once_epcs_.push_back(property->epc_);
    if (property->timing_ == "2") log_always_epcs_.push_back(property->epc_);
  }
}

std::shared_ptr<MeasurementDevice> EchonetDeviceController::CreateMeasurementDevice() {
  auto measurement = std::make_shared<MeasurementDevice>(GetDeviceKey());
  if (!device_ || !device_->properties_) return measurement;
  for (const auto& property : *device_->properties_) {
    if (!property) continue;
    measurement->AddValue(std::make_shared<MeasurementValue>(
        measurement->GetName(), kBranchNo, property->measurement_id_, property->unit_));
  }
  return measurement;
}

std::shared_ptr<MeasurementDevice>
EchonetDeviceController::CreateUniversalMeterMeasurementDevice() {
  auto measurement = std::make_shared<MeasurementDevice>(GetDeviceKey());
  measurement->AddValue(std::make_shared<MeasurementValue>(measurement->GetName(), kBranchNo,
                                                           kUniversalMeterValueId, "W"));
  return measurement;
}

// An empty list makes Exec return before it touches the network, the cycle time or the error
// counters, so a device without a usable definition is not counted as a failed read.
std::vector<uint8_t> EchonetDeviceController::GetReadEpcs() const {
  std::vector<uint8_t> epcs;
  if (!logging_info_) return epcs;
  // The meter is recognised by its type_ here but by its model_ in LoadDeviceDefinition, so its
  // settings must carry both values.
  if (logging_info_->type_ == kUniversalMeterType) return {kUniversalMeterEpc};
  if (logging_info_->device_setting_file_.empty()) {
    VELK_LOG_D(kLogTag, "Exec : can not find device_setting_file");
    return epcs;
  }
  if (!device_) return epcs;
  if (!device_->properties_ || device_->properties_->empty()) {
    VELK_LOG_D(kLogTag, "Exec : can not get EN_prop_list_");
    return epcs;
  }
  for (const auto& property : *device_->properties_) {
    if (!property) continue;
    const uint8_t epc = static_cast<uint8_t>(property->epc_ & 0xFF);
    // The EPC was cut to its low byte before this check, so several definitions that share EPC
    // 0xF3 ask for it once, at the place of the first.
    if (std::find(epcs.begin(), epcs.end(), epc) == epcs.end()) epcs.push_back(epc);
  }
  return epcs;
}

void EchonetDeviceController::Exec() {
  if (HasReplied()) return;
  const std::vector<uint8_t> epcs = GetReadEpcs();
  if (epcs.empty()) return;
  {
    std::lock_guard<std::mutex> lock(cycle_mutex_);
    // A new object replaces the old one instead of changing it, so a thread that already copied
    // the pointer keeps a stable time. Setting it before the read gives a failed read a time for
    // its communication error as well.
    cycle_time_ = std::make_shared<TimeStamp>();
  }
  const PropertyList properties = access_->el_host_read_rt(device_info_, epcs);
  // Null means the read failed. Summary and log then get nothing, and ever_replied_ keeps its
  // earlier value.
  if (!properties) {
    VELK_LOG_D(kLogTag, "[" + GetDeviceKey() + "]" + "GetProp Err Dev : " +
                            std::to_string(device_info_ ? device_info_->eoj_ : 0u));
    error_rate_->CountError();
    device_error_->DetectCommunicationError(this);
    return;
  }
  error_rate_->CountSuccess();
  ever_replied_ = true;
  device_error_->RecoverCommunicationError(this);
  SetSummDat(properties);
  WriteDeviceLog(SelectLogItems(properties));
  // Error bits are followed only when the reply contains EPC 0xF3; without it the device errors
  // are left untouched.
  if (const PropertyPtr errors = RcvErrPropInf(properties)) ChkErr(errors);
}

// error_rate_ also carries the replied flag that Exec tests, so without this call at the start of
// a cycle an answered device would stay unread.
void EchonetDeviceController::CountRequest() { error_rate_->CountRequest(); }

bool EchonetDeviceController::HasReplied() const { return error_rate_->IsAnswered(); }

void EchonetDeviceController::OutputErrorRateLog(const std::shared_ptr<TimeStamp>& /*time*/) {
  error_rate_->WriteLogAndReset(GetDeviceKey());
}

void EchonetDeviceController::SetSummDat(const PropertyList& properties) {
  if (!properties) {
    VELK_LOG_D(kLogTag, "SetSummDat : There is no argument content");
    return;
  }
  const std::shared_ptr<TimeStamp> time = CycleTime();
  for (const PropertyPtr& property : *properties) {
    if (!property) continue;
    if (logging_info_ && logging_info_->ignore_list_.count(property->epc_) != 0) continue;
    std::string valueId;
    if (property->epc_ == kUniversalMeterEpc) {
      valueId = kUniversalMeterValueId;
    } else if (device_) {
      valueId = RcvMmId(property->epc_, device_->properties_);
      if (valueId.empty()) continue;
    } else {
      // With no definition, no other EPC can be given a value id, so the walk ends.
      break;
    }
    double value = 0;
    // A property without bytes is still added, as 0.
    if (property->value_ && property->value_->size_ > 0) {
      value = ConvertValue(property->value_, property->type_);
    }
    VELK_LOG_D(kLogTag, "SetSummDat : PhId[" + GetDeviceKey() + "] branch_no[" + kBranchNo +
                            "] epc[" + Format("0x%02x", property->epc_) + "] mesuarement_id[" +
                            valueId + "][" + FormatDouble(value) + "][" +
                            std::to_string(property->scale_) + "][" + property->unit_ + "]");
    summary_device_->AddValue(time, kBranchNo, valueId, value, property->scale_, property->unit_,
                              measurement_device_, logging_info_ ? logging_info_->device_id_ : 0);
  }
}

// The first match with a non-empty id wins: an earlier definition of the same EPC without an id
// does not hide a later one that has it.
std::string EchonetDeviceController::RcvMmId(uint16_t epc, const DefinitionProperties& properties) {
  if (!properties) {
    VELK_LOG_D(kLogTag, "RcvMmId : There is no argument content");
    return "";
  }
  for (const auto& property : *properties) {
    if (property && property->epc_ == epc && !property->measurement_id_.empty()) {
      return property->measurement_id_;
    }
  }
  return "";
}

// The type text picks the conversion and is matched exactly: "Int16" or another unlisted name
// gives 0, just as missing bytes do, so a caller cannot tell these cases from a measured zero.
double EchonetDeviceController::ConvertValue(const std::shared_ptr<ByteDataHolder>& bytes,
                                             const std::string& type) {
  if (!bytes || bytes->size_ == 0) return 0;
  if (type == "int16") return EchonetVariableUtility::ConvertToShort(bytes);
  if (type == "int32") return EchonetVariableUtility::ConvertToLong(bytes);
  if (type == "char") return EchonetVariableUtility::ConvertTochar(bytes);
  if (type == "uint16") return EchonetVariableUtility::ConvertToUshort(bytes);
  if (type == "uint32") return EchonetVariableUtility::ConvertToUlong(bytes);
  return 0;
}

// Changes state: a call may use up entries of log_once_epcs_, so call it once per reply. If 0x80
// is defined once, with Timing 1, the first complete reply selects it and later ones do not.
EchonetDeviceController::PropertyList EchonetDeviceController::SelectLogItems(
    const PropertyList& properties) {
  auto selected = std::make_shared<std::vector<PropertyPtr>>();
  if (!properties) return selected;
  for (const PropertyPtr& property : *properties) {
    // A log row needs all these fields. Skipping before the lists are searched keeps a log-once
    // EPC waiting until its property arrives complete.
    if (!property || property->class_code_ == 0 || property->manufacturer_code_.empty() ||
        property->serial_.empty() || property->epc_ == 0) {
      continue;
    }
    if (Contains(log_always_epcs_, property->epc_)) selected->push_back(property);
    const auto once = std::find(log_once_epcs_.begin(), log_once_epcs_.end(), property->epc_);
    if (once != log_once_epcs_.end()) {
      selected->push_back(property);
      log_once_epcs_.erase(once);
    }
  }
  return selected;
}

void EchonetDeviceController::WriteDeviceLog(const PropertyList& selected) {
  if (!selected) return;
  const std::shared_ptr<TimeStamp> time = CycleTime();
  const std::string timeText = time ? time->ToCompactString() : TimeStamp().ToCompactString();
  for (const PropertyPtr& property : *selected) {
    if (!property) continue;
    EchonetDeviceLogData row;
    // Two digits are a minimum, not a limit: class code 2 becomes 0x02, while 0x279 stays 0x279.
    // The EPC below is not padded, so 5 would become 0x5.
    row.class_code_ = Format("0x%02x", property->class_code_);
    row.manufacture_code_ = "0x" + property->manufacturer_code_;
    row.serial_number_ = property->serial_;
    row.epc_ = Format("0x%x", property->epc_);
    row.value_ = "0x" + property->value_text_;
    row.time_ = timeText;
    if (!EchonetDeviceLogDatabase::GetInstance()->InsertDat(row)) {
      VELK_LOG_D(kLogTag, "ENDevLDB : Writing Fail To DB : ClassCode [" +
                              FormatDouble(property->class_code_) + "] ManufacturerCode [" +
                              property->manufacturer_code_ + "] SerialNumber [" +
                              property->serial_ + "]");
    }
  }
}

EchonetDeviceController::PropertyPtr EchonetDeviceController::RcvErrPropInf(
    const PropertyList& properties) {
  if (!properties) {
    VELK_LOG_D(kLogTag, "RcvErrPropInf : There is no argument content");
    return nullptr;
  }
  for (const PropertyPtr& property : *properties) {
    if (property && property->epc_ == kErrorInformationEpc) return property;
  }
  return nullptr;
}

// Missing or empty data returns before any recovery, so standing errors stay. A value of one byte
// has no bits to check but still reaches RecoverUndetectedErrors, with an empty list.
VariableList EchonetDeviceController::ChkErr(const PropertyPtr& errorProperty) {
  VariableList detected;
  if (!errorProperty) {
    VELK_LOG_D(kLogTag, "ChkErr : There is no argument content");
    return detected;
  }
  const std::shared_ptr<ByteDataHolder>& data = errorProperty->value_;
  if (!data || data->data_ == nullptr || data->size_ == 0) {
    VELK_LOG_D(kLogTag, "ChkErr : There is no error epc value");
    return detected;
  }
  const DefinitionProperties definitions = device_ ? device_->properties_ : nullptr;
  for (uint32_t i = 1; i < data->size_; ++i) {
    for (int j = 0; j < 8; ++j) {
      // Byte 0 is outside the bit map, and bits count from 1, lowest first: byte 1 holds bits 1 to
      // 8, byte 2 bits 9 to 16. If byte 1 is 0x05, bits 1 and 3 are set. In byte 2, j = 3 gives 1
      // * 8 + 3 + 1 = 12.
      const int bit = static_cast<int>(i - 1) * 8 + j + 1;
      const std::shared_ptr<Variableinformation> definition = RcvErrInf(bit, definitions);
      if (!definition) continue;
      if ((data->data_[i] >> j) & 1) {
        detected.push_back(definition);
        device_error_->DetectDeviceError(this, *definition);
      } else {
        device_error_->RecoverDeviceError(this, *definition);
      }
    }
  }
  // Runs last, because it is handed the full list of errors present in this reply.
  device_error_->RecoverUndetectedErrors(this, &detected);
  return detected;
}

// The first definition whose err_bit_ text equals the number wins; its EPC is not compared. A new
// object is built on each call, so compare results by content, not by pointer.
std::shared_ptr<Variableinformation> EchonetDeviceController::RcvErrInf(
    int bit, const DefinitionProperties& properties) {
  if (!properties) {
    VELK_LOG_D(kLogTag, "RcvErrInf : There is no argument content");
    return nullptr;
  }
  for (const auto& property : *properties) {
    if (!property || property->err_bit_.empty()) continue;
    if (StringUtil::ToInt(property->err_bit_) != bit) continue;
    auto definition = std::make_shared<Variableinformation>(property->name_, property->unit_,
                                                            property->scale_factor_,
                                                            property->measurement_id_, 0, "");
    PropertyTable table;
    table["ErrCode"] = property->err_code_;
    table["ErrLevel"] = property->err_level_;
    table["ErrBit"] = property->err_bit_;
    definition->SetProperties(table);
    return definition;
  }
  return nullptr;
}

std::string EchonetDeviceController::GetDeviceKey() {
  return logging_info_ ? logging_info_->device_key_ : std::string();
}

int EchonetDeviceController::GetErrorWaitingTime() {
  return logging_info_ ? logging_info_->error_waiting_time_ms_ : 0;
}

// Judged at the start of the cycle, not at the time of the call, so a slow read cannot move an
// error into or out of the valid time. Before the first read the current time is used.
bool EchonetDeviceController::IsErrorValidTime() {
  if (!logging_info_ || !logging_info_->error_time_enabled_) return true;
  const std::shared_ptr<TimeStamp> time = CycleTime();
  return VaildTimeManager::GetInstance()->IsMeasurementValidTime(time ? *time : TimeStamp());
}

TimeStamp EchonetDeviceController::GetCycleTime() {
  const std::shared_ptr<TimeStamp> time = CycleTime();
  return time ? *time : TimeStamp();
}

std::shared_ptr<TimeStamp> EchonetDeviceController::CycleTime() const {
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  return cycle_time_;
}

}  // namespace velk
