#pragma once

#include "core/LoggerLog.h"

namespace velk {

// Echoes log lines to standard output in the line format of the log files
// ("[2024-05-01 09:30:05.123 UTC] [I] LMgr Start"), for runs without open log files. Once the
// log files are open they echo every line themselves; adding this sink then prints lines twice.
class StdoutLogSink : public LogSink {
 public:
  explicit StdoutLogSink(int threshold = kLogLevelD) : threshold_(threshold) {}
  int Threshold() const override { return threshold_; }
  void Write(int level, const std::string& tag, const std::string& message) override;

 private:
  int threshold_;
};

}  // namespace velk
