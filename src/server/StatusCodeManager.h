#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

// Remembers the last status code of every device and writes a status-log row of level "S" for
// each change.
class StatusCodeManager {
  VELK_SINGLETON_DECLARE(StatusCodeManager)

 public:
  virtual ~StatusCodeManager();

  void SetStatusCode(const std::string& physicalId, const std::string& code, const TimeStamp& time,
                     const std::string& deviceName, const std::string& deviceNumber);
  // The last code of a status key (physical id and two-digit device number); empty when none.
  std::string GetStatusCode(const std::string& key);

 private:
  StatusCodeManager();

  std::mutex mutex_;
  std::unordered_map<std::string, std::string> codes_;
};

}  // namespace velk
