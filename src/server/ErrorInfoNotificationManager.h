#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <memory>
#include <string>

namespace velk {

// Picks up the error-notification files that the PLC bridge drops into a folder, every 5 s,
// and turns them into status-log rows.
class ErrorInfoNotificationManager {
 public:
  // `folder`: the real (root-prefixed) directory the files arrive in.
  explicit ErrorInfoNotificationManager(const std::string& folder);
  virtual ~ErrorInfoNotificationManager();
  ErrorInfoNotificationManager(const ErrorInfoNotificationManager&) = delete;
  ErrorInfoNotificationManager& operator=(const ErrorInfoNotificationManager&) = delete;

  // Creates the folder when missing and starts the cycle timer.
  void Start();
  // Stops the timer (waiting for a running cycle).
  void Stop();
  bool IsRunning();

 private:
  void CycleCallback(Poco::Timer& timer);

  std::string folder_;
  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Timer> timer_;
  bool first_cycle_ = true;
};

}  // namespace velk
