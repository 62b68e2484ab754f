/*
 * Supplies the select, send and mark steps that UploadOfsHistory runs for combined power samples.
 * Start only queues a request; the database and server work happens when that request is executed.
 */
#include "outputcontrol/OfsUpdateCombinedPowerHistoryManager.h"

#include <string>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OfsHistoryUpload.h"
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
  // Nothing here deletes the request after handing it over, and its protected destructor keeps
  // outside code from doing so.
  DaemonServices::Get().EnqueueRequest(new SendOfsUpdateCombinedPowerHistoryRequest());
}

void OfsUpdateCombinedPowerHistoryManager::SendOfsUpdateCombinedPowerHistoryRequest::Execute() {
  UploadOfsHistory(
      kTag,
      [] {
        auto* store = CombinedPowerHistoryDatabase::GetInstance();
        CombinedPowerHistoryDatabase::RowList rows;
        store->SelectOutputControlHistorySentFlagFalse(rows);
        return rows;
      },
      [](const CombinedPowerHistoryDatabase::RowList& rows) {
        return ServerSendManager::GetInstance()->SendOfsUpdateCombinedPowerHistory(rows);
      },
      [](const CombinedPowerHistoryDatabase::RowList& rows) {
        auto* store = CombinedPowerHistoryDatabase::GetInstance();
        // UploadOfsHistory returns early on an empty list, so front and back exist here. With a
        // single row, both ends of the range are the same time.
        const std::string& first = rows.front()->time_;
        const std::string& last = rows.back()->time_;
        // The rows come oldest first: the batch is the time range from its first to its last row.
        const auto start = TimeStamp::CreateFromDateTimeMsString(first);
        const auto end = TimeStamp::CreateFromDateTimeMsString(last);
        VELK_LOG_V(kTag, "Snd output his start-end:" + first + "-" + last);
        // Marking goes by time range, not row by row, so it relies on the order in which the rows
        // were selected.
        store->UpdateSentFlag(*start, *end, true);
      });
}

}  // namespace velk
