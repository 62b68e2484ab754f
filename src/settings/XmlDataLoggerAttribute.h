#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// The attributes of the `logger` root element of SystemSetting.xml: the logger's identity on
// the server and the installed versions.
class XmlDataLoggerAttribute {
 public:
  static constexpr size_t kMaxPlantNameBytes = 256;

  virtual ~XmlDataLoggerAttribute() = default;

  // Null when the element is not named "logger".
  static std::unique_ptr<const XmlDataLoggerAttribute> Parse(const XmlNode& node);

  // True when the logger is registered on the server: both ids are set.
  bool HasLoggerIdAndPlantId() const { return !logger_id_.empty() && !plant_id_.empty(); }

  std::string timestamp_;
  std::string serial_;
  std::string version_;
  std::string appversion_;
  std::string logger_id_;
  std::string plant_id_;
  std::string plant_name_;
};

}  // namespace velk
