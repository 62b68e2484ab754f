#pragma once

#include <cstdint>
#include <string>

namespace velk {

// Reads the flag bits of the communication-error code that the communication daemon reports
// for a device exchange.
class DeviceConnectionUtility {
 public:
  virtual ~DeviceConnectionUtility() = default;

  static bool IsTimeOut(uint32_t code);
  static bool IsParityError(uint32_t code);
  static bool IsFramingError(uint32_t code);
  // The name of the single error bit set (the two lowest bits ignored); "Unknown" otherwise.
  static std::string GetErrorName(uint32_t code);
};

}  // namespace velk
