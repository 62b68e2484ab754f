#pragma once

#include <atomic>

#include "core/BackgroundJob.h"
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
  DeviceSettingXmlSyncManager();
  void SendDataProc(bool randomWait);
  // False when the wait was ended by Stop.
  bool Wait(bool randomWait);
  void SendCommandToCloud();

  // Set when the first synchronisation of the run is started.
  std::atomic<bool> done_{false};
  // The synchronisation thread; a stop ends its wait but takes later starts.
  BackgroundJob job_{"srv-devxml"};
};

}  // namespace velk
