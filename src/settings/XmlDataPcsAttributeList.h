#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"

namespace velk {

// One `pcs` entry of the device list: a power conditioner with its communication and rating
// block and the devices connected to it. Output control and self-consumption control read
// its ratings; the polling subsystem reads its connected devices.
class XmlDataPcsAttributeList {
 public:
  // The `pcsGeneral` block: how the PCS is reached and what it is rated for.
  class PcsGeneral {
   public:
    virtual ~PcsGeneral() = default;

    int32_t rs485_interface_ = 0;
    int32_t communication_address_ = 0;
    uint32_t timeout_ = 0;
    int32_t rs485_mode_ = 0;
    int32_t expression_no_ = 0;
    int32_t delimiter_type_ = 0;
    uint32_t delimiter_bytes_ = 0;
    std::string rated_output_;
    int32_t conversion_efficiency_ = 0;
    int32_t number_of_mppt_ic_ = 0;
    std::string solar_battery_power_;
  };

  // One device connected to the PCS (a child of `connectedDeviceList`).
  class ConnectedDevice {
   public:
    virtual ~ConnectedDevice() = default;

    std::string kind_;
    // True unless the attribute reads "1": the file has always been read this way round.
    bool enabled_ = true;
    std::string name_;
    std::string serial_;
    uint32_t device_number_ = 0;
  };

  using ConnectedDeviceVector = std::vector<std::shared_ptr<const ConnectedDevice>>;

  static constexpr size_t kMaxConnectedDevices = 30;

  virtual ~XmlDataPcsAttributeList() = default;

  // Null when the element is not named "pcs".
  static std::unique_ptr<const XmlDataPcsAttributeList> Parse(const XmlNode& node);
  static std::unique_ptr<const PcsGeneral> ParsePcsGeneral(const XmlNode& node);
  static std::unique_ptr<const ConnectedDevice> ParseConnectedDevice(const XmlNode& node);

  std::string pcs_name_;
  std::string manufacturer_;
  std::string model_;
  std::string serial_;
  bool pcs_type_ = false;
  std::unique_ptr<const PcsGeneral> pcs_general_;
  // Null when the entry has no `connectedDeviceList`.
  std::unique_ptr<const ConnectedDeviceVector> connected_device_list_;
};

}  // namespace velk
