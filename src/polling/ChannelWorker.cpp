#include "polling/ChannelWorker.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <string>

#include "core/LoggerLog.h"
#include "polling/ChannelWorkerInterface.h"

namespace velk {

namespace {
const char kTag[] = "ChWorker";
// The waits after the first sleep are ended by a wake-up; a zero interval must not spin.
constexpr int kMinWaitMs = 10;
}  // namespace

ChannelWorker::ChannelWorker(ChannelWorkerInterface* target) : target_(target) {}

ChannelWorker::~ChannelWorker() { StopAndJoin(); }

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
  thread_ = std::make_unique<Poco::Thread>("ChWorker");
  thread_->start(*this);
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
        Poco::Thread::trySleep(kMinWaitMs);
        pass.lock();
      }
      if (stop_) break;
      woken_ = false;
      waiting_ = false;
      target_->Execute();
    }
    if (stop_) break;
    const int interval = SleepInterval();
    if (interval > 0) Poco::Thread::trySleep(interval);
    waiting_ = true;
    const int wait = std::max(interval, kMinWaitMs);
    while (!woken_ && !stop_) Poco::Thread::trySleep(wait);
    while (standby_ && !stop_) Poco::Thread::trySleep(wait);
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

void ChannelWorker::SetStandby(bool standby) {
  VELK_LOG_V(kTag, "set standby:" + std::string(standby ? "1" : "0"));
  standby_ = standby;
}

}  // namespace velk
