/*
 * Runs a one-shot background thread that calls send_ if the latest power-off row differs from the
 * given power-on detail. It first waits for a plausible clock, because the lookup uses the current
 * date, and then delays by a random number of minutes. Both waits end early when Stop is called.
 */
#include "storage/PowerOnHistoryTask.h"

#include <Poco/Exception.h>
#include <Poco/Random.h>

#include <chrono>
#include <exception>

#include "core/GuardedRun.h"
#include "core/LoggerLog.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "settings/LoggerSettingXmlManager.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

namespace {
// Logged under the daemon top's tag, as it always was.
const char kTag[] = "LMgr";
constexpr long kClockCheckIntervalMs = 10000;
}  // namespace

PowerOnHistoryTask::PowerOnHistoryTask(std::string powerOnDetail, std::function<void()> send)
    : power_on_detail_(std::move(powerOnDetail)),
      send_(std::move(send)),
      runnable_(*this, &PowerOnHistoryTask::Run) {}

PowerOnHistoryTask::~PowerOnHistoryTask() {
  // The thread uses this object's members, so destruction waits for it without a time limit.
  if (thread_) Stop(0);
}

void PowerOnHistoryTask::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::make_unique<Poco::Thread>("poweron-hist");
  StartNamedThread(*thread_, runnable_);
}

bool PowerOnHistoryTask::Stop(long joinTimeoutMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a waiting thread cannot miss the change between its check and
    // its sleep.
    stop_requested_ = true;
  }
  cv_.notify_all();
  if (!thread_) return true;
  // Joined also when the task has long ended on its own: a thread that ended unjoined keeps
  // its resources until the process exits.
  if (joinTimeoutMs <= 0) {
    thread_->join();
  } else if (!thread_->tryJoin(joinTimeoutMs)) {
    // The thread object is kept, so Stop can be called again.
    return false;
  }
  thread_.reset();
  return true;
}

bool PowerOnHistoryTask::IsClockValid() {
  const auto valid = TimeStamp::CreateFromDateTimeString(
      LoggerSettingXmlManager::GetInstance()->GetLoggerDefaultTime());
  return TimeStamp::Now()->EpochSeconds() >= valid->EpochSeconds();
}

bool PowerOnHistoryTask::WaitForStop(long ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True means the full time passed, false that a stop was requested.
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_requested_; });
}

void PowerOnHistoryTask::Run() {
  GuardedRun(kTag, "POH", [this] {
    while (!IsClockValid()) {
      if (!WaitForStop(kClockCheckIntervalMs)) return;
    }
    const auto now = TimeStamp::Now();
    const auto from = now->DayStartPlusDays(-2);
    const auto row = StatusLogDataBase::GetInstance()->GetPowerOffLatestDate(*from, *now);
    if (!row || row->error_detail_ == power_on_detail_) return;
    Poco::Random random(256);
    random.seed();
    // The remainder lies in 0 to 29 and 0 is drawn again: 47 gives 17 minutes, 60 gives another
    // draw.
    unsigned int minutes = 0;
    while (minutes < 1) minutes = random.next() % 30;
    VELK_LOG_D(kTag, "Wait POH [" + std::to_string(minutes) + "] minutes.");
    if (!WaitForStop(static_cast<long>(minutes) * 60000)) return;
    send_();
  });
}

}  // namespace velk
