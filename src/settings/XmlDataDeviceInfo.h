#pragma once

#include <cstdint>

namespace velk {

// The communication settings of one device as the polling subsystem takes them over: reply
// time-out, frame delimiter and the meter transformers. Derived from the device list and
// found under the device key.
class XmlDataDeviceInfo {
 public:
  static constexpr int32_t kDefaultVt = 110;
  static constexpr int32_t kDefaultCt = 5;

  int32_t timeout_ = 0;
  int16_t delimiter_type_ = 0;
  int16_t delimiter_bytes_ = 0;
  float spare_real1_ = 0.0f;
  float spare_real2_ = 0.0f;
  int32_t device_vt1_ = kDefaultVt;
  int32_t device_vt2_ = kDefaultVt;
  int32_t device_ct1_ = kDefaultCt;
  int32_t device_ct2_ = kDefaultCt;
  int32_t spare_int_ = 0;
};

}  // namespace velk
