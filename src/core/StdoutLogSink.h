#pragma once

#include <mutex>

#include "core/LoggerLog.h"

namespace velk {

// Echoes log lines to standard output as "[time UTC] [L] tag message".
class StdoutLogSink : public LogSink {
 public:
  explicit StdoutLogSink(int threshold = kLogLevelD) : threshold_(threshold) {}
  int Threshold() const override { return threshold_; }
  void Write(int level, const std::string& tag, const std::string& message) override;

 private:
  int threshold_;
  std::mutex mutex_;
};

}  // namespace velk
