#pragma once

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <memory>

#include "core/Singleton.h"

namespace velk {

// Compares, in the background, the device-definition files in use with the versions the
// server lists, and uploads the files the server lacks or holds in another version.
class DeviceSettingXmlSyncManager {
  VELK_SINGLETON_DECLARE(DeviceSettingXmlSyncManager)

 public:
  virtual ~DeviceSettingXmlSyncManager();

  // Unless a synchronisation runs, or one already ran and `force` is false, starts one on a
  // thread of its own, after a random wait of whole minutes when `randomWait` is set.
  void SyncDeviceSettingXmlWithCloud(bool force, bool randomWait);
  // Ends a waiting synchronisation early and joins its thread (process stop, tests).
  void Stop();
  bool IsRunning();
  // Ends a running synchronisation and forgets that one ran (tests only).
  void ResetForTest();

 private:
  class SyncDeviceXmlThread : public Poco::Runnable {
   public:
    SyncDeviceXmlThread(DeviceSettingXmlSyncManager* owner, bool randomWait)
        : owner_(owner), random_wait_(randomWait) {}
    void run() override;

   private:
    DeviceSettingXmlSyncManager* owner_;
    bool random_wait_;
  };

  DeviceSettingXmlSyncManager();
  void SendDataProc(bool randomWait);
  // False when the wait was ended by Stop.
  bool Wait(bool randomWait);
  void SendCommandToCloud();

  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Thread> thread_;
  std::unique_ptr<SyncDeviceXmlThread> runnable_;
  bool running_ = false;
  bool done_ = false;
  Poco::Event stop_event_;
};

}  // namespace velk
