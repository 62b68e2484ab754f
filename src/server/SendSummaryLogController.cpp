/*
 * Uploads unsent summary rows through timers and the shared request worker. RequestSend starts a
 * wait timer, whose callback queues a job; Execute then runs a normal upload or, when last_failed_
 * is set, a resend of the kept records. A refused upload keeps its records and time window and
 * starts the retry timer, while an accepted one goes through MarkSent, which moves the window
 * forward. upload_mutex_ covers a whole upload and records_, state_mutex_ the timers and times;
 * where both are needed, upload_mutex_ is taken first.
 */
#include "server/SendSummaryLogController.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <exception>
#include <string>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ThreadName.h"
#include "messages/SummaryRecordElement.h"
#include "server/OCHistorySendManager.h"
#include "server/ServerSendCommandRequestCreator.h"
#include "server/ServerSendManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/SummaryDatabase.h"

namespace velk {

namespace {
const char kTag[] = "SSLC";
constexpr long kRetryDelayMs = 10000;

std::string Text(const TimeStamp& time) { return time.Format(TimeStamp::kDateTimePattern); }

// Moves a timer out under the lock and stops it outside, so a callback that takes the lock can
// finish.
void StopTimer(Poco::Mutex& mutex, std::unique_ptr<Poco::Timer>& slot) {
  std::unique_ptr<Poco::Timer> timer;
  {
    Poco::Mutex::ScopedLock lock(mutex);
    timer = std::move(slot);
  }
  // Poco's stop() waits for a running callback to finish, so it must not be called from that
  // timer's own callback.
  if (timer) timer->stop();
}
}  // namespace

void SendSummaryLogController::SendLogRequest::Execute() {
  try {
    // Poco::Exception derives from std::exception, so its handler has to come first for
    // displayText to be logged.
    if (controller_ != nullptr) controller_->Execute();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendLogRequest fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendLogRequest fail.") + e.what());
  }
}

SendSummaryLogController::SendSummaryLogController()
    : window_start_(*TimeStamp().CreateTimeStampFromDateJst(-2)) {
  wait_ms_ = LoggerSettingXmlManager::GetInstance()->GetAfterSummaryCloudSendInterval();
  max_rows_ = LoggerSettingXmlManager::GetInstance()->GetUnsentDataMaxCount();
  // A negative setting falls back to 5000 rows; 0 is passed on as it is.
  if (max_rows_ < 0) max_rows_ = 5000;
}

SendSummaryLogController::~SendSummaryLogController() { StopTimers(); }

void SendSummaryLogController::StopTimers() {
  StopTimer(state_mutex_, wait_timer_);
  StopTimer(state_mutex_, retry_timer_);
}

void SendSummaryLogController::Stop() {
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    // Set before the timers are stopped. Starters test the flag under the same lock, so a new
    // timer is either already in its slot and gets stopped below, or is not created.
    stopped_ = true;
  }
  StopTimers();
}

void SendSummaryLogController::ResetForTest() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  stopped_ = false;
}

void SendSummaryLogController::SetSendWaitMs(long waitMs) { wait_ms_ = waitMs < 0 ? 0 : waitMs; }

TimeStamp SendSummaryLogController::GetLastSentTime() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return last_sent_;
}

TimeStamp SendSummaryLogController::GetWindowStart() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return window_start_;
}

void SendSummaryLogController::SetLastSentTimeForTest(const TimeStamp& time) {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  last_sent_ = time;
  window_start_ = time;
}

void SendSummaryLogController::RequestSend() {
  if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) {
    // A resend due while the link is off would never run and would keep the final summary of
    // a stop waiting: it is given up, the rows stay unsent for a later upload.
    if (last_failed_.exchange(false)) {
      LoggerLog::W(kTag, "ReSnd summ dat dropped. link disabled");
      {
        // Waits for a running upload to finish. A resend already waiting for this lock then finds
        // records_ empty and ends without sending.
        Poco::Mutex::ScopedLock lock(upload_mutex_);
        records_.clear();
      }
      request_pending_ = false;
      data_sending_ = false;
    }
    return;
  }
  VELK_LOG_D(kTag, std::string("Snd summ req? snding:") + (request_pending_ ? "1" : "0") +
                       " last fail:" + (last_failed_ ? "1" : "0"));
  // A request made during the wait is merged into the pending one, since the job reads the table
  // when it runs. A due resend passes this test and is queued without the send wait.
  if (request_pending_ && !last_failed_) return;
  request_pending_ = true;
  if (last_failed_) {
    Enqueue();
  } else {
    const long wait = wait_ms_.load();
    VELK_LOG_V(kTag, "Snd summ wait:" + std::to_string(wait) + "ms in");
    // The wait runs on a timer, never on the shared worker, which also carries error uploads
    // and alert mails.
    StopTimer(state_mutex_, wait_timer_);
    Poco::Mutex::ScopedLock lock(state_mutex_);
    if (stopped_) return;
    // The periodic interval 0 makes the timer fire once: with a wait of 120000 the job is queued
    // once, two minutes later.
    wait_timer_ = std::make_unique<Poco::Timer>(wait, 0);
    StartNamedTimer(*wait_timer_,
                    Poco::TimerCallback<SendSummaryLogController>(
                        *this, &SendSummaryLogController::WaitTimerCallback),
                    "srv-sum-wait");
  }
  // Reached after a resend is queued as well as after the timer is started; the output-control
  // upload applies its own checks.
  OCHistorySendManager::GetInstance()->SendOutputControlHistoryToCloud();
}

void SendSummaryLogController::WaitTimerCallback(Poco::Timer& /*timer*/) {
  VELK_LOG_V(kTag, "Snd summ wait:" + std::to_string(wait_ms_.load()) + "ms out");
  Enqueue();
}

void SendSummaryLogController::Enqueue() {
  DaemonServices::Get().EnqueueRequest(new SendLogRequest(this));
}

void SendSummaryLogController::Execute() {
  // Decided when the job runs, not when it was queued.
  if (last_failed_) {
    ResendSummaryData();
  } else {
    SendSummaryLogProc();
  }
}

bool SendSummaryLogController::Accepted(const std::vector<std::shared_ptr<PVXMLElement>>& records) {
  auto future = ServerSendManager::GetInstance()->Send(
      ServerSendCommandRequestCreator::CreateReceiveLog(records));
  // Blocks until the answer is there, without a time limit. Both callers hold upload_mutex_, so
  // records_ cannot change meanwhile.
  const auto result = future.get();
  return result && result->IsSuccess();
}

void SendSummaryLogController::SendSummaryLogProc() {
  Poco::Mutex::ScopedLock uploadLock(upload_mutex_);
  LoggerLog::I(kTag, "Snd summ dat start.");
  const auto now = TimeStamp::Now();
  // The oldest time an upload may reach back to; both from and start are raised to it.
  const auto floor = now->CreateTimeStampFromDateJst(-2);
  std::shared_ptr<TimeStamp> from;
  std::shared_ptr<TimeStamp> start;
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    from = std::make_shared<TimeStamp>(last_sent_);
    start = std::make_shared<TimeStamp>(window_start_);
  }
  if (from->EpochSeconds() < floor->EpochSeconds()) {
    VELK_LOG_V(kTag, "access db adjust " + Text(*from) + "->" + Text(*floor));
    from = std::make_shared<TimeStamp>(*floor);
  }
  // A start before the floor or after now, as when the clock was set back, becomes the floor. With
  // the floor on the 8th and now on the 10th, a start on the 5th or the 11th becomes the 8th,
  // while one on the 9th is kept.
  if (start->EpochSeconds() < floor->EpochSeconds()) {
    VELK_LOG_V(kTag,
               Poco::format("%s (1.%s < 2.%s) -> 2.%s(start)", std::string("SendSummaryLogProc"),
                            Text(*start), Text(*floor), Text(*floor)));
    start = std::make_shared<TimeStamp>(*floor);
  } else if (now->EpochSeconds() < start->EpochSeconds()) {
    VELK_LOG_V(kTag,
               Poco::format("%s (3.%s < 1.%s) -> 2.%s(start)", std::string("SendSummaryLogProc"),
                            Text(*now), Text(*start), Text(*floor)));
    start = std::make_shared<TimeStamp>(*floor);
  } else {
    VELK_LOG_V(kTag, Poco::format("%s (2.%s <= 1.%s <= 3.%s) -> 1.%s(start)",
                                  std::string("SendSummaryLogProc"), Text(*floor), Text(*start),
                                  Text(*now), Text(*start)));
  }
  records_.clear();
  data_sending_ = true;
  SummaryDatabase::ElementList elements;
  const auto end = SummaryDatabase::GetInstance()->GetSummDatFromDateAndNotSent(
      *from, *now, *start, max_rows_, elements);
  // No end time means there was nothing to send; the flags are reset and the window stays where it
  // was.
  if (!end) {
    LoggerLog::I(kTag, "Snd summ no dat end.");
    request_pending_ = false;
    data_sending_ = false;
    last_failed_ = false;
    return;
  }
  // Held in the member because a resend sends these same elements without reading the table again.
  records_.assign(elements.begin(), elements.end());
  if (!Accepted(records_)) {
    LoggerLog::W(kTag, "Snd summ dat failed. retry");
    {
      Poco::Mutex::ScopedLock lock(state_mutex_);
      // The resend runs as a later job and has to mark the window of this read, not one computed
      // from its own time.
      saved_from_ = from;
      saved_to_ = now;
      saved_start_ = start;
      saved_end_ = end;
    }
    last_failed_ = true;
    // data_sending_ stays true until the resend has ended or been given up, so IsSending also
    // covers the pause before it. last_failed_ is what routes the next job to the resend.
    request_pending_ = false;
    StartRetryTimer();
    return;
  }
  MarkSent(from, now, start, end);
  LoggerLog::I(kTag, "Snd summ dat end.");
  records_.clear();
  SummaryDatabase::GetInstance()->ReleaseBatch();
  request_pending_ = false;
  data_sending_ = false;
  last_failed_ = false;
}

void SendSummaryLogController::ResendSummaryData() {
  Poco::Mutex::ScopedLock uploadLock(upload_mutex_);
  LoggerLog::I(kTag, "ReSnd sum dat start.");
  // Nothing is left to send, for example after RequestSend dropped the records when the link was
  // disabled.
  if (records_.empty()) {
    request_pending_ = false;
    last_failed_ = false;
    data_sending_ = false;
    return;
  }
  const bool accepted = Accepted(records_);
  // Dropped whatever the answer was, which limits a refused upload to one resend. After a second
  // refusal the times are not moved, so a later upload reads the rows again.
  records_.clear();
  if (!accepted) {
    LoggerLog::W(kTag, "ReSnd summ dat failed. no retry");
  } else {
    std::shared_ptr<TimeStamp> from, to, start, end;
    {
      Poco::Mutex::ScopedLock lock(state_mutex_);
      from = saved_from_;
      to = saved_to_;
      start = saved_start_;
      end = saved_end_;
    }
    MarkSent(from, to, start, end);
    LoggerLog::I(kTag, "ReSnd summ dat end.");
  }
  SummaryDatabase::GetInstance()->ReleaseBatch();
  request_pending_ = false;
  data_sending_ = false;
  last_failed_ = false;
}

void SendSummaryLogController::MarkSent(const std::shared_ptr<TimeStamp>& from,
                                        const std::shared_ptr<TimeStamp>& to,
                                        const std::shared_ptr<TimeStamp>& start,
                                        const std::shared_ptr<TimeStamp>& end) {
  // All four times are needed; with one of them null nothing is marked and the window does not
  // move.
  if (!from || !to || !start || !end) {
    LoggerLog::W(kTag, "timestamp not set");
    return;
  }
  auto* store = SummaryDatabase::GetInstance();
  store->UdSummDatInSent(*start, *end);
  // The second range is skipped when start and end are equal in the text format. With start 10:00
  // and end 10:30 both updates run; with both at 10:00 the first one alone does.
  if (Text(*start) != Text(*end)) store->UdSummDatInSent(*from, *to);
  Poco::Mutex::ScopedLock lock(state_mutex_);
  // The two times advance differently: last_sent_ to the time the upload was read, window_start_
  // to the end the database returned.
  last_sent_ = *to;
  window_start_ = *end;
  // The first accepted end that counts as valid measurement time sets the window start back by
  // DayStartPlusDays(-1), so the next upload looks at earlier rows again. The latch makes this
  // happen once in the controller's life; after that the window just follows end.
  if (!valid_time_latch_ && VaildTimeManager::GetInstance()->IsMeasurementValidTime(*end)) {
    window_start_ = *end->DayStartPlusDays(-1);
    valid_time_latch_ = true;
  }
}

void SendSummaryLogController::StartRetryTimer() {
  StopTimer(state_mutex_, retry_timer_);
  Poco::Mutex::ScopedLock lock(state_mutex_);
  // A refusal arriving during shutdown starts no timer; its rows are still unsent in the database.
  if (stopped_) return;
  retry_timer_ = std::make_unique<Poco::Timer>(kRetryDelayMs, 0);
  StartNamedTimer(*retry_timer_,
                  Poco::TimerCallback<SendSummaryLogController>(
                      *this, &SendSummaryLogController::RetryTimerCallback),
                  "srv-sum-retry");
}

void SendSummaryLogController::RetryTimerCallback(Poco::Timer& /*timer*/) {
  try {
    // Another request may have triggered the resend before the delay ran out; then the flag is
    // already clear and nothing is asked for.
    if (last_failed_) RequestSend();
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("RetryTimerCallback fail.") + e.what());
  }
}

}  // namespace velk
