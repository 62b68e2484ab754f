#include "server/SummaryDataResendingManager.h"

#include <Poco/Exception.h>

#include <exception>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/ThreadName.h"
#include "messages/SummaryRecordElement.h"
#include "server/SendResultWait.h"
#include "server/ServerSendManager.h"
#include "storage/SummaryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryDataResendingManager)

namespace {

const char kTag[] = "SummDatReSndMgr";
constexpr int kSecondsPerDay = 86400;

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The day ("%Y%m%d") of a measurement-log file name: "<table>_YYYYMMDD.db" or
// "<table>_YYYYMMDD_N.db"; empty for any other name.
std::string DayOfFileName(const std::string& name) {
  const std::string prefix = kSummaryDbTableName + "_";
  if (name.compare(0, prefix.size(), prefix) != 0) return std::string();
  const std::string rest = name.substr(prefix.size());
  const std::string day = rest.substr(0, 8);
  if (day.size() != 8 || !IsDigits(day)) return std::string();
  const std::string tail = rest.substr(8);
  if (tail == ".db") return day;
  if (tail.size() == 5 && tail[0] == '_' && tail[1] >= '0' && tail[1] <= '9' &&
      tail.compare(2, 3, ".db") == 0) {
    return day;
  }
  return std::string();
}

}  // namespace

SummaryDataResendingManager::SummaryDataResendingManager() = default;

SummaryDataResendingManager::~SummaryDataResendingManager() { Stop(); }

int SummaryDataResendingManager::Start(const std::shared_ptr<TimeStamp>& from,
                                       const std::shared_ptr<TimeStamp>& to,
                                       const std::string& key) {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (running_ || closed_) return 0;
  try {
    // The objects of the ended resend are released here at the latest.
    if (thread_) thread_->join();
    from_ = from ? std::make_shared<TimeStamp>(*from) : nullptr;
    to_ = to ? std::make_shared<TimeStamp>(*to) : nullptr;
    key_ = key;
    stop_ = false;
    runnable_ = std::make_unique<Poco::RunnableAdapter<SummaryDataResendingManager>>(
        *this, &SummaryDataResendingManager::Run);
    thread_ = std::make_unique<Poco::Thread>("srv-resend-sum");
    running_ = true;
    StartNamedThread(*thread_, *runnable_);
    return 1;
  } catch (const Poco::Exception& e) {
    running_ = false;
    thread_.reset();
    LoggerLog::E(kTag, "Start fail." + e.displayText());
    return 0;
  }
}

void SummaryDataResendingManager::Stop() {
  std::unique_ptr<Poco::Thread> thread;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    closed_ = true;
    stop_ = true;
    thread = std::move(thread_);
  }
  if (thread) thread->join();
}

bool SummaryDataResendingManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return running_;
}

void SummaryDataResendingManager::ResetForTest() {
  Stop();
  Poco::Mutex::ScopedLock lock(mutex_);
  closed_ = false;
  stop_ = false;
}

bool SummaryDataResendingManager::FindDayFileRange(const std::string& directory, std::string* first,
                                                   std::string* last) {
  std::string low;
  std::string high;
  for (const std::string& name : FileUtil::ListDirectory(directory)) {
    const std::string day = DayOfFileName(name);
    if (day.empty()) continue;
    if (low.empty() || day < low) low = day;
    if (high.empty() || day > high) high = day;
  }
  if (low.empty()) return false;
  *first = low;
  *last = high;
  return true;
}

void SummaryDataResendingManager::Run() {
  try {
    std::shared_ptr<TimeStamp> from;
    std::shared_ptr<TimeStamp> to;
    std::string key;
    {
      Poco::Mutex::ScopedLock lock(mutex_);
      from = from_;
      to = to_;
      key = key_;
    }
    VELK_LOG_D(kTag, "Snd Mm dat start ");
    std::string firstDay;
    std::string lastDay;
    if (!from || !to) {
      LoggerLog::W(kTag, "Run no period.");
    } else if (*from > *to) {
      LoggerLog::W(kTag, "Run start after end. from:" + from->ToString() + " to:" + to->ToString());
    } else if (!FindDayFileRange(FileUtil::GetInstance()->GetSummaryDbDir(), &firstDay, &lastDay)) {
      LoggerLog::I(kTag, "Run no day file.");
    } else {
      // Only days that can hold rows are walked: a period of a hundred years costs no file
      // lookups for the years without files.
      const auto first = TimeStamp::CreateFromDateString(firstDay);
      auto last = TimeStamp::CreateFromDateString(lastDay);
      last->Add(Poco::Timestamp::resolution(), kSecondsPerDay - 1);
      bool cut = false;
      if (*from < *first) {
        from = first;
        cut = true;
      }
      if (*to > *last) {
        to = last;
        cut = true;
      }
      if (cut) {
        LoggerLog::I(kTag, "Run period cut to the day files. from:" + from->ToString() +
                               " to:" + to->ToString());
      }
      std::vector<std::shared_ptr<TimeSpan>> spans;
      if (*from <= *to) TimeStamp::SplitByDay(from, to, spans);
      for (const auto& span : spans) {
        if (stop_.load()) break;
        if (!SendDay(span->start, span->end, key)) break;
      }
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Run fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Run fail.") + e.what());
  }
  Poco::Mutex::ScopedLock lock(mutex_);
  running_ = false;
}

bool SummaryDataResendingManager::SendDay(const std::shared_ptr<TimeStamp>& from,
                                          const std::shared_ptr<TimeStamp>& to,
                                          const std::string& key) {
  SummaryDatabase::ElementList elements;
  SummaryDatabase::GetInstance()->GetSummaryDataFromDateAndId(*from, *to, key, elements);
  if (elements.empty()) return true;
  for (std::size_t begin = 0; begin < elements.size(); begin += kChunkSize) {
    const std::size_t end = std::min(elements.size(), begin + kChunkSize);
    ServerSendManager::Records records(elements.begin() + static_cast<std::ptrdiff_t>(begin),
                                       elements.begin() + static_cast<std::ptrdiff_t>(end));
    auto future = ServerSendManager::GetInstance()->SendReceiveMeasurementData(records);
    records.clear();
    const SendWaitOutcome outcome = WaitForSendResult(future, -1, stop_);
    if (outcome == SendWaitOutcome::kStopped) {
      LoggerLog::I(kTag, "Snd RcvMmDat stopped.");
      return false;
    }
    const auto result = future.get();
    if (!result || !result->IsSuccess()) {
      LoggerLog::W(kTag, "Snd RcvMmDat fail.");
      return false;
    }
  }
  VELK_LOG_D(kTag, "Snd dat success.");
  return true;
}

}  // namespace velk
