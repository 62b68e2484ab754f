#pragma once

#include <memory>
#include <string>

#include "server/SendRequestResult.h"

namespace velk {

// Sends the alert mails of one error level through the server.
class AlertMailManager {
 public:
  explicit AlertMailManager(const std::string& errorLevel);
  virtual ~AlertMailManager();

  // Sends a "SendLoggerAlertMail" message stamped with the current time and waits for the
  // outcome, which is never null.
  std::shared_ptr<SendRequestResult> SendLoggerAlertMail(
      const std::string& errorCode, const std::string& description, const std::string& pcsName,
      const std::string& deviceName, const std::string& contactNo, const std::string& contactName);

 private:
  std::string error_level_;
};

}  // namespace velk
