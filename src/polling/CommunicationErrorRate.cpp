/*
 * Counts requests and replies under one mutex and turns them into two rates, one over replies and
 * one over requests. Counts add up until WriteLogAndReset has logged the rates and zeroed them.
 */
#include "polling/CommunicationErrorRate.h"

#include "logs/ErrorRateLog.h"

namespace velk {

uint32_t CommunicationErrorRate::GetRequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void CommunicationErrorRate::CountRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  answered_ = false;
  ++requests_;
}

void CommunicationErrorRate::CountSuccess() {
  std::lock_guard<std::mutex> lock(mutex_);
  answered_ = true;
  ++responses_;
  ++successes_;
}

void CommunicationErrorRate::CountError() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++responses_;
  ++errors_;
}

void CommunicationErrorRate::GetErrorRate(float* errorRate, float* systemErrorRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (errorRate != nullptr && responses_ != 0) {
    *errorRate = static_cast<float>(errors_) / static_cast<float>(responses_);
  }
  if (systemErrorRate != nullptr && requests_ != 0) {
    // A reset between a request and its reply can leave more successes than requests; the unsigned
    // difference would then wrap, so it is held at 0. With 10 requests and 8 successes the rate is
    // 0.2.
    const uint32_t missing = requests_ > successes_ ? requests_ - successes_ : 0;
    *systemErrorRate = static_cast<float>(missing) / static_cast<float>(requests_);
  }
}

void CommunicationErrorRate::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_ = 0;
  errors_ = 0;
  requests_ = 0;
  successes_ = 0;
}

void CommunicationErrorRate::WriteLogAndReset(const std::string& physicalId) {
  // GetErrorRate leaves a rate with divisor 0 unwritten, so the log then gets this 0.
  float errorRate = 0.0F;
  float systemErrorRate = 0.0F;
  GetErrorRate(&errorRate, &systemErrorRate);
  ErrorRateLog::Write(physicalId, errorRate, systemErrorRate);
  Reset();
}

}  // namespace velk
