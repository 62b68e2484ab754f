#include "server/DeviceSettingXmlSyncManager.h"

#include <Poco/Exception.h>
#include <Poco/Random.h>

#include "core/LoggerLog.h"
#include "server/ServerSendManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(DeviceSettingXmlSyncManager)

namespace {
const char kTag[] = "DevSettingXmlSyncMgr";
constexpr long kForcedWaitMs = 60000;
constexpr long kMinuteMs = 60000;
constexpr int kLinkedState = 4;
}  // namespace

DeviceSettingXmlSyncManager::DeviceSettingXmlSyncManager() : stop_event_(false) {}

DeviceSettingXmlSyncManager::~DeviceSettingXmlSyncManager() { Stop(); }

void DeviceSettingXmlSyncManager::SyncDeviceSettingXmlWithCloud(bool force, bool randomWait) {
  Poco::Mutex::ScopedLock lock(mutex_);
  try {
    if (running_) return;
    if (!force && done_) return;
    // The objects of an ended synchronisation are released here at the latest.
    if (thread_) thread_->join();
    done_ = true;
    running_ = true;
    stop_event_.reset();
    runnable_ = std::make_unique<SyncDeviceXmlThread>(this, randomWait);
    thread_ = std::make_unique<Poco::Thread>("DevXmlSync");
    thread_->start(*runnable_);
  } catch (const Poco::Exception& e) {
    running_ = false;
    LoggerLog::E(kTag, "SyncDeviceSettingXmlWithCloud fail." + e.displayText());
  }
}

void DeviceSettingXmlSyncManager::Stop() {
  std::unique_ptr<Poco::Thread> thread;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    stop_event_.set();
    thread = std::move(thread_);
  }
  if (thread) thread->join();
}

bool DeviceSettingXmlSyncManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return running_;
}

void DeviceSettingXmlSyncManager::SyncDeviceXmlThread::run() { owner_->SendDataProc(random_wait_); }

void DeviceSettingXmlSyncManager::SendDataProc(bool randomWait) {
  try {
    if (Wait(randomWait) &&
        SystemSettingXmlManager::GetInstance()->GetCommunicationState() == kLinkedState) {
      SendCommandToCloud();
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SendDataProc fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SendDataProc fail.") + e.what());
  }
  Poco::Mutex::ScopedLock lock(mutex_);
  running_ = false;
}

bool DeviceSettingXmlSyncManager::Wait(bool randomWait) {
  try {
    long waitMs = kForcedWaitMs;
    if (randomWait) {
      int maxMinutes = LoggerSettingXmlManager::GetInstance()->GetSyncDeviceSettingXmlWaitTime();
      if (maxMinutes < 0) maxMinutes = 30;
      if (maxMinutes == 0) return true;
      // Whole minutes from 1 to N - 1 (1 when N is 1), so the loggers of a plant spread out.
      Poco::Random random(256);
      random.seed();
      int minutes = 1;
      if (maxMinutes > 2) {
        do {
          minutes = static_cast<int>(random.next(static_cast<Poco::UInt32>(maxMinutes)));
        } while (minutes == 0);
      }
      VELK_LOG_D(kTag, "Wait [" + std::to_string(minutes) + "] minutes.");
      waitMs = minutes * kMinuteMs;
    }
    return !stop_event_.tryWait(waitMs);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Wait InterruptedException." + e.displayText());
    return true;
  }
}

void DeviceSettingXmlSyncManager::SendCommandToCloud() {
  const auto result = ServerSendManager::GetInstance()->SendGetDeviceConfigList().get();
  if (!result || !result->IsSuccess()) {
    LoggerLog::E(kTag, "SendCommandToCloud GetDevCfgList rq fail");
    return;
  }
  // The server's list and the upload of differing files come with the server link's replies.
  LoggerLog::E(kTag, "SendCommandToCloud GetDevCfgList res from cloud is Empty");
}

}  // namespace velk
