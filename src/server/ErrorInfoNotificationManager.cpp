#include "server/ErrorInfoNotificationManager.h"

#include <exception>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"

namespace velk {

namespace {
const char kTag[] = "ErrInfNotifyMng";
constexpr long kCycleMs = 5000;
}  // namespace

ErrorInfoNotificationManager::ErrorInfoNotificationManager(const std::string& folder)
    : folder_(RootPath::Apply(folder)) {}

ErrorInfoNotificationManager::~ErrorInfoNotificationManager() { Stop(); }

void ErrorInfoNotificationManager::Start() {
  VELK_LOG_V(kTag, "Start");
  if (!FileUtil::Exists(folder_)) {
    VELK_LOG_V(kTag, "create dir:" + RootPath::Strip(folder_));
    FileUtil::CreateDirectories(folder_, true);
  }
  Poco::Mutex::ScopedLock lock(mutex_);
  if (timer_) return;
  first_cycle_ = true;
  timer_ = std::make_unique<Poco::Timer>(kCycleMs, kCycleMs);
  VELK_LOG_V(kTag, "start cycle:" + std::to_string(kCycleMs) + "ms");
  timer_->start(Poco::TimerCallback<ErrorInfoNotificationManager>(
      *this, &ErrorInfoNotificationManager::CycleCallback));
}

void ErrorInfoNotificationManager::Stop() {
  VELK_LOG_V(kTag, "Stop");
  std::unique_ptr<Poco::Timer> timer;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    timer = std::move(timer_);
  }
  if (!timer) return;
  VELK_LOG_V(kTag, "stop cycle:" + std::to_string(kCycleMs) + "ms");
  timer->stop();
  VELK_LOG_V(kTag, "stop cycle end");
}

bool ErrorInfoNotificationManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return timer_ != nullptr;
}

void ErrorInfoNotificationManager::CycleCallback(Poco::Timer& /*timer*/) {
  try {
    // The files are read into status-log rows by the notification cycle of the server-link
    // subsystem; until then they stay in the folder untouched.
    first_cycle_ = false;
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("CycleCallback fail.") + e.what());
  }
}

}  // namespace velk
