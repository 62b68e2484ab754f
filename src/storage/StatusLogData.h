#pragma once

#include <memory>
#include <string>

namespace velk {

class ErrorRecordElement;

// One row of the status log: an error, a recovery, a contact change or a power event.
struct StatusLogData {
  // UTC "%Y-%m-%d %H:%M:%S".
  std::string time_;
  std::string error_level_;
  std::string physical_id_;
  std::string error_code_;
  std::string error_detail_;
  bool sent_ = false;
  std::string device_name_;
  std::string device_number_;

  // The row for log lines.
  std::string toString() const {
    return "StatusLogData [time=" + time_ + ", errorLevel=" + error_level_ +
           ", physicalId=" + physical_id_ + ", errorCode=" + error_code_ +
           ", errorDetail=" + error_detail_ + ", deviceName=" + device_name_ +
           ", deviceNumber=" + device_number_ + ", sent=" + (sent_ ? "1" : "0") + "]";
  }

  // The error record of the outgoing documents; `x` is 1 for a first report, 0 for a resent
  // row.
  std::shared_ptr<ErrorRecordElement> CreateErrorRecordElement(int x) const;
};

}  // namespace velk
