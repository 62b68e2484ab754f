#pragma once

#include <string>

namespace velk {

// The last value read from one property of one ECHONET Lite device.
struct EchonetDeviceLogData {
  std::string class_code_;
  std::string manufacture_code_;
  std::string serial_number_;
  std::string epc_;
  std::string value_;
  // Time of the reading, UTC "%Y%m%d%H%M%S".
  std::string time_;
};

}  // namespace velk
