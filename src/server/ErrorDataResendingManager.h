#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <memory>

#include "core/Singleton.h"

namespace velk {

// Every ten minutes while logging runs, sends the status-log rows that did not reach the server
// again.
class ErrorDataResendingManager {
  VELK_SINGLETON_DECLARE(ErrorDataResendingManager)

 public:
  virtual ~ErrorDataResendingManager();

  // Starts the ten-minute resend timer (first run ten minutes after the start).
  void Start();
  // Stops and releases the timer.
  void Stop();
  bool IsRunning();

 private:
  ErrorDataResendingManager();
  void TimerCallback(Poco::Timer& timer);

  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Timer> timer_;
};

}  // namespace velk
