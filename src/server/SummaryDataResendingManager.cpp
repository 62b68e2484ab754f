/*
 * Sends stored summary rows of a past period to the server again, on a background job. Start
 * copies the period and launches Run, which limits it to the days that have files, splits it by
 * day and lets SendDay upload each day in chunks. Chunks go out one at a time, each waiting for
 * the server's answer. The first failure or a stop request ends the whole run, and no progress is
 * kept, so another Start begins again at the start of its period.
 */
#include "server/SummaryDataResendingManager.h"

#include <Poco/Exception.h>

#include <exception>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/TimeSpan.h"
#include "messages/SummaryRecordElement.h"
#include "server/SendResultWait.h"
#include "server/ServerSendManager.h"
#include "storage/MeasurementLogSql.h"
#include "storage/SummaryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryDataResendingManager)

namespace {

const char kTag[] = "SummDatReSndMgr";
constexpr int kSecondsPerDay = 86400;

}  // namespace

SummaryDataResendingManager::SummaryDataResendingManager() = default;

// The job's function holds this object's plain pointer, so the job has to be stopped before the
// members go away.
SummaryDataResendingManager::~SummaryDataResendingManager() { Stop(); }

int SummaryDataResendingManager::Start(const std::shared_ptr<TimeStamp>& from,
                                       const std::shared_ptr<TimeStamp>& to,
                                       const std::string& key) {
  try {
    // The resend keeps its own copies of the period.
    std::shared_ptr<TimeStamp> fromCopy = from ? std::make_shared<TimeStamp>(*from) : nullptr;
    std::shared_ptr<TimeStamp> toCopy = to ? std::make_shared<TimeStamp>(*to) : nullptr;
    const auto started = job_.Start([this, fromCopy, toCopy, key] { Run(fromCopy, toCopy, key); });
    // Any other outcome of the job's start is reported as 0, the same as an exception.
    return started == BackgroundJob::StartResult::kStarted ? 1 : 0;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Start fail." + e.displayText());
    return 0;
  }
}

void SummaryDataResendingManager::Stop() { job_.Stop(true); }

bool SummaryDataResendingManager::IsRunning() { return job_.IsRunning(); }

void SummaryDataResendingManager::ResetForTest() {
  job_.Stop(true);
  job_.Reopen();
}

bool SummaryDataResendingManager::FindDayFileRange(const std::string& directory, std::string* first,
                                                   std::string* last) {
  std::string low;
  std::string high;
  for (const std::string& name : FileUtil::ListDirectory(directory)) {
    const std::string day = MeasurementLogSql::DayOfFileName(name);
    if (day.empty()) continue;
    // Comparing as text finds the earliest and latest day only while the day strings have a fixed
    // width with the year first, such as 20240131 before 20240201. The outputs are written only
    // when a day was found.
    if (low.empty() || day < low) low = day;
    if (high.empty() || day > high) high = day;
  }
  if (low.empty()) return false;
  *first = low;
  *last = high;
  return true;
}

void SummaryDataResendingManager::Run(const std::shared_ptr<TimeStamp>& periodFrom,
                                      const std::shared_ptr<TimeStamp>& periodTo,
                                      const std::string& key) {
  try {
    // Cut to the day files below.
    std::shared_ptr<TimeStamp> from = periodFrom;
    std::shared_ptr<TimeStamp> to = periodTo;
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
      // Adds 86400 - 1 = 86399 seconds, so the last day counts through its final second and its
      // rows are not cut off.
      last->Add(Poco::Timestamp::resolution(), kSecondsPerDay - 1);
      bool cut = false;
      if (*from < *first) {
        // Only the local pointer is changed; the period object that was passed in keeps its value.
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
      // The cut can leave nothing: if the period starts on 10 March and the last file is of 5
      // March, the end moves before the start and no day is sent.
      if (*from <= *to) TimeStamp::SplitByDay(from, to, spans);
      for (const auto& span : spans) {
        // Covers a stop that arrives between days, including days without rows, which never reach
        // the wait in SendDay.
        if (job_.StopRequested().load()) break;
        if (!SendDay(span->start, span->end, key)) break;
      }
    }
  } catch (const Poco::Exception& e) {
    // Exceptions end here, so a failed read or send ends the run with a log line instead of
    // leaving the job's function.
    LoggerLog::E(kTag, "Run fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Run fail.") + e.what());
  }
}

bool SummaryDataResendingManager::SendDay(const std::shared_ptr<TimeStamp>& from,
                                          const std::shared_ptr<TimeStamp>& to,
                                          const std::string& key) {
  SummaryDatabase::ElementList elements;
  SummaryDatabase::GetInstance()->GetSummaryDataFromDateAndId(*from, *to, key, elements);
  // A day without rows counts as done, so the run goes on to the next day.
  if (elements.empty()) return true;
  for (std::size_t begin = 0; begin < elements.size(); begin += kChunkSize) {
    // The last chunk may be shorter: 250 elements in chunks of 100 would go out as 0 to 99, 100 to
    // 199 and 200 to 249.
    const std::size_t end = std::min(elements.size(), begin + kChunkSize);
    ServerSendManager::Records records(elements.begin() + static_cast<std::ptrdiff_t>(begin),
                                       elements.begin() + static_cast<std::ptrdiff_t>(end));
    auto future = ServerSendManager::GetInstance()->SendReceiveMeasurementData(records);
    // Empties this chunk's list before the wait; elements still holds the day's records until the
    // function returns.
    records.clear();
    const SendWaitOutcome outcome = WaitForSendResult(future, -1, job_.StopRequested());
    // Only a stop is handled here. After any other outcome get() supplies the result, and would
    // block if it were not ready yet.
    if (outcome == SendWaitOutcome::kStopped) {
      LoggerLog::I(kTag, "Snd RcvMmDat stopped.");
      return false;
    }
    const auto result = future.get();
    if (!result || !result->IsSuccess()) {
      LoggerLog::W(kTag, "Snd RcvMmDat fail.");
      // Chunks the server has already accepted stay sent; the rest of this day and all later days
      // are left out.
      return false;
    }
  }
  VELK_LOG_D(kTag, "Snd dat success.");
  return true;
}

}  // namespace velk
