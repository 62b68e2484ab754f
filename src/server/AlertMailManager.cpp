/*
 * Decides whether alerts of one error level may go out, from an enabled flag and a mode that are
 * loaded once at construction, and sends alert mails through the server send manager. An existing
 * object does not notice later changes to the settings. The send methods do not consult the
 * policy, so a caller that wants it applied has to ask IsEnableSendMail first. Failures while
 * sending are logged and turned into a result object.
 */
#include "server/AlertMailManager.h"

#include <Poco/Exception.h>

#include <exception>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataAlert.h"

namespace velk {

namespace {

const char kTag[] = "AlMlMgr";

}  // namespace

AlertMailManager::AlertMailManager(const std::string& errorLevel) : error_level_(errorLevel) {
  LoadLevelSetting(errorLevel);
}

AlertMailManager::~AlertMailManager() = default;

void AlertMailManager::LoadLevelSetting(const std::string& level) {
  mode_ = 0;
  enabled_ = 1;
  const std::shared_ptr<const XmlDataAlert> alert =
      SystemSettingXmlManager::GetInstance()->GetAlert();
  // Without alert settings every level is sent and mailed at any time.
  if (!alert) return;
  // System errors and status codes are held to the error valid time unless their level says
  // otherwise.
  if (level == kErrorLevelS || level == kErrorLevel8 || level == kErrorLevelR8) {
    // Only a default: a matching entry below replaces both numbers. Under mode 2, IsNotifyEnabled
    // is false and sending needs the error valid time or `force`.
    mode_ = 2;
    enabled_ = 1;
  }
  // The recoveries of device errors read their alert settings under the key "R".
  const std::string& key =
      (level == kErrorLevelR1 || level == kErrorLevelR2) ? kErrorLevelR : level;
  // The first entry with the key wins, and later duplicates are ignored. With no match the
  // defaults set above stay in force.
  for (const auto& entry : alert->alert_levels_) {
    if (entry && entry->error_level_ == key) {
      mode_ = entry->disable_outside_error_valid_time_;
      enabled_ = entry->is_enable_notify_alert_;
      break;
    }
  }
}

bool AlertMailManager::IsNotifyEnabled() const {
  // This does not look at the clock: mode 1 counts as a target even at a moment when IsEnableSend
  // would refuse to send.
  return enabled_ == 1 && (mode_ == 0 || mode_ == 1);
}

bool AlertMailManager::IsEnableSend(bool force) const {
  // Tested first, so `force` cannot override a disabled level. For an enabled level outside the
  // error valid time, mode 0 gives true, while mode 1 or 2 gives true only with `force`.
  if (enabled_ != 1) return false;
  if (force || VaildTimeManager::GetInstance()->IsErrorValidTime(*TimeStamp::Now())) return true;
  return mode_ == 0;
}

bool AlertMailManager::IsEnableSendCloud(bool force) const {
  const bool result = IsEnableSend(force);
  VELK_LOG_D(kTag, result ? "IsEnableSendCloud return true" : "IsEnableSendCloud return false");
  return result;
}

bool AlertMailManager::IsEnableSendMail(bool force) const {
  const bool result = IsEnableSend(force);
  VELK_LOG_D(kTag, result ? "IsEnableSendMail return true" : "IsEnableSendMail return false");
  return result;
}

std::shared_ptr<SendRequestResult> AlertMailManager::SendLoggerAlertMail(
    const std::string& errorCode, const std::string& description, const std::string& pcsName,
    const std::string& deviceName, const std::string& contactNo, const std::string& contactName) {
  return SendLoggerAlertMailAt(*TimeStamp::Now(), errorCode, description, pcsName, deviceName,
                               contactNo, contactName);
}

std::shared_ptr<SendRequestResult> AlertMailManager::SendLoggerAlertMailAt(
    const TimeStamp& time, const std::string& errorCode, const std::string& description,
    const std::string& pcsName, const std::string& deviceName, const std::string& contactNo,
    const std::string& contactName) {
  std::shared_ptr<SendRequestResult> result;
  try {
    // The time is copied into an object whose ownership passes to the send manager, so the
    // caller's `time` is not needed afterwards. The get() below holds the calling thread until the
    // outcome is there.
    ServerSendManager::ResultFuture future = ServerSendManager::GetInstance()->SendLoggerAlertMail(
        error_level_, std::make_unique<TimeStamp>(time), errorCode, description, pcsName,
        deviceName, contactNo, contactName);
    result = future.get();
  } catch (const Poco::Exception& e) {
    // Poco::Exception derives from std::exception, so this handler has to come first; in the other
    // order the text from displayText() would never be logged.
    LoggerLog::E(kTag, "SendLoggerAlertMail fail. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendLoggerAlertMail fail. [") + e.what() + "]");
  }
  // A null here means either a caught exception or a future that delivered null. Both become a
  // "not sent" result, which the next line and the callers can dereference without a check.
  if (!result) result = std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "");
  if (result->IsSuccess()) {
    VELK_LOG_D(kTag, "SendLoggerAlertMail success.");
  } else {
    LoggerLog::E(kTag, "SendLoggerAlertMail request failed. [error_level:" + error_level_ +
                           "][error_code:" + errorCode + "][error_desc:" + description +
                           "][error_pcs_name:" + pcsName + "][error_device_name:" + deviceName +
                           "][contact_number:" + contactNo + "][contact_name" + contactName);
  }
  return result;
}

}  // namespace velk
