#include "server/AlertMailManager.h"

#include <Poco/Exception.h>

#include <exception>

#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "server/ServerSendCommandRequest.h"
#include "server/ServerSendManager.h"

namespace velk {

namespace {
const char kTag[] = "AlMlMgr";
}  // namespace

AlertMailManager::AlertMailManager(const std::string& errorLevel) : error_level_(errorLevel) {}

AlertMailManager::~AlertMailManager() = default;

std::shared_ptr<SendRequestResult> AlertMailManager::SendLoggerAlertMail(
    const std::string& errorCode, const std::string& description, const std::string& pcsName,
    const std::string& deviceName, const std::string& contactNo, const std::string& contactName) {
  const std::string fields = "[error_level:" + error_level_ + "][error_code:" + errorCode +
                             "][description:" + description + "][pcs_name:" + pcsName +
                             "][device_name:" + deviceName + "][contact_no:" + contactNo +
                             "][contact_name:" + contactName + "]";
  std::shared_ptr<SendRequestResult> result;
  try {
    ServerSendManager::ResultFuture future = ServerSendManager::GetInstance()->SendLoggerAlertMail(
        error_level_, std::make_unique<TimeStamp>(*TimeStamp::Now()), errorCode, description,
        pcsName, deviceName, contactNo, contactName);
    result = future.get();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendLoggerAlertMail fail. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendLoggerAlertMail fail. [") + e.what() + "]");
  }
  if (!result) result = std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "");
  if (!result->IsSuccess()) {
    LoggerLog::E(kTag, "SendLoggerAlertMail request failed. " + fields);
  }
  return result;
}

}  // namespace velk
