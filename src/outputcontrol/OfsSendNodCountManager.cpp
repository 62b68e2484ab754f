#include "outputcontrol/OfsSendNodCountManager.h"

#include <string>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OfsHistoryUpload.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/NodCountDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(OfsSendNodCountManager)

namespace {
const char* const kTag = OfsSendNodCountManager::kLogTag;
}  // namespace

OfsSendNodCountManager::OfsSendNodCountManager() = default;
OfsSendNodCountManager::~OfsSendNodCountManager() = default;

void OfsSendNodCountManager::Start() {
  if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
  DaemonServices::Get().EnqueueRequest(new SendOfsSendNodCountRequest());
}

void OfsSendNodCountManager::SendOfsSendNodCountRequest::Execute() {
  UploadOfsHistory(
      kTag,
      [] {
        auto* store = NodCountDatabase::GetInstance();
        // Finished days only: up to the previous UTC day (its Japan date is the store's bound).
        const auto limit = TimeStamp().DayStartPlusDays(-1);
        NodCountDatabase::RowList rows;
        store->SelectOutputControlHistorySentFlagFalse(*limit, rows);
        return rows;
      },
      [](const NodCountDatabase::RowList& rows) {
        return ServerSendManager::GetInstance()->SendOfsSendNodCount(rows);
      },
      [](const NodCountDatabase::RowList& rows) {
        auto* store = NodCountDatabase::GetInstance();
        const std::string& first = rows.front()->date_;
        const std::string& last = rows.back()->date_;
        // Each date as that day at 00:00:00 UTC; the store marks the dates between in every
        // period file, rows without a count included.
        const auto start = TimeStamp::CreateFromDateString(first);
        const auto end = TimeStamp::CreateFromDateString(last);
        VELK_LOG_V(kTag, "Snd output his start-end:" + first + "-" + last);
        store->UpdateSentFlag(*start, *end, true);
      });
}

}  // namespace velk
