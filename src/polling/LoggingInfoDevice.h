#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace velk {

class DeviceOperation;
class XmlDataChannel;
class XmlDataChannelAddress;
class XmlDataDeviceInfo;

// The communication settings of one polled device, built once before its channel starts: its
// addresses, line parameters, time-outs, device definition and measurement options. Shared by
// the channel record and the device controller; only the IP address and the unit id change
// afterwards (a controller re-targets them for sub-devices).
class LoggingInfoDevice {
 public:
  static constexpr int kMinAddress = 1;
  static constexpr int kMaxAddress = 31;
  // Baud-rate codes of Modbus TCP channels and their TCP ports.
  static constexpr int kTcpPort502BaudRate = 255;
  static constexpr int kTcpPort16001BaudRate = 254;
  // Error waiting time of a device set up from its definition's defaults.
  static constexpr int kDefaultParamsErrorWaitingTimeMs = 1000000;
  static constexpr int16_t kDefaultParamsTimeoutMs = 500;

  LoggingInfoDevice() = default;
  virtual ~LoggingInfoDevice() = default;

  // The device of an address entry of SystemSetting.xml with its device definition loaded from
  // `deviceSettingFile`. Empty when the device is not polled (`comEnabled` 0), its address lies
  // outside 1..31 or its definition does not load.
  static std::shared_ptr<LoggingInfoDevice> Create(const XmlDataChannel& channel,
                                                   const XmlDataChannelAddress& address);
  // The device of a one-device job: the address texts of a command and the default line
  // parameters of a definition. Empty without a definition.
  static std::shared_ptr<LoggingInfoDevice> CreateFromDefaultParams(
      const std::string& channelText, const std::string& addressText,
      const std::string& modbusAddressText, std::shared_ptr<DeviceOperation> definition);
  // The settings side of a device of an address entry of SystemSetting.xml: every field but
  // the definition, with the communication settings of the device list looked up by the device
  // key. Empty when the device is not polled (`comEnabled` 0) or its address lies outside 1..31.
  static std::shared_ptr<LoggingInfoDevice> CreateFromSettings(
      const XmlDataChannel& channel, const XmlDataChannelAddress& address);
  void SetDeviceOperation(std::shared_ptr<DeviceOperation> definition) {
    device_operation_ = std::move(definition);
  }
  // Takes over the per-device communication settings of the device list.
  void ApplyDeviceInfo(const XmlDataDeviceInfo& info);

  // Codes of the definition-default texts.
  static int16_t DataBitsToCode(const std::string& text);
  static int16_t StopBitsToCode(const std::string& text);
  static int16_t ParityToCode(const std::string& text);
  static int EmergencyStopModeToCode(const std::string& text);

  bool IsIgnoredMeasurement(int id) const { return ignore_measurements_.count(id) != 0; }
  bool IsPowerRatioApplied(int id) const { return power_ratio_addresses_.count(id) != 0; }

  int GetAddress() const { return address_; }
  int GetModbusAddress() const { return modbus_address_; }
  int GetDeviceId() const { return device_id_; }
  int GetErrorWaitingTime() const { return error_waiting_time_; }
  const std::string& GetDeviceName() const { return device_name_; }
  const std::string& GetDeviceKey() const { return device_key_; }
  int16_t GetDataBits() const { return data_bits_; }
  int16_t GetStopBits() const { return stop_bits_; }
  int16_t GetParity() const { return parity_; }
  int16_t GetTimeout() const { return timeout_; }
  uint8_t GetDelimiterType() const { return delimiter_type_; }
  uint8_t GetDelimiterBytes() const { return delimiter_bytes_; }
  int GetChannelNumber() const { return channel_number_; }
  int GetComInterval() const { return com_interval_; }
  int GetComIntervalUnit() const { return com_interval_unit_; }
  int GetEmergencyStopMode() const { return emergency_stop_mode_; }
  const std::string& GetIpAddress() const { return ip_address_; }
  int GetIpHostNumber() const { return ip_host_number_; }
  int GetTcpPort() const { return tcp_port_; }
  int GetUnitId() const { return unit_id_; }
  int GetDefaultUnitId() const { return default_unit_id_; }
  const std::string& GetSubnetAddress() const { return subnet_address_; }
  const std::string& GetDeviceSettingFile() const { return device_setting_file_; }
  int GetVt1() const { return vt1_; }
  int GetVt2() const { return vt2_; }
  int GetCt1() const { return ct1_; }
  int GetCt2() const { return ct2_; }
  bool IsSelfConsumptionPcs() const { return self_consumption_pcs_; }
  bool IsComEnabled() const { return com_enabled_; }
  const std::shared_ptr<DeviceOperation>& GetDeviceOperation() const { return device_operation_; }
  const std::set<int>& GetIgnoreMeasurements() const { return ignore_measurements_; }
  const std::set<int>& GetPowerRatioAddresses() const { return power_ratio_addresses_; }
  bool IsMeasurementTimeEnabled() const { return measurement_time_enabled_; }
  bool IsErrorTimeEnabled() const { return error_time_enabled_; }

  // The two fields a device controller re-targets for sub-devices.
  void SetIpAddress(const std::string& ip) { ip_address_ = ip; }
  void SetUnitId(int unitId) { unit_id_ = unitId; }

  int address_ = 0;
  int modbus_address_ = 0;
  int device_id_ = 0;
  int error_waiting_time_ = 0;
  std::string device_name_;
  std::string device_key_;
  int16_t data_bits_ = 0;
  int16_t stop_bits_ = 0;
  int16_t parity_ = 0;
  int16_t timeout_ = 0;
  uint8_t delimiter_type_ = 0;
  uint8_t delimiter_bytes_ = 0;
  int channel_number_ = 0;
  int com_interval_ = 0;
  int com_interval_unit_ = 0;
  int emergency_stop_mode_ = 0;
  std::string ip_address_;
  int ip_host_number_ = 0;
  int tcp_port_ = 0;
  int unit_id_ = 0;
  int default_unit_id_ = 0;
  std::string subnet_address_;
  std::string device_setting_file_;
  int vt1_ = 110;
  int vt2_ = 110;
  int ct1_ = 5;
  int ct2_ = 5;
  bool self_consumption_pcs_ = true;
  bool com_enabled_ = false;
  std::shared_ptr<DeviceOperation> device_operation_;
  std::set<int> ignore_measurements_;
  std::set<int> power_ratio_addresses_;
  bool measurement_time_enabled_ = false;
  bool error_time_enabled_ = false;
};

}  // namespace velk
