#include "outputcontrol/OfsUpdateCombinedPowerHistoryManager.h"

#include <Poco/Exception.h>

#include <exception>
#include <memory>
#include <string>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/CombinedPowerHistoryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(OfsUpdateCombinedPowerHistoryManager)

namespace {
const char* const kTag = OfsUpdateCombinedPowerHistoryManager::kLogTag;
}  // namespace

OfsUpdateCombinedPowerHistoryManager::OfsUpdateCombinedPowerHistoryManager() = default;
OfsUpdateCombinedPowerHistoryManager::~OfsUpdateCombinedPowerHistoryManager() = default;

void OfsUpdateCombinedPowerHistoryManager::Start() {
  if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
  DaemonServices::Get().EnqueueRequest(new SendOfsUpdateCombinedPowerHistoryRequest());
}

void OfsUpdateCombinedPowerHistoryManager::SendOfsUpdateCombinedPowerHistoryRequest::Execute() {
  try {
    auto* store = CombinedPowerHistoryDatabase::GetInstance();
    CombinedPowerHistoryDatabase::RowList rows;
    store->SelectOutputControlHistorySentFlagFalse(rows);
    if (rows.empty()) {
      VELK_LOG_V(kTag, "Snd dat not found.");
      return;
    }
    auto future = ServerSendManager::GetInstance()->SendOfsUpdateCombinedPowerHistory(rows);
    const std::shared_ptr<SendRequestResult> result = future.get();
    // A refused upload leaves every row unsent for a later hour.
    if (!result || !result->IsSuccess()) return;
    const std::string& first = rows.front()->time_;
    const std::string& last = rows.back()->time_;
    // The rows come oldest first: the batch is the time range from its first to its last row.
    const auto start = TimeStamp::CreateFromDateTimeMsString(first);
    const auto end = TimeStamp::CreateFromDateTimeMsString(last);
    VELK_LOG_V(kTag, "Snd output his start-end:" + first + "-" + last);
    store->UpdateSentFlag(*start, *end, true);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "upload failed. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("upload failed. [") + e.what() + "]");
  }
}

}  // namespace velk
