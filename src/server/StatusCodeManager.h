#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/Request.h"
#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

// Turns the status codes that devices report on every poll into change events: a code is
// stored in the status log (level "S") and uploaded only when it differs from the last code
// seen for that device in this run. Called from the threads of every channel.
class StatusCodeManager {
  VELK_SINGLETON_DECLARE(StatusCodeManager)

 public:
  // Uploads one "S" row as a "ReceiveError" command and marks it sent when the server accepts
  // it.
  class SendStatusLogRequest : public Request {
   public:
    SendStatusLogRequest(std::string physicalId, std::string level, std::string code,
                         std::shared_ptr<TimeStamp> time, std::string deviceName,
                         std::string deviceNumber);
    void Execute() override;

   private:
    std::string physical_id_;
    std::string level_;
    std::string code_;
    std::shared_ptr<TimeStamp> time_;
    std::string device_name_;
    std::string device_number_;
  };

  virtual ~StatusCodeManager();

  void SetStatusCode(const std::string& physicalId, const std::string& code, const TimeStamp& time,
                     const std::string& deviceName, const std::string& deviceNumber);
  // True when the device's status key holds that code already: SetStatusCode would change
  // nothing, so a caller may leave out what it gathers only for a change.
  bool HoldsStatusCode(const std::string& physicalId, const std::string& deviceNumber,
                       const std::string& code);
  // The last code of a status key (physical id + device number of at least two digits), empty
  // when none.
  std::string GetStatusCode(const std::string& key);

  // The status key of a device: the device number left-padded with "0" to two characters.
  static std::string MakeKey(const std::string& physicalId, const std::string& deviceNumber);

  // Forgets every code (tests only).
  void ResetForTest();

 private:
  StatusCodeManager();

  std::mutex mutex_;
  std::unordered_map<std::string, std::string> codes_;
};

}  // namespace velk
