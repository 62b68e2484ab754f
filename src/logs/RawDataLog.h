#pragma once

#include <atomic>
#include <string>

#include "logs/SpecialLog.h"

namespace velk {

// RawData.log: the raw frames exchanged with the devices, switched on per direction by
// EnableRawDataLog (bit 0 replies, bit 1 requests).
class RawDataLog : public SpecialLog<RawDataLog> {
 public:
  static void Init();
  // One line "[label] [IN] [hex]" for a reply received, when replies are logged.
  static void In(const std::string& label, const unsigned char* data, int length);
  // One line "[label] [OUT] [hex]" for a request sent, when requests are logged.
  static void Out(const std::string& label, const unsigned char* data, int length);

 private:
  static void Write(const char* direction, const std::string& label, const unsigned char* data,
                    int length);

  static std::atomic<bool> raw_in_enabled_;
  static std::atomic<bool> raw_out_enabled_;
};

}  // namespace velk
