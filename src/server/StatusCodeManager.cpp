#include "server/StatusCodeManager.h"

#include "core/LoggerLog.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

VELK_SINGLETON_DEFINE(StatusCodeManager)

namespace {
const char kTag[] = "StCdMgr";
}  // namespace

StatusCodeManager::StatusCodeManager() = default;
StatusCodeManager::~StatusCodeManager() = default;

void StatusCodeManager::SetStatusCode(const std::string& physicalId, const std::string& code,
                                      const TimeStamp& time, const std::string& deviceName,
                                      const std::string& deviceNumber) {
  if (physicalId.empty() || code.empty()) {
    LoggerLog::W(kTag, "SetStCd param err. [" + physicalId + "] [" + code + "]");
    return;
  }
  std::string number = deviceNumber;
  while (number.size() < 2) number.insert(0, "0");
  const std::string key = physicalId + number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& last = codes_[key];
    if (last == code) return;
    LoggerLog::I(kTag, "[" + key + "] St cd chg. cd [" + last + "] -> [" + code + "]");
    last = code;
  }
  StatusLogDataBase::GetInstance()->Insert(time, "S", physicalId, code, "", deviceName,
                                           deviceNumber);
}

std::string StatusCodeManager::GetStatusCode(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = codes_.find(key);
  return found == codes_.end() ? std::string() : found->second;
}

}  // namespace velk
