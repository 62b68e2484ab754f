/*
 * Sends unsent relay events to the server from requests on the shared request channel. SendHistory
 * queues a request, whose Execute runs SendDataProc on the channel's worker, and that repeats
 * SendOvgrRprHistory until a pass returns false. A pass sends its rows in batches and marks a
 * batch after the server has accepted it. The atomic stop_ is read when queuing, between passes
 * and during the wait for an answer.
 */
#include "server/ORHistorySendManager.h"

#include <Poco/Exception.h>

#include <exception>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "server/SendResultWait.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/ORHistoryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(ORHistorySendManager)

namespace {
const char kTag[] = "ORHisSndMgr";
constexpr int kLinkedState = 4;
}  // namespace

ORHistorySendManager::ORHistorySendManager() = default;
ORHistorySendManager::~ORHistorySendManager() = default;

void ORHistorySendManager::SendHistory(bool /*all*/) {
  if (stop_.load()) return;
  if (SystemSettingXmlManager::GetInstance()->GetCommunicationState() != kLinkedState) return;
  DaemonServices::Get().EnqueueRequest(new ORHistorySendRequest(this));
}

void ORHistorySendManager::ORHistorySendRequest::Execute() {
  try {
    // A request queued before Stop still gets here, but SendDataProc tests stop_ first and returns
    // without reading the table.
    manager_->SendDataProc();
  } catch (const std::exception& e) {
    // SendDataProc handles Poco exceptions itself; other standard exceptions are held here so that
    // they do not leave the request.
    LoggerLog::E(kTag, std::string("Execute fail.") + e.what());
  }
}

// Sets the flag and returns; an upload waiting for an answer notices it within one wait slice of
// at most 50 ms.
void ORHistorySendManager::Stop() { stop_ = true; }

void ORHistorySendManager::ResetForTest() { stop_ = false; }

void ORHistorySendManager::SendDataProc() {
  try {
    while (!stop_.load() && SendOvgrRprHistory()) {
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendDataProc fail." + e.displayText());
  }
}

bool ORHistorySendManager::SendOvgrRprHistory() {
  try {
    VELK_LOG_D(kTag, "Snd OVGR RPR UPR his list latest 100");
    ORHistoryDatabase::RowList rows;
    ORHistoryDatabase::GetInstance()->SelectOvgrRprHistorySentFlagFalse(rows);
    if (rows.empty()) {
      VELK_LOG_D(kTag, "Snd OVGR RPR UPR his list no data");
      return false;
    }
    // Rows changed over the whole pass, which decides whether another pass follows.
    std::size_t marked = 0;
    // 250 rows would go as 0-99, 100-199 and 200-249.
    for (std::size_t start = 0; start < rows.size(); start += kBatchSize) {
      const ORHistoryDatabase::RowList batch(
          rows.begin() + static_cast<std::ptrdiff_t>(start),
          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), start + kBatchSize)));
      auto future = ServerSendManager::GetInstance()->SendUpdateOvgrUprRprHistory(batch);
      const SendWaitOutcome outcome = WaitForSendResult(future, kReplyWaitMs, stop_);
      if (outcome == SendWaitOutcome::kStopped) {
        LoggerLog::I(kTag, "Snd His stopped.");
        return false;
      }
      if (outcome == SendWaitOutcome::kTimedOut) {
        LoggerLog::E(kTag, "Snd His tm out.");
        return false;
      }
      const auto result = future.get();
      if (!result || !result->IsSuccess()) {
        LoggerLog::E(kTag, "Snd OVGR RPR UPR His fail. [0]");
        return false;
      }
      // The number of rows the update really changed, which may be below the batch size. If 98 of
      // 100 change, marked grows by 98 and the pass still counts as progress.
      int changed = 0;
      if (!ORHistoryDatabase::GetInstance()->UpdateSentFlag(batch, true, &changed)) {
        LoggerLog::E(kTag, "DB update sent flag error.");
        return false;
      }
      marked += static_cast<std::size_t>(changed);
    }
    VELK_LOG_D(kTag, "Snd OVGR RPR UPR his list Success");
    // A pass that marked nothing would read the same rows again for ever (an event closed
    // after it was read keeps its old state unsent); the next upload takes them.
    return marked > 0;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendOvgrRprHistory fail." + e.displayText());
    return false;
  }
}

}  // namespace velk
