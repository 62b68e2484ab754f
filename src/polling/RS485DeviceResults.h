#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velk {

class DeviceInfo;

// The serial number a one-shot serial read delivered; code 0 when it was read.
class RS485DeviceSerialResult {
 public:
  RS485DeviceSerialResult() = default;
  RS485DeviceSerialResult(std::string serialNumber, int resultCode)
      : serial_number_(std::move(serialNumber)), result_code_(resultCode) {}
  virtual ~RS485DeviceSerialResult() = default;
  const std::string& GetSerialNumber() const { return serial_number_; }
  int GetResultCode() const { return result_code_; }

 private:
  std::string serial_number_;
  int result_code_ = 0;
};

// Whether one device of a connection check answered (1) or failed to (0).
class RS485DeviceConnectionResult {
 public:
  RS485DeviceConnectionResult(int channelNumber, int address, int connected)
      : channel_number_(channelNumber), address_(address), connected_(connected) {}
  virtual ~RS485DeviceConnectionResult() = default;
  int GetChannelNumber() const { return channel_number_; }
  int GetAddress() const { return address_; }
  int GetConnected() const { return connected_; }

 private:
  int channel_number_;
  int address_;
  int connected_;
};

// What a scan of one address found: the identity of the device definition that answered.
class RS485DeviceScanInfo {
 public:
  // Texts of `info` when given; a scan that found nothing passes none and a non-zero code.
  RS485DeviceScanInfo(const DeviceInfo* info, int resultCode);
  virtual ~RS485DeviceScanInfo() = default;

  void SetFromDeviceInfo(const DeviceInfo* info);
  // "FAILURE" and the code for a failed scan; "SUCCESS" and the six texts for an identified
  // device; "FAILURE", "5" (replacing what the list held) when the identity is incomplete.
  void ToStringList(std::vector<std::string>* list) const;

  int GetResultCode() const { return result_code_; }
  const std::string& GetManufacturer() const { return manufacturer_; }
  const std::string& GetModel() const { return model_; }
  const std::string& GetModelVersion() const { return model_version_; }
  const std::string& GetSerialNumber() const { return serial_number_; }
  const std::string& GetDeviceType() const { return device_type_; }
  const std::string& GetSubType() const { return sub_type_; }
  void SetSerialNumber(const std::string& serial) { serial_number_ = serial; }
  void SetIdentity(const std::string& manufacturer, const std::string& model,
                   const std::string& version, const std::string& type, const std::string& subType);

 private:
  void AppendSuccessList(std::vector<std::string>* list) const;

  int result_code_;
  std::string manufacturer_;
  std::string model_;
  std::string model_version_;
  std::string serial_number_;
  std::string device_type_;
  std::string sub_type_;
};

}  // namespace velk
