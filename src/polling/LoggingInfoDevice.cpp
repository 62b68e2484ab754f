/*
 * Fills the settings record of one polled device from one of two sources: a stored address entry,
 * or a command's texts plus the default line parameters of a definition. Create loads the
 * definition and attaches it to the record that CreateFromSettings builds; that method in turn
 * overlays the device list's values through ApplyDeviceInfo. The defaults route converts its texts
 * with the ToCode helpers instead. A null result means that there is no device to poll.
 */
#include "polling/LoggingInfoDevice.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "settings/XmlDataDeviceInfo.h"
#include "settings/XmlDataDeviceList.h"

namespace velk {

namespace {

const char* const kTag = "LgInfDev";

// Multiplies in 64 bits and clamps before narrowing, so 3000000 seconds becomes INT_MAX rather
// than a wrapped negative time.
int SecondsToMs(int64_t seconds) {
  return static_cast<int>(std::clamp<int64_t>(seconds * 1000, INT_MIN, INT_MAX));
}

}  // namespace

std::shared_ptr<LoggingInfoDevice> LoggingInfoDevice::Create(const XmlDataChannel& channel,
                                                             const XmlDataChannelAddress& address) {
  // CreateFromSettings makes the same two tests; making them here first avoids loading a
  // definition file for an entry that will be refused anyway.
  if (address.com_enabled_ == 0) return nullptr;
  if (address.no_ < kMinAddress || address.no_ > kMaxAddress) return nullptr;
  const std::string key = XmlDataDeviceList::MakeDeviceKey(channel.no_, address.no_);
  std::shared_ptr<DeviceOperation> definition =
      DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
          key, address.device_setting_file_, true);
  // Without a definition no record is built, so a device returned by this method has one attached.
  if (!definition) return nullptr;
  auto device = CreateFromSettings(channel, address);
  if (device) device->SetDeviceOperation(std::move(definition));
  return device;
}

std::shared_ptr<LoggingInfoDevice> LoggingInfoDevice::CreateFromDefaultParams(
    const std::string& channelText, const std::string& addressText,
    const std::string& modbusAddressText, std::shared_ptr<DeviceOperation> definition) {
  if (!definition) return nullptr;
  const int channel = StringUtil::ToInt(channelText);
  const int address = StringUtil::ToInt(addressText);
  auto device = std::make_shared<LoggingInfoDevice>();
  device->device_key_ = XmlDataDeviceList::MakeDeviceKey(channel, address);
  device->channel_number_ = channel;
  device->address_ = address;
  device->modbus_address_ = StringUtil::ToInt(modbusAddressText);
  // These two are not read from the definition's defaults, so fixed values stand in for them.
  device->error_waiting_time_ = kDefaultParamsErrorWaitingTimeMs;
  device->timeout_ = kDefaultParamsTimeoutMs;
  // A definition without defaults still yields a device; its line parameters then keep their zero
  // initialisers.
  if (const DefaultParams* params = definition->GetDefaultParams()) {
    device->data_bits_ = DataBitsToCode(params->data_bits);
    device->stop_bits_ = StopBitsToCode(params->stop_bits);
    device->parity_ = ParityToCode(params->parity);
    // The mask keeps the low byte, so a text of "269" is stored as 13. A text that converts to
    // 0..255 is unchanged.
    device->delimiter_type_ =
        static_cast<uint8_t>(StringUtil::ToInt(params->delimiter_type) & 0xFF);
    device->delimiter_bytes_ =
        static_cast<uint8_t>(StringUtil::ToInt(params->byte_after_delimiter) & 0xFF);
    device->com_interval_ = StringUtil::ToInt(params->com_interval);
    device->com_interval_unit_ = StringUtil::ToInt(params->com_interval_grain);
    device->emergency_stop_mode_ = EmergencyStopModeToCode(params->emergency_stop_mode);
  }
  // The definition is moved last because the block above still reads through it.
  device->device_operation_ = std::move(definition);
  return device;
}

std::shared_ptr<LoggingInfoDevice> LoggingInfoDevice::CreateFromSettings(
    const XmlDataChannel& channel, const XmlDataChannelAddress& address) {
  if (address.com_enabled_ == 0) return nullptr;
  // Every offset into the request block is derived from the address.
  if (address.no_ < kMinAddress || address.no_ > kMaxAddress) return nullptr;

  auto device = std::make_shared<LoggingInfoDevice>();
  // The key must be set before the device-list lookup further down, which searches by it.
  device->device_key_ = XmlDataDeviceList::MakeDeviceKey(channel.no_, address.no_);
  device->address_ = address.no_;
  device->modbus_address_ = address.modbus_address_;
  device->device_id_ = StringUtil::ToInt(address.device_id_);
  device->error_waiting_time_ = SecondsToMs(address.error_waiting_time_);
  device->device_name_ = address.device_name_;
  device->data_bits_ = static_cast<int16_t>(address.databit_);
  device->stop_bits_ = static_cast<int16_t>(address.stopbit_);
  device->parity_ = static_cast<int16_t>(address.parity_);
  device->channel_number_ = channel.no_;
  device->com_interval_ = static_cast<int>(address.com_interval_);
  device->com_interval_unit_ = address.com_interval_unit_;
  device->ip_host_number_ = address.ip_address_host_address_;
  device->unit_id_ = address.unit_id_;
  // SetUnitId changes only unit_id_, so this second copy keeps the configured value after a
  // controller has re-targeted the device.
  device->default_unit_id_ = address.unit_id_;
  device->subnet_address_ = channel.ip_address_subnet_address_;
  device->device_setting_file_ = address.device_setting_file_;

  if (address.type_ == "PCS") {
    device->self_consumption_pcs_ = address.self_consumption_control_enabled_ != 0;
    VELK_LOG_V(kTag, std::string("selfConsumptionControlEnabled") +
                         " pcs:" + (device->self_consumption_pcs_ ? "1" : "0"));
  } else {
    // The member starts as true, so a device of another type has to clear it explicitly.
    device->self_consumption_pcs_ = false;
    VELK_LOG_V(kTag, std::string("selfConsumptionControlEnabled") + " not pcs:" + "0");
  }
  device->com_enabled_ = true;

  // Without a device-list record the time-out and delimiter values stay 0, and the vt and ct
  // values stay at their initialisers of 110 and 5.
  auto info = SystemSettingXmlManager::GetInstance()->GetDeviceInfoByKey(device->device_key_);
  if (info) device->ApplyDeviceInfo(*info);

  // Only the two TCP codes set a port and an address: 255 selects port 502 and 254 selects 16001.
  // Subnet and host number are joined without a separator, so the subnet text has to bring its own
  // trailing dot. For a serial speed the port stays 0 and the address empty.
  if (channel.baud_rate_ == kTcpPort502BaudRate || channel.baud_rate_ == kTcpPort16001BaudRate) {
    device->tcp_port_ = channel.baud_rate_ == kTcpPort502BaudRate ? 502 : 16001;
    device->ip_address_ =
        channel.ip_address_subnet_address_ + std::to_string(address.ip_address_host_address_);
  }
  device->measurement_time_enabled_ = address.enable_measurement_time_ != 0;
  device->error_time_enabled_ = address.enable_error_time_ != 0;
  // The ids land in a set, so duplicates in the stored list collapse and IsIgnoredMeasurement is a
  // plain lookup.
  for (uint32_t id : address.ignore_measurement_list_) {
    device->ignore_measurements_.insert(static_cast<int>(id));
  }
  for (uint32_t id : address.apply_power_ratio_list_) {
    device->power_ratio_addresses_.insert(static_cast<int>(id));
  }
  VELK_LOG_V(kTag, "Load [" + device->device_key_ + "] [" + device->device_setting_file_ + "] [" +
                       device->device_name_ + "]");
  return device;
}

void LoggingInfoDevice::ApplyDeviceInfo(const XmlDataDeviceInfo& info) {
  // The block carries the time-out in 16 bits and each delimiter value in 8.
  timeout_ = static_cast<int16_t>(info.timeout_);
  delimiter_type_ = static_cast<uint8_t>(info.delimiter_type_ & 0xFF);
  delimiter_bytes_ = static_cast<uint8_t>(info.delimiter_bytes_ & 0xFF);
  // The device list has no element for the emergency-stop mode; its record keeps it in the
  // spare integer.
  emergency_stop_mode_ = info.spare_int_;
  vt1_ = info.device_vt1_;
  vt2_ = info.device_vt2_;
  ct1_ = info.device_ct1_;
  ct2_ = info.device_ct2_;
}

// The code is the bit count less 5: "8" gives 3 and "7" gives 2. A text that does not convert, or
// "0", gives 0, the same code as "5".
int16_t LoggingInfoDevice::DataBitsToCode(const std::string& text) {
  int32_t error = 0;
  const int32_t bits = StringUtil::ToInt(text, &error);
  if (error != 0 || bits == 0) return 0;
  return static_cast<int16_t>(bits - 5);
}

// The texts are compared exactly, so "1", an empty text and "2.0" all give 0.
int16_t LoggingInfoDevice::StopBitsToCode(const std::string& text) {
  if (text == "1.5") return 1;
  if (text == "2") return 2;
  return 0;
}

// The comparison is case-sensitive; any text other than these two, an empty one included, gives
// 255.
int16_t LoggingInfoDevice::ParityToCode(const std::string& text) {
  if (text == "Even") return 0;
  if (text == "Odd") return 1;
  return 255;
}

int LoggingInfoDevice::EmergencyStopModeToCode(const std::string& text) {
  if (text == "cpu") return 1;
  if (text == "contact") return 2;
  return 0;
}

}  // namespace velk
