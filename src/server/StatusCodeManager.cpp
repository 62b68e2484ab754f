/*
 * Filters the codes of every poll down to changes, then logs, stores and perhaps uploads each
 * change. SetStatusCode compares and replaces the last code under the mutex, and does the slow
 * work after releasing it. The upload runs later as a queued request, which waits for the server
 * and then marks the row that SetStatusCode inserted. The map lives in memory only, so the first
 * code of a device after a start counts as a change.
 */
#include "server/StatusCodeManager.h"

#include <Poco/Exception.h>

#include <exception>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "server/AlertMailManager.h"
#include "server/ErrorManager.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

VELK_SINGLETON_DEFINE(StatusCodeManager)

namespace {
const char kTag[] = "StCdMgr";
}  // namespace

StatusCodeManager::SendStatusLogRequest::SendStatusLogRequest(std::string physicalId,
                                                              std::string level, std::string code,
                                                              std::shared_ptr<TimeStamp> time,
                                                              std::string deviceName,
                                                              std::string deviceNumber)
    : physical_id_(std::move(physicalId)),
      level_(std::move(level)),
      code_(std::move(code)),
      time_(std::move(time)),
      device_name_(std::move(deviceName)),
      device_number_(std::move(deviceNumber)) {}

void StatusCodeManager::SendStatusLogRequest::Execute() {
  try {
    // Checked when the request runs, not when it is queued, so a link switched off in between
    // stops the upload and leaves the row unmarked.
    if (!time_ || !SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
    const auto result =
        ServerSendManager::GetInstance()
            ->SendReceiveError(physical_id_, level_, code_, std::make_unique<TimeStamp>(*time_),
                               device_name_, device_number_)
            .get();
    if (result && result->IsSuccess()) {
      // The row is found by time, level, id and code, so these must be the same cleaned values
      // that SetStatusCode inserted.
      StatusLogDataBase::GetInstance()->UdErrRecordInSent(*time_, level_, physical_id_, code_);
    }
  } catch (const Poco::Exception& e) {
    // Poco::Exception derives from std::exception and must be caught first, or the detail in
    // displayText would be lost.
    LoggerLog::E(kTag, "SendStatusLogRequest fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendStatusLogRequest fail.") + e.what());
  }
}

StatusCodeManager::StatusCodeManager() = default;
StatusCodeManager::~StatusCodeManager() = default;

std::string StatusCodeManager::MakeKey(const std::string& physicalId,
                                       const std::string& deviceNumber) {
  std::string key;
  key.reserve(physicalId.size() + 2 + deviceNumber.size());
  key += physicalId;
  // Pads short numbers only: for id "D1", number "5" gives "D105", an empty number gives "D100"
  // and "123" gives "D1123".
  for (std::size_t n = deviceNumber.size(); n < 2; ++n) key += '0';
  key += deviceNumber;
  return key;
}

bool StatusCodeManager::HoldsStatusCode(const std::string& physicalId,
                                        const std::string& deviceNumber, const std::string& code) {
  if (physicalId.empty() || code.empty()) return false;
  const std::string key = MakeKey(physicalId, deviceNumber);
  // The lock ends with this call, so another thread may change the code before the caller acts on
  // the answer; SetStatusCode therefore compares again for itself.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = codes_.find(key);
  return it != codes_.end() && it->second == code;
}

void StatusCodeManager::SetStatusCode(const std::string& physicalId, const std::string& code,
                                      const TimeStamp& time, const std::string& deviceName,
                                      const std::string& deviceNumber) {
  if (physicalId.empty() || code.empty()) {
    LoggerLog::W(kTag, "SetStCd param err. [" + ErrorManager::CleanText(physicalId) + "] [" +
                           ErrorManager::CleanText(code) + "]");
    return;
  }
  const std::string key = MakeKey(physicalId, deviceNumber);
  std::string previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = codes_.find(key);
    if (it != codes_.end()) {
      // The path of every poll: an unchanged code costs one look-up and one comparison.
      if (it->second == code) return;
      previous = it->second;
      // The map keeps the code as received, not its cleaned form. Otherwise a code that cleaning
      // alters would differ from the stored one on every poll and be reported each time.
      it->second = code;
    } else {
      codes_.emplace(key, code);
    }
  }
  // A device's code is device input: stored, sent and logged clean.
  const std::string id = ErrorManager::CleanText(physicalId);
  const std::string clean = ErrorManager::CleanText(code);
  const std::string name = ErrorManager::CleanText(deviceName);
  const std::string number = ErrorManager::CleanText(deviceNumber);
  LoggerLog::I(kTag, "[" + ErrorManager::CleanText(key) + "] St cd chg. cd [" +
                         ErrorManager::CleanText(previous) + "] -> [" + clean + "]");
  // Inserted before the upload is queued, so the row exists when the request comes to mark it
  // sent.
  StatusLogDataBase::GetInstance()->Insert(time, kErrorLevelS, id, clean, "", name, number);
  if (!AlertMailManager(kErrorLevelS).IsEnableSendCloud(false)) return;
  // The request owns copies of all its values, including the time, because the caller's references
  // may be gone when it runs.
  DaemonServices::Get().EnqueueRequest(new SendStatusLogRequest(
      id, kErrorLevelS, clean, std::make_shared<TimeStamp>(time), name, number));
}

std::string StatusCodeManager::GetStatusCode(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = codes_.find(key);
  return it == codes_.end() ? std::string() : it->second;
}

void StatusCodeManager::ResetForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  codes_.clear();
}

}  // namespace velk
