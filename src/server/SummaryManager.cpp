#include "server/SummaryManager.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <exception>

#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "server/SummaryChannel.h"
#include "storage/SummaryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryManager)

namespace {
const char kTag[] = "SummMgr";
constexpr long kMinuteMs = 60000;
}  // namespace

SummaryManager::SummaryManager() = default;

SummaryManager::~SummaryManager() { StopSummary(false); }

long SummaryManager::GetNextSummaryDelayMs(int minutes) {
  if (minutes <= 0) minutes = 5;
  const Poco::DateTime now = TimeStamp::Now()->GetDateTime();
  return (minutes - (now.minute() % minutes)) * kMinuteMs - now.second() * 1000L -
         now.millisecond();
}

void SummaryManager::StartSummary(int intervalMinutes) {
  SummaryDatabase::GetInstance()->RecoverDatabase();
  Poco::Mutex::ScopedLock lock(state_mutex_);
  if (intervalMinutes <= 0) intervalMinutes = 5;
  interval_minutes_ = intervalMinutes;
  if (summary_timer_) return;
  const long delay = GetNextSummaryDelayMs(intervalMinutes);
  summary_timer_ = std::make_unique<Poco::Timer>(delay, intervalMinutes * kMinuteMs);
  summary_timer_->start(
      Poco::TimerCallback<SummaryManager>(*this, &SummaryManager::SummaryTimerCallback));
}

void SummaryManager::StopSummary(bool /*outage*/) {
  std::unique_ptr<Poco::Timer> timer;
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    timer = std::move(summary_timer_);
  }
  // Poco's stop waits for a running callback; the summary mutex is not held here, since the
  // callback holds it for its whole run and would never let the stop through.
  if (timer) timer->stop();
  // The final summary of the open period runs once channels register their summaries. The
  // channels of this run are done with: the next start registers its own.
  Poco::Mutex::ScopedLock lock(state_mutex_);
  channels_.clear();
}

bool SummaryManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return summary_timer_ != nullptr;
}

void SummaryManager::AddChannel(const std::shared_ptr<SummaryChannel>& channel) {
  if (!channel) return;
  Poco::Mutex::ScopedLock lock(state_mutex_);
  channels_.push_back(channel);
}

std::vector<std::shared_ptr<SummaryChannel>> SummaryManager::GetChannels() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return channels_;
}

int SummaryManager::GetSummaryInterval() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return interval_minutes_;
}

void SummaryManager::SummaryTimerCallback(Poco::Timer& timer) {
  try {
    Poco::Mutex::ScopedLock lock(summary_mutex_);
    // The boundary this firing belongs to: the time rounded to the nearest minute.
    auto boundary = TimeStamp::Now();
    const Poco::DateTime fields = boundary->GetDateTime();
    boundary->Add(Poco::Timespan::SECONDS,
                  fields.second() < 30 ? -fields.second() : 60 - fields.second());
    LoggerLog::I(kTag, "Start Summ [" + boundary->ToString() + "] snd_need[1]");
    LoggerLog::I(kTag, "End Summ");
    const long delay = GetNextSummaryDelayMs(GetSummaryInterval());
    if (delay != 0 && timer.getPeriodicInterval() != 0) {
      timer.restart(delay);
      LoggerLog::I(kTag, "Set next time [" + std::to_string(delay) + "]");
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SummaryTimerCallback fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SummaryTimerCallback fail.") + e.what());
  }
}

}  // namespace velk
