#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/TimeStamp.h"
#include "server/SendRequestResult.h"

namespace velk {

// The alert policy of one error level, read from the plant's alert settings when it is
// created: whether the level is a notification target, whether its rows go to the server and
// its alert mails go out now. It also sends the alert mails of its level. Made for one decision
// and dropped, never shared between threads.
class AlertMailManager {
 public:
  // Loads the policy of the level at once.
  explicit AlertMailManager(const std::string& errorLevel);
  virtual ~AlertMailManager();

  // Enabled, and the mode allows notification (0 or 1).
  bool IsNotifyEnabled() const;
  // Whether a row of the level goes to the server now; `force` ignores the error valid time.
  bool IsEnableSendCloud(bool force) const;
  // Whether an alert mail of the level goes out now; `force` ignores the error valid time.
  bool IsEnableSendMail(bool force) const;

  // Sends a "SendLoggerAlertMail" message stamped with the current time and waits for the
  // outcome, which is never null. The policy is not asked.
  std::shared_ptr<SendRequestResult> SendLoggerAlertMail(
      const std::string& errorCode, const std::string& description, const std::string& pcsName,
      const std::string& deviceName, const std::string& contactNo, const std::string& contactName);
  // The same, stamped with the given time.
  std::shared_ptr<SendRequestResult> SendLoggerAlertMailAt(
      const TimeStamp& time, const std::string& errorCode, const std::string& description,
      const std::string& pcsName, const std::string& deviceName, const std::string& contactNo,
      const std::string& contactName);

  const std::string& GetLevel() const { return error_level_; }
  int32_t GetMode() const { return mode_; }
  int32_t GetEnabled() const { return enabled_; }

 private:
  void LoadLevelSetting(const std::string& level);
  bool IsEnableSend(bool force) const;

  std::string error_level_;
  // disableOutsideErrorValidTime of the level's entry: 0 at any time, 1 inside the error valid
  // time (a notification target), any other value inside the error valid time (no target).
  int32_t mode_ = 0;
  // isEnableNotifyAlert of the level's entry: 1 enabled.
  int32_t enabled_ = 1;
};

}  // namespace velk
