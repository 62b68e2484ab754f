#include "server/OCHistorySendManager.h"

#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ThreadName.h"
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

OCHistorySendManager::~OCHistorySendManager() { Stop(); }

void OCHistorySendManager::OCSendHistoryThread::run() { manager_->SendDataProc(); }

void OCHistorySendManager::SendOutputControlHistoryToCloud(int kind) {
  ++request_count_;
  VELK_LOG_V(kTag, std::string(kSendName) + " kind:" + std::to_string(kind));
  if (SystemSettingXmlManager::GetInstance()->GetCommunicationState() != kLinkedState) return;
  if (DaemonServices::Get().GetFuncMode() == 0) {
    VELK_LOG_V(kTag, std::string(kSendName) + " fail. SCCtl disable, OCtl disable, Ofs disable");
    return;
  }
  Poco::Mutex::ScopedLock lock(mutex_);
  if (closed_) return;
  if (running_) {
    LoggerLog::E(kTag, std::string(kSendName) + " not nullptr");
    return;
  }
  try {
    // The objects of the ended upload are released here at the latest.
    if (thread_) thread_->join();
    stop_ = false;
    runnable_ = std::make_unique<OCSendHistoryThread>(this);
    thread_ = std::make_unique<Poco::Thread>("srv-ochistory");
    running_ = true;
    StartNamedThread(*thread_, *runnable_);
  } catch (const Poco::Exception& e) {
    running_ = false;
    thread_.reset();
    LoggerLog::E(kTag, std::string(kSendName) + " fail. displayText:" + e.displayText());
    LoggerLog::E(kTag, std::string(kSendName) + " fail. error code:" + std::to_string(e.code()));
    LoggerLog::E(kTag, std::string(kSendName) + " fail. message:" + e.message());
    LoggerLog::E(kTag, std::string(kSendName) + " fail. name:" + e.name());
    LoggerLog::E(kTag, std::string(kSendName) + " fail. what:" + e.what());
  }
}

void OCHistorySendManager::Stop() {
  std::unique_ptr<Poco::Thread> thread;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    closed_ = true;
    stop_ = true;
    thread = std::move(thread_);
  }
  if (thread) thread->join();
}

bool OCHistorySendManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return running_;
}

void OCHistorySendManager::ResetForTest() {
  Stop();
  Poco::Mutex::ScopedLock lock(mutex_);
  closed_ = false;
  stop_ = false;
}

void OCHistorySendManager::SendDataProc() {
  try {
    while (!stop_.load() && SendOutputControlHistory()) {
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendDataProc fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendDataProc fail.") + e.what());
  }
  Poco::Mutex::ScopedLock lock(mutex_);
  running_ = false;
}

bool OCHistorySendManager::SendOutputControlHistory() {
  try {
    VELK_LOG_D(kTag, "Snd his list latest 1000");
    OCHistoryDatabase::RowList rows;
    OCHistoryDatabase::GetInstance()->SelectOutputControlHistorySentFlagFalse(rows);
    if (rows.empty()) return false;
    for (std::size_t begin = 0; begin < rows.size(); begin += kBatchSize) {
      const OCHistoryDatabase::RowList batch(
          rows.begin() + static_cast<std::ptrdiff_t>(begin),
          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), begin + kBatchSize)));
      auto future = ServerSendManager::GetInstance()->SendUpdateOutputControlHistory(batch);
      const SendWaitOutcome outcome = WaitForSendResult(future, kReplyWaitMs, stop_);
      if (outcome == SendWaitOutcome::kStopped) {
        LoggerLog::I(kTag, "Snd His stopped.");
        return false;
      }
      if (outcome == SendWaitOutcome::kTimedOut) {
        LoggerLog::E(kTag, "Snd His tmout.");
        return false;
      }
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
