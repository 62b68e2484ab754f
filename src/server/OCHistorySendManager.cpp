/*
 * Sends unsent output-control rows to the server from a background job. A request passes the
 * link-state and function-mode checks, then starts SendDataProc on the job's thread, which repeats
 * SendOutputControlHistory until a pass returns false. A pass reads the unsent rows, sends one
 * batch, waits for its answer and marks its rows before the next batch goes out. The loop and the
 * wait watch the same stop flag of the job, so Stop ends whichever of them is active.
 */
#include "server/OCHistorySendManager.h"

#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "server/SendResultWait.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(OCHistorySendManager)

namespace {
const char kTag[] = "OCHisSndMgr";
const char kSendName[] = "SendOutputControlHistoryToCloud";
constexpr int kLinkedState = 4;
}  // namespace

OCHistorySendManager::OCHistorySendManager() = default;

// The job's lambda captures this, so the thread has to be joined before the members go away.
OCHistorySendManager::~OCHistorySendManager() { Stop(); }

void OCHistorySendManager::SendOutputControlHistoryToCloud(int kind) {
  // Counted before the checks, so requests that start nothing are included.
  ++request_count_;
  VELK_LOG_V(kTag, std::string(kSendName) + " kind:" + std::to_string(kind));
  if (SystemSettingXmlManager::GetInstance()->GetCommunicationState() != kLinkedState) return;
  if (DaemonServices::Get().GetFuncMode() == 0) {
    VELK_LOG_V(kTag, std::string(kSendName) + " fail. SCCtl disable, OCtl disable, Ofs disable");
    return;
  }
  try {
    // A request made while an upload runs is logged and dropped, not queued; the running loop
    // reads the table again after a successful pass.
    if (job_.Start([this] { SendDataProc(); }) == BackgroundJob::StartResult::kRunning) {
      LoggerLog::E(kTag, std::string(kSendName) + " not nullptr");
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, std::string(kSendName) + " fail. displayText:" + e.displayText());
    LoggerLog::E(kTag, std::string(kSendName) + " fail. error code:" + std::to_string(e.code()));
    LoggerLog::E(kTag, std::string(kSendName) + " fail. message:" + e.message());
    LoggerLog::E(kTag, std::string(kSendName) + " fail. name:" + e.name());
    LoggerLog::E(kTag, std::string(kSendName) + " fail. what:" + e.what());
  }
}

void OCHistorySendManager::Stop() { job_.Stop(true); }

bool OCHistorySendManager::IsRunning() { return job_.IsRunning(); }

void OCHistorySendManager::ResetForTest() {
  job_.Stop(true);
  job_.Reopen();
}

void OCHistorySendManager::SendDataProc() {
  try {
    // The stop flag is tested before a pass begins. An empty table and a failed pass both end the
    // loop through the same false.
    while (!job_.StopRequested().load() && SendOutputControlHistory()) {
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendDataProc fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendDataProc fail.") + e.what());
  }
}

bool OCHistorySendManager::SendOutputControlHistory() {
  try {
    VELK_LOG_D(kTag, "Snd his list latest 1000");
    OCHistoryDatabase::RowList rows;
    OCHistoryDatabase::GetInstance()->SelectOutputControlHistorySentFlagFalse(rows);
    if (rows.empty()) return false;
    // 2500 rows would go as 0-999, 1000-1999 and 2000-2499; the std::min keeps the last batch
    // inside the list.
    for (std::size_t begin = 0; begin < rows.size(); begin += kBatchSize) {
      const OCHistoryDatabase::RowList batch(
          rows.begin() + static_cast<std::ptrdiff_t>(begin),
          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), begin + kBatchSize)));
      auto future = ServerSendManager::GetInstance()->SendUpdateOutputControlHistory(batch);
      const SendWaitOutcome outcome = WaitForSendResult(future, kReplyWaitMs, job_.StopRequested());
      if (outcome == SendWaitOutcome::kStopped) {
        LoggerLog::I(kTag, "Snd His stopped.");
        return false;
      }
      if (outcome == SendWaitOutcome::kTimedOut) {
        LoggerLog::E(kTag, "Snd His tmout.");
        return false;
      }
      // The wait has reported the future ready, so get() does not block. It rethrows an exception
      // stored in the future: a Poco one ends the pass below, another std::exception travels up to
      // SendDataProc.
      const auto result = future.get();
      if (!result || !result->IsSuccess()) {
        LoggerLog::E(kTag, "Snd His fail. [0]");
        return false;
      }
      // The batch is newest first.
      VELK_LOG_D(kTag,
                 "Snd output his start-end:" + batch.back()->date_ + "-" + batch.front()->date_);
      // Exactly the rows of the batch: a row of its date range that this pass did not read
      // stays unsent for a later upload.
      if (!OCHistoryDatabase::GetInstance()->UpdateSentFlag(batch, true)) {
        LoggerLog::E(kTag, "DB update sent flag error.");
        return false;
      }
    }
    VELK_LOG_D(kTag, "Snd his list Success");
    return true;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendOutputControlHistory fail." + e.displayText());
    return false;
  }
}

}  // namespace velk
