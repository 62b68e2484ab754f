/*
 * Builds the settings record of one ECHONET Lite device, either by copying an address entry of the
 * settings or, for a universal meter, mostly from fixed values. Both ways form the device key with
 * DeviceKey, so keys have the same shape. The returned record is a new object that the caller may
 * change without touching the settings.
 */
#include "echonet/EchonetLoggingInfoDevice.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"

namespace velk {

namespace {

std::string DeviceKey(int channel, int address) {
  char key[24];
  // Channel 4 and address 7 give "0407". Numbers above 99 make the key longer, and the buffer
  // holds even two full-length negative ints.
  std::snprintf(key, sizeof(key), "%02d%02d", channel, address);
  return key;
}

}  // namespace

std::shared_ptr<EchonetLoggingInfoDevice> EchonetLoggingInfoDevice::CreateFromXmlDatAddr(
    const std::shared_ptr<const XmlDataChannel>& channel,
    const std::shared_ptr<const XmlDataChannelAddress>& address) {
  if (!channel || !address) {
    VELK_LOG_D(kLogTag, "CreateFromXmlDatAddr : There is no argument content");
    return nullptr;
  }
  auto info = std::make_shared<EchonetLoggingInfoDevice>();
  info->device_key_ = DeviceKey(channel->no_, address->no_);
  info->address_number_ = address->no_;
  // Without an id in the settings, device_id_ stays 0.
  if (!address->device_id_.empty()) info->device_id_ = StringUtil::ToInt(address->device_id_);
  info->device_name_ = address->device_name_;
  info->type_ = address->type_;
  info->manufacturer_ = address->manufacturer_;
  info->model_ = address->model_;
  info->device_setting_file_ = address->device_setting_file_;
  info->ignore_list_ = address->ignore_measurement_list_;
  info->identification_number_ = address->identification_number_;
  info->error_time_enabled_ = address->enable_error_time_ != 0;
  // Seconds of the settings file; a number past what milliseconds hold waits the longest.
  const int64_t waiting = int64_t{address->error_waiting_time_} * 1000;
  info->error_waiting_time_ms_ = static_cast<int>(std::clamp<int64_t>(
      waiting, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  info->unit_id_ = address->unit_id_;
  return info;
}

std::shared_ptr<EchonetLoggingInfoDevice> EchonetLoggingInfoDevice::CreateForUniversalMeter(
    const std::shared_ptr<const XmlDataChannelAddress>& address) {
  if (!address) return nullptr;
  auto info = std::make_shared<EchonetLoggingInfoDevice>();
  info->device_key_ = DeviceKey(kEchonetChannelNumber, address->no_);
  info->address_number_ = address->no_;
  // The address number serves as the device id too. unit_id_ and identification_number_ keep their
  // defaults.
  info->device_id_ = address->no_;
  info->device_name_ = "UniversalMeter" + std::to_string(address->no_);
  info->error_time_enabled_ = true;
  info->error_waiting_time_ms_ = 300000;
  info->type_ = "UniversalMeter";
  info->manufacturer_ = "0x000C2B";
  info->model_ = "AIPCS";
  info->device_setting_file_ = "PVMeter01.xml";
  info->ignore_list_ = address->ignore_measurement_list_;
  return info;
}

}  // namespace velk
