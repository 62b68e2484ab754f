// Frames the device controller builds on demand (broadcast limits, FPGA-held stop frames, mode
// frames and raw request bytes for commands) and the questions other parts ask about the device.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/ByteDataHolder.h"
#include "core/CheckSum.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceInfo.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/OperationInfo.h"
#include "devicedef/Query.h"
#include "devicedef/Structures.h"
#include "devicedef/Variableinformation.h"
#include "devicedef/Variables.h"
#include "logs/RawDataLog.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485DeviceController.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataDeviceList.h"

namespace velk {

namespace {

// Tag of the verbose traces; the warnings and errors below go out under kLogTag.
const char kTag[] = "485DevCtl";
const char kModbusRtu[] = "ModbusRTU";
// Frame bytes of a request: the 16-bit length comes first.
constexpr uint32_t kLengthBytes = 2;

// The device type the definition gives: that of its device information, else its own.
const std::string& DefinitionType(const DeviceOperation& definition) {
  // Returns a reference into the definition, so nothing is copied; it must not be kept longer than
  // the definition lives.
  if (const DeviceInfo* info = definition.GetDeviceInfo()) return info->type;
  return definition.GetDeviceType();
}

// Tests pcs_general_ before reading it, so a caller may use entry.pcs_general_ without another
// check once this returned true.
bool HasPcsAddress(const XmlDataPcsAttributeList& entry, int channel, int address) {
  return entry.pcs_general_ && entry.pcs_general_->rs485_interface_ == channel &&
         entry.pcs_general_->communication_address_ == address;
}

}  // namespace

// ---- Frames into the request block ----

void RS485DeviceController::CopyIntoEntry(uint8_t* entry, uint8_t address,
                                          const ByteDataHolder& bytes) {
  // The limit counts the bytes without the address, so the entry needs room for one byte more. A
  // first byte of 0 is the sign for no frame, and the callers test it to learn whether the copy
  // took place.
  if (bytes.size_ > static_cast<uint32_t>(DeviceComProcessAccessData::kMaxRequestBytes)) {
    // The entry's old frame must never go out in place of this one.
    entry[0] = 0;
    LoggerLog::W(kLogTag,
                 name_ + " request too long for the entry. len:" + std::to_string(bytes.size_));
  } else {
    // For address 5 and a frame of 8 bytes, entry[0] is 5 and entry[1] to entry[8] hold the frame.
    entry[0] = address;
    std::memcpy(entry + 1, bytes.data_, bytes.size_);
  }
  // Runs in both cases, so a request that was too long for the entry appears in the raw log as
  // well.
  RawDataLog::Out(GetDeviceKey(), bytes.data_, static_cast<int>(bytes.size_));
}

std::shared_ptr<ByteDataHolder> RS485DeviceController::BuildModeRequest(
    const std::shared_ptr<OperationInfo>& operation, bool broadcast) {
  // operation is dereferenced without a test; the callers have to rule out null first.
  ApplyOperationNetworkTarget(*operation);
  // The controller itself is passed to BuildRequest, so this member marks the build as a
  // broadcast. It is lowered again right after, as GetOperationQueryData and GetModeQueryData
  // build through the same object for the single device.
  broadcast_address_ = broadcast;
  std::shared_ptr<ByteDataHolder> bytes = operation->BuildRequest(*this);
  broadcast_address_ = false;
  // An empty request becomes null, so the callers need just one test for a failed build.
  if (bytes && bytes->size_ == 0) bytes.reset();
  return bytes;
}

// The device must be open for access and count as a PCS before the definition is asked at all.
// Both refusals put 0 into entry[0], so a frame left from an earlier call is no longer marked as
// present.
bool RS485DeviceController::PutOStreamForBc(uint8_t* entry, int* operationId) {
  if (entry == nullptr) return false;
  if (!IsAccessAllowed()) {
    entry[0] = 0;
    return false;
  }
  if (!IsPCSDevice()) {
    entry[0] = 0;
    VELK_LOG_V(kTag, name_ + " Dev not PCS no PutOStreamForBc");
    return false;
  }
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfoByMode("limit on") : nullptr;
  if (!operation) return false;
  // Set before the frame is built, so the caller can receive an id even though the call then
  // returns false.
  if (operationId != nullptr) *operationId = operation->GetOperationId();
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  // Set ahead of the build: the current self-consumption rate, or 100 while that control is off.
  // Unlike in PutOStreamFpga, the value stays in place after the call.
  self_consumption_rate_ =
      selfConsumption->IsEnabled() ? selfConsumption->GetCurrentOutputRate() : 100.0F;
  const std::shared_ptr<ByteDataHolder> bytes = BuildModeRequest(operation, true);
  if (!bytes) {
    LoggerLog::W(kLogTag, name_ + " Could not limit on create query dat.");
    return false;
  }
  // The frame is meant for the whole port, so the entry gets the fixed address 1 and not the
  // device's own. It must not be 0, because the next line reads 0 as a failed copy.
  CopyIntoEntry(entry, 1, *bytes);
  return entry[0] != 0;
}

// Broadcast is the default form; a caller that wants the frame for this device alone uses
// PutOStreamForModeBroadcast with false.
bool RS485DeviceController::PutOStreamForMode(uint8_t* entry, const std::string& mode) {
  return PutOStreamForModeBroadcast(entry, mode, true);
}

// Looks up the operation, builds it and copies it into the entry. The last operation and the
// request flags change only after the copy succeeded, so a failed call leaves the state of the
// previous request untouched.
bool RS485DeviceController::PutOStreamForModeBroadcast(uint8_t* entry, const std::string& mode,
                                                       bool broadcast) {
  if (entry == nullptr) return false;
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfoByMode(mode) : nullptr;
  if (!operation) {
    VELK_LOG_D(kLogTag, name_ + " " + mode + " not support.");
    return false;
  }
  const std::shared_ptr<ByteDataHolder> bytes = BuildModeRequest(operation, broadcast);
  if (!bytes) {
    LoggerLog::W(kLogTag, name_ + " Could not " + mode + " create query dat.");
    return false;
  }
  // The entry carries the device's own address for a broadcast as well; the broadcast flag affects
  // the bytes of the frame, not this byte.
  CopyIntoEntry(entry, static_cast<uint8_t>(GetAddress()), *bytes);
  // Catches a request that was too long. A device address of 0 ends here too, since 0 means no
  // frame.
  if (entry[0] == 0) return false;
  {
    // Other methods reset last_operation_ under the same mutex, so the assignment must hold it.
    std::lock_guard<std::mutex> lock(last_operation_mutex_);
    last_operation_ = operation;
  }
  std::string lower = mode;
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A 1 s measurement is analysed by the device state like a polling reply.
  if (lower != "1s_measure") out_of_cycle_request_ = true;
  // A frame of the device went out: its answer is judged.
  request_sent_ = true;
  return true;
}

// ---- Request bytes without an entry ----

std::shared_ptr<ByteDataHolder> RS485DeviceController::PutOStreamFpga() {
  // Builds the frame to be held by the board: "Limit On" while the UPR state is 1, "Stop" in any
  // other state. The result is null if the mode is not defined, the protocol does not fit or the
  // build fails.
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  std::string mode = "Stop";
  // Remembered because the "Limit On" build below replaces the rate for a moment.
  const float savedRate = self_consumption_rate_.load();
  const bool limitOn = selfConsumption->GetUprState() == 1;
  if (limitOn) mode = "Limit On";
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfoByMode(mode) : nullptr;
  if (!operation) {
    LoggerLog::W(kLogTag, name_ + " set_operation_info " + mode + " null");
    return nullptr;
  }
  // The board sends the held frame to every slave of the port by itself: only a Modbus RTU
  // frame can be turned into a broadcast by its address byte.
  if (definition->GetRS485Mode() != kModbusRtu) {
    LoggerLog::E(kLogTag, name_ + " PutOStreamFpga " + mode +
                              " not ModbusRTU:" + definition->GetRS485Mode());
    return nullptr;
  }
  // "Limit On" is built with rate 0, while a "Stop" frame is built with the rate as it stands.
  if (limitOn) self_consumption_rate_ = 0.0F;
  std::shared_ptr<ByteDataHolder> bytes = BuildModeRequest(operation, true);
  // Restored before the result is checked, so a failed build does not leave the rate at 0.
  self_consumption_rate_ = savedRate;
  // Two length bytes, one address byte and two check bytes are the least that the code below can
  // handle. With 5 bytes the body is 1 byte long; anything shorter would make the unsigned
  // subtraction wrap or leave nothing to check.
  if (!bytes || bytes->size_ < kLengthBytes + 3) {
    LoggerLog::W(kLogTag, name_ + " Could not " + mode + " create query dat.");
    std::lock_guard<std::mutex> lock(last_operation_mutex_);
    last_operation_.reset();
    return nullptr;
  }
  // The address is the first byte after the length. If it is already 0, the frame is used as built
  // and its check code stays valid.
  if (bytes->data_[kLengthBytes] != 0) {
    // The definition keeps the frame it built (and hands it out again): the broadcast form is
    // a copy. The check code covers the address: it is computed again for address 0.
    const auto broadcastFrame = std::make_shared<ByteDataHolder>(bytes->size_);
    std::memcpy(broadcastFrame->data_, bytes->data_, bytes->size_);
    bytes = broadcastFrame;
    bytes->data_[kLengthBytes] = 0;
    // The check code covers the frame without the length and without itself. For a size of 10 the
    // body is 10 - 2 - 2 = 6 bytes, at index 2 to 7, and the new code goes to index 8 and 9.
    const uint32_t body = bytes->size_ - kLengthBytes - 2;
    // Modbus RTU sends the low byte of the CRC first, unlike its other 16-bit fields. The address
    // must already be 0 at this point, or the code would belong to the old frame.
    CheckSum::PutLowByteFirst(CheckSum::Crc16ModbusValue(bytes->data_ + kLengthBytes, body),
                              bytes->data_ + kLengthBytes + body);
  }
  VELK_LOG_D(kTag, name_ + " PutOStreamFpga [" + std::to_string(operation->GetOperationId()) +
                       "][" + HexUtil::BytesToHex(bytes->data_, bytes->size_, true) + "]");
  RawDataLog::Out(GetDeviceKey(), bytes->data_, static_cast<int>(bytes->size_));
  return bytes;
}

std::shared_ptr<ByteDataHolder> RS485DeviceController::GetOperationQueryData(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfo(operationId) : nullptr;
  if (!operation) {
    LoggerLog::W(kLogTag,
                 name_ + " set_operation_info op_id:" + std::to_string(operationId) + " null");
    return nullptr;
  }
  // Built directly and not through BuildModeRequest, so the network target and the broadcast flag
  // are left alone.
  std::shared_ptr<ByteDataHolder> bytes = operation->BuildRequest(*this);
  // A failed build also clears the last operation, whereas an unknown id returns earlier and keeps
  // it. On success the operation is not recorded there.
  if (!bytes || bytes->size_ == 0) {
    LoggerLog::W(kLogTag,
                 name_ + " Could not op_id:" + std::to_string(operationId) + " create query dat.");
    std::lock_guard<std::mutex> lock(last_operation_mutex_);
    last_operation_.reset();
    return nullptr;
  }
  RawDataLog::Out(GetDeviceKey(), bytes->data_, static_cast<int>(bytes->size_));
  return bytes;
}

// Hands out the bytes without writing them to the raw log and without touching the last operation,
// unlike GetOperationQueryData. An empty request is returned as null.
std::shared_ptr<ByteDataHolder> RS485DeviceController::GetModeQueryData(const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfoByMode(mode) : nullptr;
  if (!operation) {
    LoggerLog::W(kLogTag, name_ + " GetModeQueryData end. nullptr");
    return nullptr;
  }
  std::shared_ptr<ByteDataHolder> bytes = operation->BuildRequest(*this);
  if (bytes && bytes->size_ == 0) bytes.reset();
  return bytes;
}

// ---- Queries ----

bool RS485DeviceController::HasModeOperation(const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition != nullptr && definition->GetOperationInfoByMode(mode) != nullptr) return true;
  VELK_LOG_V(kTag, name_ + " not support OperationInfo:" + mode);
  return false;
}

bool RS485DeviceController::IsOperationQueryEnabled(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  const auto info = definition != nullptr ? definition->GetOperationInfo(operationId) : nullptr;
  // An address skip of 0 marks a query as switched off. An unknown id or an operation without a
  // query counts as switched off too.
  return info && info->GetQuery() != nullptr && info->GetQuery()->GetAddressSkip() != 0;
}

bool RS485DeviceController::IsSupportedSequence(const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  // Sequences are looked up apart from single operations, so a name known here need not be known
  // to HasModeOperation, and the other way round.
  return definition != nullptr && definition->HasOperationSequence(mode);
}

std::shared_ptr<const std::vector<int32_t>> RS485DeviceController::GetOperationSequence(
    const std::string& mode) {
  DeviceOperation* definition = GetDeviceOperation();
  return definition != nullptr ? definition->GetSequenceOperationIds(mode) : nullptr;
}

std::string RS485DeviceController::GetOperationName(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfo(operationId) : nullptr;
  // The name is the mode text of the operation; an unknown id gives an empty string.
  return operation ? operation->GetMode() : std::string();
}

int RS485DeviceController::GetOperationAddressSkip(int operationId) {
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfo(operationId) : nullptr;
  // 0 is returned for an unknown id as well as for a real skip of 0. IsOperationQueryEnabled
  // treats both alike.
  if (!operation || operation->GetQuery() == nullptr) return 0;
  return operation->GetQuery()->GetAddressSkip();
}

// Reads the "Number" property of a variable as a decimal integer. Each failure gives 0, which is
// also a possible value, so the log is the only place where the two can be told apart.
int RS485DeviceController::GetVariableIntValue(const std::string& name) {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) {
    LoggerLog::E(kLogTag, name_ + " device_operation null. " + name);
    return 0;
  }
  Variables* variables = definition->GetVariables();
  if (variables == nullptr) {
    LoggerLog::E(kLogTag, name_ + " variables null. " + name);
    return 0;
  }
  const auto variable = variables->FindVariable(name);
  if (!variable) {
    LoggerLog::E(kLogTag, name_ + " variable info null. " + name);
    return 0;
  }
  const auto& properties = variable->GetProperties();
  const auto found = properties.find("Number");
  // A variable without "Number" is passed on as empty text, and the error code of the conversion
  // decides what happens to it.
  const std::string text = found == properties.end() ? std::string() : found->second;
  int32_t error = 0;
  const int32_t number = StringUtil::ToIntBase(text, &error, 10);
  if (error != 0) {
    LoggerLog::E(kLogTag, name_ + " conv err. num:" + text);
    return 0;
  }
  return number;
}

int RS485DeviceController::DecodeUnixTime(const uint8_t* data, int length, int baseAddress) {
  DeviceOperation* definition = GetDeviceOperation();
  Structures* structures = definition != nullptr ? definition->GetStructures() : nullptr;
  // 0 stands for a definition without structures, so no decoding took place.
  if (structures == nullptr) return 0;
  return static_cast<int>(structures->DecodeUnixTime(*this, data, length, baseAddress));
}

bool RS485DeviceController::GetLimitBatInfo(int* lower, int* upper, int* scaleFactor) {
  DeviceOperation* definition = GetDeviceOperation();
  const std::shared_ptr<OperationInfo> operation =
      definition != nullptr ? definition->GetOperationInfoByMode("limit on_Bat") : nullptr;
  // One test covers the operation, its query and the three output pointers, so the lines below use
  // them freely. A non-null operation also proves that definition is not null.
  if (!operation || operation->GetQuery() == nullptr || lower == nullptr || upper == nullptr ||
      scaleFactor == nullptr) {
    return false;
  }
  if (!operation->GetLimitBatRange(*this, lower, upper)) return false;
  *scaleFactor = 0;
  if (Variables* variables = definition->GetVariables()) {
    for (const auto& variable :
         variables->FindVariableByAddress(operation->GetQuery()->GetAddress())) {
      // The last variable at the address that is not null wins. With none the factor stays 0, and
      // the limits are still reported as found.
      if (variable) *scaleFactor = variable->GetScaleFactor();
    }
  }
  return true;
}

std::string RS485DeviceController::GetDeviceType() {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) {
    LoggerLog::E(kLogTag, name_ + " GetDeviceType device_operation null.");
    return std::string();
  }
  return DefinitionType(*definition);
}

std::string RS485DeviceController::GetOutputFluctuationSuppressionType() {
  DeviceOperation* definition = GetDeviceOperation();
  std::string type;
  if (definition == nullptr) {
    LoggerLog::E(kLogTag, name_ + " GetOutputFluctuationSuppressionType ofs type null.");
  } else {
    type = definition->GetOutputFluctuationSuppressionType();
  }
  VELK_LOG_V(kTag, name_ + " device_type:" + type);
  return type;
}

// Decides in two steps. While self-consumption control is off, the type "PCS" is enough; while it
// is on, the device must also have no sub devices and be marked as a self-consumption PCS in its
// logging info.
bool RS485DeviceController::IsPCSDevice() {
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr) {
    LoggerLog::E(kLogTag, name_ + " IsPCSDevice device_operation null return false");
    return false;
  }
  // Asked for every poll: the type is compared where the definition holds it.
  if (!StringUtil::IsText(DefinitionType(*definition), "PCS")) return false;
  if (!SelfConsumptionControl::GetInstance()->IsEnabled()) return true;
  const std::vector<SubDeviceInfo>* subDevices = definition->GetSubDeviceInfoList();
  // A PCS with one sub device therefore gives true while the control is off and false while it is
  // on. No logging info gives false here.
  return (subDevices == nullptr || subDevices->empty()) && logging_info_ &&
         logging_info_->IsSelfConsumptionPcs();
}

// Stricter than IsPCSDevice in one way and looser in another: sub devices rule a PCS out at all
// times, but the self-consumption settings play no part.
bool RS485DeviceController::IsControlPcsTarget() {
  DeviceOperation* definition = GetDeviceOperation();
  bool result = false;
  if (definition != nullptr && DefinitionType(*definition) == "PCS") {
    const std::vector<SubDeviceInfo>* subDevices = definition->GetSubDeviceInfoList();
    result = subDevices == nullptr || subDevices->empty();
  }
  VELK_LOG_V(kTag, name_ + " IsControlPcsTarget " + std::to_string(result));
  return result;
}

bool RS485DeviceController::HasRatedOutputSetting() {
  bool result = false;
  const std::shared_ptr<const XmlDataDeviceList> list =
      SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (list && list->pcs_list_) {
    for (const auto& entry : list->pcs_list_->entries_) {
      // Entries of other devices are passed over; the channel and the address together identify
      // this one.
      if (!entry || !HasPcsAddress(*entry, channel_number_, GetAddress())) continue;
      result = !entry->pcs_general_->rated_output_.empty();
      // The first entry with the right channel and address decides, even if its rated output is
      // empty.
      break;
    }
  }
  VELK_LOG_V(kTag, name_ + " HasRatedOutputSetting " + std::to_string(result));
  return result;
}

namespace {

void LogTarget(RS485DeviceController* controller, const char* name, bool result,
               const std::string& mode) {
  VELK_LOG_V(kTag, [&] {
    char text[160];
    // snprintf cuts the text at 159 characters plus the terminator, so a long mode is shortened in
    // the log and cannot overrun the buffer.
    std::snprintf(text, sizeof text, "%s:%d mode:%s", name, result ? 1 : 0, mode.c_str());
    return controller->GetName() + " " + text;
  }());
}

}  // namespace

// mode is optional and is written only when the answer is true. On false the log shows whatever
// text the caller had put in.
bool RS485DeviceController::IsOControlPcsTarget(std::string* mode) {
  bool result = false;
  // Four conditions must hold: a definition, a PCS without sub devices, a rated output in the
  // settings and the sequence "O-control". The tests stop at the first one that fails.
  if (GetDeviceOperation() != nullptr && IsControlPcsTarget() && HasRatedOutputSetting() &&
      IsSupportedSequence("O-control")) {
    result = true;
    if (mode != nullptr) *mode = "O-control";
  }
  LogTarget(this, "IsOControlPcsTarget", result, mode != nullptr ? *mode : std::string());
  return result;
}

bool RS485DeviceController::IsStopControlPcsTarget(std::string* mode) {
  bool result = false;
  DeviceOperation* definition = GetDeviceOperation();
  if (definition != nullptr && IsControlPcsTarget()) {
    // The order is the preference: a definition with both "Stop_cmd" and "Stop" yields "Stop_cmd".
    // The mode found is handed back, so the caller knows which one to send.
    for (const char* candidate : {"Stop_cmd", "Stop"}) {
      if (definition->GetOperationInfoByMode(candidate) != nullptr) {
        result = true;
        if (mode != nullptr) *mode = candidate;
        break;
      }
    }
  }
  LogTarget(this, "IsStopControlPcsTarget", result, mode != nullptr ? *mode : std::string());
  return result;
}

bool RS485DeviceController::IsReStartControlPcsTarget(std::string* mode) {
  bool result = false;
  DeviceOperation* definition = GetDeviceOperation();
  if (definition != nullptr && IsControlPcsTarget()) {
    // A sequence takes precedence over single operations. "Restart_cmd" and then "Restart" are
    // tried only if "ResetAndRestart" is not defined, and the caller must be ready to get either a
    // sequence name or a mode name.
    if (definition->HasOperationSequence("ResetAndRestart")) {
      result = true;
      if (mode != nullptr) *mode = "ResetAndRestart";
    } else {
      for (const char* candidate : {"Restart_cmd", "Restart"}) {
        if (definition->GetOperationInfoByMode(candidate) != nullptr) {
          result = true;
          if (mode != nullptr) *mode = candidate;
          break;
        }
      }
    }
  }
  LogTarget(this, "IsReStartControlPcsTarget", result, mode != nullptr ? *mode : std::string());
  return result;
}

// Searches the sub devices by device id first and then the PCS list by channel and address. The
// first connected device of the wanted kind ends the search; no device list gives false.
bool RS485DeviceController::DetectConnectedDevices(const std::string& kind) {
  const std::shared_ptr<const XmlDataDeviceList> list =
      SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (!list) return false;
  const std::string deviceId = std::to_string(GetDeviceId());
  if (list->subdevice_list_) {
    for (const auto& entry : list->subdevice_list_->entries_) {
      if (!entry || entry->device_id_ != deviceId || !entry->connected_device_) continue;
      if (entry->connected_device_->kind_ == kind) {
        VELK_LOG_V(kTag, name_ + " kind:" + kind + " detect DeviceList/SubDevice/ConnectedDevice");
        return true;
      }
    }
  }
  if (list->pcs_list_) {
    for (const auto& entry : list->pcs_list_->entries_) {
      // The list of connected devices is optional in an entry, so it is tested before the loop
      // below dereferences it.
      if (!entry || !entry->connected_device_list_ ||
          !HasPcsAddress(*entry, channel_number_, GetAddress())) {
        continue;
      }
      for (const auto& connected : *entry->connected_device_list_) {
        if (connected && connected->kind_ == kind) {
          VELK_LOG_V(kTag, name_ + " kind:" + kind + " detect DeviceList/PCSList/ConnectedDevice");
          return true;
        }
      }
    }
  }
  return false;
}

std::string RS485DeviceController::GetConnectedDeviceName(const std::string& deviceNumber) {
  int32_t error = 0;
  const int32_t number = StringUtil::ToInt(deviceNumber, &error);
  // Text that is not a number gives an empty name before the settings are read.
  if (error != 0) return std::string();
  const std::shared_ptr<const XmlDataDeviceList> list =
      SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (!list || !list->pcs_list_) return std::string();
  for (const auto& entry : list->pcs_list_->entries_) {
    if (!entry || !entry->connected_device_list_ ||
        !HasPcsAddress(*entry, channel_number_, GetAddress())) {
      continue;
    }
    for (const auto& connected : *entry->connected_device_list_) {
      // The numbers are compared as integers, not as text, so the way the caller writes the number
      // need not match the settings.
      if (connected && static_cast<int32_t>(connected->device_number_) == number) {
        return connected->name_;
      }
    }
    // Only the first entry at this address that has a device list is searched; later entries with
    // the same address are not consulted.
    break;
  }
  return std::string();
}

std::string RS485DeviceController::GetSubDeviceName(const std::string& deviceNumber) {
  int32_t error = 0;
  const int32_t number = StringUtil::ToInt(deviceNumber, &error);
  if (error != 0) return std::string();
  const std::shared_ptr<const XmlDataDeviceList> list =
      SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (!list || !list->subdevice_list_) return std::string();
  const std::string deviceId = std::to_string(GetDeviceId());
  for (const auto& entry : list->subdevice_list_->entries_) {
    // Unlike the PCS list, each entry here holds a single connected device, so the search goes on
    // through all entries with this device id until the number fits.
    if (!entry || entry->device_id_ != deviceId || !entry->connected_device_) continue;
    if (static_cast<int32_t>(entry->connected_device_->device_number_) == number) {
      return entry->connected_device_->name_;
    }
  }
  return std::string();
}

std::string RS485DeviceController::GetDeviceName() {
  return logging_info_ ? logging_info_->GetDeviceName() : std::string();
}

std::string RS485DeviceController::GetDeviceSettingFile() {
  return logging_info_ ? logging_info_->GetDeviceSettingFile() : std::string();
}

int RS485DeviceController::GetEmergencyStopMode() {
  // 0 stands for a controller without logging info.
  return logging_info_ ? logging_info_->GetEmergencyStopMode() : 0;
}

// ---- Requests carried out at the next reply ----

bool RS485DeviceController::RequestRestart() {
  // Only notes the wish; no frame is built here. A definition without "Restart" is refused at
  // once, and a request noted earlier stays as it is.
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr || definition->GetOperationInfoByMode("Restart") == nullptr) {
    return false;
  }
  restart_requested_ = true;
  return true;
}

bool RS485DeviceController::SetNeedsRestartAllPcs() {
  // This path needs a PCS and the operation "Reboot", and it sets a flag of its own. A device can
  // thus accept a restart through RequestRestart and still refuse this one.
  if (!IsPCSDevice()) {
    VELK_LOG_V(kTag, name_ + " Dev not PCS SetNeedsRestartAllPcs");
    return false;
  }
  DeviceOperation* definition = GetDeviceOperation();
  if (definition == nullptr || definition->GetOperationInfoByMode("Reboot") == nullptr) {
    return false;
  }
  reboot_requested_ = true;
  return true;
}

// The flag is raised only if the power outage sequence has a controller.
bool RS485DeviceController::RequestPowerOutage() {
  if (GetOperationController(kSequencePowerOutage) != nullptr) {
    power_outage_requested_ = true;
    VELK_LOG_V(kTag, name_ + " set request. PowerOutage");
  }
  // Returns the flag and not the outcome of this call, so the result is also true while an earlier
  // request is still pending.
  return power_outage_requested_.load();
}

// Works like RequestPowerOutage but with its own sequence and flag; raising one request does not
// withdraw the other.
bool RS485DeviceController::RequestPowerRestoration() {
  if (GetOperationController(kSequencePowerRestoration) != nullptr) {
    power_restoration_requested_ = true;
    VELK_LOG_V(kTag, name_ + " set request. PowerRestoration");
  }
  return power_restoration_requested_.load();
}

}  // namespace velk
