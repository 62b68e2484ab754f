#include "server/ErrorDataResendingManager.h"

#include <exception>

#include "core/LoggerLog.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(ErrorDataResendingManager)

namespace {
const char kTag[] = "ErrDatRSndMgr";
constexpr long kResendIntervalMs = 600000;
}  // namespace

ErrorDataResendingManager::ErrorDataResendingManager() = default;

ErrorDataResendingManager::~ErrorDataResendingManager() { Stop(); }

void ErrorDataResendingManager::Start() {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (timer_) return;
  timer_ = std::make_unique<Poco::Timer>(kResendIntervalMs, kResendIntervalMs);
  timer_->start(Poco::TimerCallback<ErrorDataResendingManager>(
      *this, &ErrorDataResendingManager::TimerCallback));
}

void ErrorDataResendingManager::Stop() {
  std::unique_ptr<Poco::Timer> timer;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->stop();
}

bool ErrorDataResendingManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return timer_ != nullptr;
}

void ErrorDataResendingManager::TimerCallback(Poco::Timer& /*timer*/) {
  try {
    if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
    LoggerLog::I(kTag, "Send unsent err dat start.");
    // Until the server link can deliver messages the rows stay unsent for a later run.
    LoggerLog::I(kTag, "Fail to send unsent dat.");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("TimerCallback fail.") + e.what());
  }
}

}  // namespace velk
