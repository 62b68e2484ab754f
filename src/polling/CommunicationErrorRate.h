#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace velk {

// The request, reply, success and error counters of one device for the error-rate log. The
// channel counts while the channel controller writes the log, hence the mutex.
class CommunicationErrorRate {
 public:
  CommunicationErrorRate() = default;
  virtual ~CommunicationErrorRate() = default;

  // One request of a new cycle; clears the answered flag.
  void CountRequest();
  // A new pass that polls nothing by itself (control-mode ticks): clears the answered flag but
  // counts no request.
  void ClearAnswered() { answered_ = false; }
  // A judged reply: answered in this cycle.
  void CountSuccess();
  // A communication error of the reply record.
  void CountError();
  bool IsAnswered() const { return answered_.load(); }
  // Requests counted since the last reset.
  uint32_t GetRequestCount();
  // errors / responses and (requests - successes) / requests (never negative); a rate whose
  // divisor is 0 is not written.
  void GetErrorRate(float* errorRate, float* systemErrorRate);
  // The counters (not the answered flag) back to 0.
  void Reset();
  // Writes both rates of the device to ErrorRate.log, then resets the counters.
  void WriteLogAndReset(const std::string& physicalId);

 private:
  uint32_t responses_ = 0;
  uint32_t errors_ = 0;
  uint32_t requests_ = 0;
  uint32_t successes_ = 0;
  std::atomic<bool> answered_{false};
  std::mutex mutex_;
};

}  // namespace velk
