#pragma once

#include <string>

#include "logs/SpecialLog.h"

namespace velk {

// ErrorRate.log: the communication error rates of each device, one line per computation.
class ErrorRateLog : public SpecialLog<ErrorRateLog> {
 public:
  static void Init();
  // "PhId:[id] ErrRate:[rate] SystemErrRate:[rate]", both rates with six decimals.
  static void Write(const std::string& physicalId, float errorRate, float systemErrorRate);
};

}  // namespace velk
