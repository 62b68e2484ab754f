#include "server/ErrorManager.h"

#include <Poco/Exception.h>

#include <exception>

#include "core/DaemonServices.h"
#include "core/DeviceUtility.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/SystemErrorManager.h"
#include "polling/InputContactResult.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

VELK_SINGLETON_DEFINE(ErrorManager)

namespace {

const char kTag[] = "ErrMgr";
const char kContactTag[] = "DI/DO";
const char kSystemErrorLevel[] = "8";
const char kContactLevel[] = "3";

// Uploads a list of contact changes and power events; on success their rows count as sent.
class SendInputContactChangeRequest : public Request {
 public:
  explicit SendInputContactChangeRequest(ErrorManager::ContactList list) : list_(std::move(list)) {}

  void Execute() override {
    try {
      if (list_.empty() || !SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
      ServerSendManager::Records records;
      for (const auto& contact : list_) {
        if (contact) records.push_back(contact->ToConnectionRecordElements());
      }
      const auto result = ServerSendManager::GetInstance()->SendOutputContactChanged(records).get();
      if (result && result->IsSuccess()) {
        StatusLogDataBase::GetInstance()->UdErrRecordInSentFromDate(list_.front()->GetTime(),
                                                                    list_.back()->GetTime(), true);
      } else {
        LoggerLog::E(kTag, "Execute in ct Dat retransmission fail.");
      }
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "Execute fail." + e.displayText());
    } catch (const std::exception& e) {
      LoggerLog::E(kTag, std::string("Execute fail.") + e.what());
    }
  }

 private:
  ErrorManager::ContactList list_;
};

}  // namespace

ErrorManager::ErrorManager() = default;
ErrorManager::~ErrorManager() = default;

void ErrorManager::InstallSystemErrorRaise() {
  SystemErrorManager::GetInstance()->SetRaiseWithDetailFunction(
      [](const std::string& kind, const std::string& detail) {
        ErrorManager::GetInstance()->RaiseSystemError(kind, detail);
      });
}

void ErrorManager::RaiseSystemError(const std::string& kind, const std::string& detail) {
  try {
    std::string physicalId = SystemSettingXmlManager::GetInstance()->GetLoggerId();
    if (physicalId.empty()) physicalId = DeviceUtility::GetSubstrateCode();
    DetectError(*TimeStamp::Now(), kSystemErrorLevel, physicalId, kind, detail, "", 0, "", "");
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "RaiseSystemError fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("RaiseSystemError fail.") + e.what());
  }
}

void ErrorManager::DetectError(const TimeStamp& time, const std::string& level,
                               const std::string& physicalId, const std::string& code,
                               const std::string& detail, const std::string& /*description*/,
                               int /*kind*/, const std::string& deviceName,
                               const std::string& deviceNumber) {
  LoggerLog::I(kTag, "[" + physicalId + "] Err detect. err level[" + level + "] err cd[" + code +
                         "] err det:" + detail);
  StatusLogDataBase::GetInstance()->Insert(time, level, physicalId, code, detail, deviceName,
                                           deviceNumber);
}

void ErrorManager::RecoverError(const TimeStamp& time, const std::string& level,
                                const std::string& physicalId, const std::string& code,
                                const std::string& detail, const std::string& /*description*/,
                                int /*kind*/, const std::string& deviceName,
                                const std::string& deviceNumber) {
  LoggerLog::I(kTag,
               "[" + physicalId + "] Err recover. err level[" + level + "] err cd[" + code + "]");
  StatusLogDataBase::GetInstance()->Insert(time, level == "2" ? "R2" : "R1", physicalId, code,
                                           detail, deviceName, deviceNumber);
}

void ErrorManager::DetectCommunicationError(const TimeStamp& time, const std::string& level,
                                            const std::string& physicalId, const std::string& code,
                                            const std::string& detail,
                                            const std::string& /*description*/, int /*kind*/,
                                            const std::string& deviceName,
                                            const std::string& deviceNumber) {
  LoggerLog::I(
      kTag, "[" + physicalId + "] Com err detect. err level[" + level + "] err cd[" + code + "]");
  StatusLogDataBase::GetInstance()->Insert(time, level, physicalId, code, detail, deviceName,
                                           deviceNumber);
}

void ErrorManager::RecoverCommunicationError(const TimeStamp& time, const std::string& level,
                                             const std::string& physicalId, const std::string& code,
                                             const std::string& detail,
                                             const std::string& /*description*/, int /*kind*/,
                                             const std::string& deviceName,
                                             const std::string& deviceNumber) {
  LoggerLog::I(kTag, "[" + physicalId + "] Com err recover detect. err level[" + level +
                         "] err cd[" + code + "]");
  StatusLogDataBase::GetInstance()->Insert(time, "R7", physicalId, code, detail, deviceName,
                                           deviceNumber);
}

void ErrorManager::DetectUnknownError(const TimeStamp& time, const std::string& level,
                                      const std::string& physicalId, const std::string& code,
                                      const std::string& detail,
                                      const std::string& /*description*/) {
  LoggerLog::I(kTag, "[" + physicalId + "] Unknown err detect. err level[" + level + "] err cd[" +
                         code + "]");
  StatusLogDataBase::GetInstance()->Insert(time, level, physicalId, code, detail, "", "");
}

void ErrorManager::RecoverUnknownError(const TimeStamp& time, const std::string& level,
                                       const std::string& physicalId, const std::string& code,
                                       const std::string& detail,
                                       const std::string& /*description*/) {
  LoggerLog::I(kTag, "[" + physicalId + "] Unknown err recover detect. err level[" + level +
                         "] err cd[" + code + "]");
  StatusLogDataBase::GetInstance()->Insert(time, level, physicalId, code, detail, "", "");
}

bool ErrorManager::IsNotifyTarget(const std::string& level) {
  static const char* const kTargets[] = {"1", "2", "3", "R", "R1", "R2", "S", "8", "R8", "9", "R9"};
  for (const char* target : kTargets) {
    if (level == target) return true;
  }
  return false;
}

void ErrorManager::InputContactChange(const ContactList& list, bool storeStatusLog) {
  LoggerLog::I(kTag, "InputContactChange list size:" + std::to_string(list.size()));
  ContactList records;
  for (const auto& result : list) {
    if (!result) continue;
    records.push_back(result);
    const std::string number = std::to_string(result->GetNo());
    if (storeStatusLog) {
      StatusLogDataBase::GetInstance()->Insert(result->GetTime(), kContactLevel, number,
                                               result->GetName(), result->ToString(), "", "");
    }
    LoggerLog::W(kContactTag, "output ct chg [" + number + "-" + result->ToString() +
                                  "]. err_cd:" + result->GetName());
  }
  if (!records.empty()) {
    DaemonServices::Get().EnqueueRequest(new SendInputContactChangeRequest(records));
  }
  LoggerLog::I(kTag, "InputContactChange end list size:" + std::to_string(list.size()));
}

}  // namespace velk
