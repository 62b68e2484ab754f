#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "echonet/EchonetLite.h"

namespace Poco::XML {
class Element;
}

namespace velk {

class XmlNode;

// The ECHONET device-definition files (root lggrdev:EchonetLiteDevices) of the DeviceXML
// directory: reads one into the device model a device controller polls, hands a file's tree to
// the definition commands and writes a received one. No state; every call stands alone.
class EchonetDeviceOperationFactory {
 public:
  // One ECHONET device model of a definition file.
  class EchonetDevice {
   public:
    // One property (EPC) the logger reads from the device.
    class EchonetProperty {
     public:
      virtual ~EchonetProperty() = default;
      std::string name_;
      std::string type_;
      uint16_t epc_ = 0;
      std::string timing_;
      uint16_t size_ = 0;
      std::string unit_;
      int16_t scale_factor_ = 0;
      std::string measurement_id_;
      std::string err_code_;
      std::string err_level_;
      std::string err_bit_;
    };
    using PropertyList = std::shared_ptr<std::vector<std::shared_ptr<EchonetProperty>>>;

    virtual ~EchonetDevice() = default;
    std::string type_;
    std::string model_;
    std::string version_;
    uint8_t class_group_code_ = 0;
    uint8_t class_code_ = 0;
    std::string error_type_;
    PropertyList properties_ = std::make_shared<std::vector<std::shared_ptr<EchonetProperty>>>();
  };

  static constexpr const char* kRootName = "lggrdev:EchonetLiteDevices";

  // The root of the file at `path` (a real path); null when it cannot be read or has another
  // root.
  static std::shared_ptr<XmlNode> LoadDeviceXml(const std::string& path);
  // The root of a file of the DeviceXML directory; null for a name that is no plain file name.
  static std::unique_ptr<XmlNode> GetDeviceXmlText(const std::string& fileName);
  // The device model of a loaded tree; `info` (may be null) serves the scale-factor lookup.
  static std::shared_ptr<EchonetDevice> CreateENDev(
      const std::shared_ptr<XmlNode>& root,
      const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& info);
  // The scale factor of the property `epc` from the unit entries of `container`, read from the
  // device; 0 when nothing matches.
  static int16_t ResolveScaleFactor(uint16_t epc, const XmlNode* container,
                                    const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& info);
  // Writes a received lggrdev:EchonetLiteDevices element under its FileName, straight from the
  // parsed element; a text the definition reader would refuse is not written.
  static bool WriteDeviceXml(const Poco::XML::Element* element);
  static bool IsValidNumber(const std::string& text);

 private:
  static std::unique_ptr<XmlNode> Load(const std::string& path);
  static std::shared_ptr<EchonetDevice::EchonetProperty> CreateProperty(
      const XmlNode& entry, const XmlNode& container,
      const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& info);
};

}  // namespace velk
