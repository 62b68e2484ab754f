#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velk {

class XmlNode;

// One model of a device definition: model text, version and device group.
struct DeviceModel {
  std::string model;
  std::string version;
  std::string dev_group;
};

// The default line parameters of a device model ("lggrdev:DefaultParams").
struct DefaultParams {
  std::string baud_rate;
  std::string data_bits;
  std::string stop_bits;
  std::string parity;
  std::string delimiter_type;
  std::string byte_after_delimiter;
  std::string com_time_out_err_code;
  std::string com_interval_grain;
  std::string com_interval;
  std::string emergency_stop_mode;
};

// A sub device a definition knows ("lggrdev:SubDeviceInfo").
struct SubDeviceInfo {
  std::string device_no;
  std::string device_type;
};

// Identity and line defaults of a device model ("lggrdev:DeviceInfo").
class DeviceInfo {
 public:
  DeviceInfo() = default;
  virtual ~DeviceInfo() = default;

  static std::shared_ptr<DeviceInfo> FromXml(const XmlNode& element);

  std::string type;
  std::string sub_type;
  std::string manufacturer;
  std::string rs485_mode;
  std::string output_fluctuation_suppression_type;
  std::string expression_no;
  std::vector<DeviceModel> models;
  std::shared_ptr<DefaultParams> default_params;
  std::vector<SubDeviceInfo> sub_devices;
};

}  // namespace velk
