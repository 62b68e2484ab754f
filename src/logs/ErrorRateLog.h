#pragma once

#include <string>

namespace velk {

// ErrorRate.log: the communication error rates of each device, one line per computation.
class ErrorRateLog {
 public:
  static void Init();
  static void Close();
  static void Flush();
  // "PhId:[id] ErrRate:[rate] SystemErrRate:[rate]", both rates with six decimals.
  static void Write(const std::string& physicalId, float errorRate, float systemErrorRate);
};

}  // namespace velk
