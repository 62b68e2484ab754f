#include "polling/ChannelWorker.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <string>

#include "core/ControlSignal.h"
#include "core/LoggerLog.h"
#include "core/ThreadName.h"
#include "polling/ChannelWorkerInterface.h"

namespace velk {

namespace {
const char kTag[] = "ChWorker";
// The waits after the first sleep are ended by a wake-up; a zero interval must not spin.
constexpr int kMinWaitMs = 10;
// The waits for a wake-up (the pass's reply handling, the end of a standby) are ended by it; this
// bound only covers a wake-up that could go astray, so the thread does not look every few ms.
constexpr int kWakeWaitMs = 1000;
}  // namespace

ChannelWorker::ChannelWorker(ChannelWorkerInterface* target, std::string name)
    : target_(target), name_(std::move(name)) {}

ChannelWorker::~ChannelWorker() {
  StopAndJoin();
  if (signal_key_ != 0) ControlSignal::Remove(signal_key_);
}

void ChannelWorker::StopAndJoin() {
  if (!thread_ || joined_) return;
  Stop();
  try {
    thread_->join();
    joined_ = true;
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "join err[" + e.displayText() + "]");
  }
}

void ChannelWorker::Start() {
  if (thread_) return;
  thread_ = std::make_unique<Poco::Thread>(name_);
  // A pass that found nothing to do sleeps until its next due time; a control's change ends
  // that sleep.
  signal_key_ = ControlSignal::Add([this] {
    if (idle_sleep_) thread_->wakeUp();
  });
  StartNamedThread(*thread_, *this);
}

int ChannelWorker::SleepInterval() const {
  return target_ != nullptr ? std::max(0, target_->GetSleepInterval()) : 0;
}

void ChannelWorker::run() {
  try {
    RunLoop();
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag, "run err[" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::W(kTag, std::string("run err[") + e.what() + "]");
  }
  if (target_ != nullptr) {
    try {
      target_->OnWorkerEnd();
    } catch (...) {
      LoggerLog::E(kTag, "OnWorkerEnd err");
    }
  }
}

void ChannelWorker::RunLoop() {
  if (target_ == nullptr) return;
  while (!stop_) {
    {
      std::unique_lock<std::mutex> pass(pass_mutex_);
      // A standby set after the waits below holds the following pass back all the same.
      while (standby_ && !stop_) {
        pass.unlock();
        WaitStandby();
        pass.lock();
      }
      if (stop_) break;
      woken_ = false;
      waiting_ = false;
      target_->Execute();
    }
    if (stop_) break;
    const int interval = SleepInterval();
    if (interval > 0) {
      idle_sleep_ = target_->IsIdleSleep();
      Poco::Thread::trySleep(interval);
      idle_sleep_ = false;
    }
    waiting_ = true;
    const int wait = std::max(interval, kWakeWaitMs);
    while (!woken_ && !stop_) Poco::Thread::trySleep(wait);
    while (standby_ && !stop_) WaitStandby();
    if (stop_ || !target_->IsContinue()) break;
  }
}

void ChannelWorker::WakeUp() {
  woken_ = true;
  if (waiting_ && thread_) thread_->wakeUp();
}

void ChannelWorker::Interrupt() {
  if (thread_) thread_->wakeUp();
}

void ChannelWorker::Stop() {
  stop_ = true;
  if (thread_) thread_->wakeUp();
}

bool ChannelWorker::Join() {
  if (!thread_ || joined_) return true;
  joined_ = thread_->tryJoin(std::max(SleepInterval(), kMinWaitMs));
  return joined_;
}

void ChannelWorker::WaitForPassEnd() {
  if (!thread_ || Poco::Thread::current() == thread_.get()) return;
  std::lock_guard<std::mutex> pass(pass_mutex_);
}

bool ChannelWorker::IsOwnThread() const {
  return thread_ && Poco::Thread::current() == thread_.get();
}

void ChannelWorker::WaitStandby() {
  standby_wait_ = true;
  if (standby_ && !stop_) Poco::Thread::trySleep(kWakeWaitMs);
  standby_wait_ = false;
}

void ChannelWorker::SetStandby(bool standby) {
  VELK_LOG_V(kTag, "set standby:" + std::string(standby ? "1" : "0"));
  standby_ = standby;
  // Only a thread waiting out its standby is woken: a wake-up at another time would shorten
  // its following sleep.
  if (!standby && standby_wait_ && thread_) thread_->wakeUp();
}

}  // namespace velk
